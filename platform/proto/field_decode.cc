/*
 * Out-of-line decoding of length-delimited values, packed blocks and tags that a generated decoder
 * does not handle itself. A value function takes its payload from the reader as a view, then
 * copies or parses it into the output. Packed blocks are read through a second reader limited to
 * the block, whose error is handed back to the first one on failure. Once a function gives false,
 * the output may already hold part of the input.
 */
#include "platform/proto/field_decode.h"

#include "platform/core/bigint.h"
#include "platform/proto/errors.h"

namespace zelk::proto {
namespace {

// Reads a packed block, each value through ReadOne, appending to `out`.
template <typename T, bool (*ReadOne)(Reader&, T&)>
bool ReadPacked(Reader& r, std::vector<T>& out, size_t width) {
  core::ByteView block;
  if (!r.ReadLengthDelimited(block)) return false;
  // reserve() sets the total capacity, so exact reservations for many small blocks could
  // reallocate on each one. Later blocks are left to the vector's own growth.
  if (out.empty()) {
    if (width != 0) {
      if (block.size() >= width) out.reserve(block.size() / width);
    } else {
      // The last byte of a varint is the only one with its high bit clear, so counting such bytes
      // counts the values: 96 01 05 holds two, 150 and 5.
      size_t count = 0;
      for (uint8_t b : block) count += b < 0x80 ? 1 : 0;
      if (count != 0) out.reserve(count);
    }
  }
  Reader elements = r.Part(block);
  while (!elements.Done()) {
    T v;
    // Values appended before the refused one stay in the vector.
    if (!ReadOne(elements, v)) return r.FailFrom(elements);
    out.push_back(v);
  }
  return true;
}

}  // namespace

// The order of the checks decides which error is reported: a group end comes first, even with an
// illegal field number, and the table is searched only for positive numbers.
bool DecodeOtherField(Reader& r, const uint8_t* field_start, uint64_t key,
                      const MessageTable& table) {
  const auto wire = static_cast<uint32_t>(key & 7);
  // Field numbers from 2^31 up turn negative here, so the check below refuses them together with
  // zero. Key 0x1A is field 3 with wire type 2.
  const auto field = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));
  if (wire == kEndGroup) return r.Fail(ErrEndGroupForNonGroup(table.decoder_name));
  if (field <= 0) return r.Fail(ErrIllegalTag(table.decoder_name, field, wire));
  for (const FieldInfo& f : table.fields) {
    if (f.number == static_cast<uint32_t>(field)) {
      // The decoder dispatches on the whole tag, so a listed field arrives here only when its wire
      // type did not match.
      return r.Fail(ErrWrongWireType(wire, f.member));
    }
  }
  return r.SkipField(field_start);
}

bool ReadString(Reader& r, std::string& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  // Replaces the old text, so when a singular field occurs twice the last one wins.
  out.assign(core::AsText(payload));
  return true;
}

bool ReadBytes(Reader& r, core::Bytes& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  out.assign(payload.begin(), payload.end());
  return true;
}

bool ReadBigInt(Reader& r, BigIntField& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  // This picks the overload on a byte view, which parses the text; its error moves into the
  // reader.
  core::Status s = ReadBigInt(payload, out);
  if (!s) return r.Fail(std::move(s.error()));
  return true;
}

bool AppendString(Reader& r, std::vector<std::string>& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  out.emplace_back(core::AsText(payload));
  return true;
}

bool AppendBytes(Reader& r, std::vector<core::Bytes>& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  out.emplace_back(payload.begin(), payload.end());
  return true;
}

bool AppendBigInt(Reader& r, BigIntList& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  // A fresh field for each element: an empty payload leaves it without a value, which the push
  // below turns into zero, so the element still counts.
  BigIntField element;
  core::Status s = ReadBigInt(payload, element);
  if (!s) return r.Fail(std::move(s.error()));
  out.push_back(element ? std::move(*element) : core::BigInt(0));
  return true;
}

// A width of 0 marks a varint kind, whose values are counted before reserving; the fixed kinds
// below pass 4 or 8 and divide instead.
bool ReadPackedInt32(Reader& r, std::vector<int32_t>& out) {
  return ReadPacked<int32_t, ReadInt32>(r, out, 0);
}
bool ReadPackedInt64(Reader& r, std::vector<int64_t>& out) {
  return ReadPacked<int64_t, ReadInt64>(r, out, 0);
}
bool ReadPackedUint32(Reader& r, std::vector<uint32_t>& out) {
  return ReadPacked<uint32_t, ReadUint32>(r, out, 0);
}
bool ReadPackedUint64(Reader& r, std::vector<uint64_t>& out) {
  return ReadPacked<uint64_t, ReadUint64>(r, out, 0);
}
bool ReadPackedSint32(Reader& r, std::vector<int32_t>& out) {
  return ReadPacked<int32_t, ReadSint32>(r, out, 0);
}
bool ReadPackedSint64(Reader& r, std::vector<int64_t>& out) {
  return ReadPacked<int64_t, ReadSint64>(r, out, 0);
}
bool ReadPackedBool(Reader& r, std::vector<bool>& out) {
  // std::vector<bool> has no element references: read through a plain bool.
  core::ByteView block;
  if (!r.ReadLengthDelimited(block)) return false;
  Reader elements = r.Part(block);
  while (!elements.Done()) {
    bool v;
    if (!ReadBool(elements, v)) return r.FailFrom(elements);
    out.push_back(v);
  }
  return true;
}
bool ReadPackedFixed32(Reader& r, std::vector<uint32_t>& out) {
  return ReadPacked<uint32_t, ReadFixed32>(r, out, 4);
}
bool ReadPackedFixed64(Reader& r, std::vector<uint64_t>& out) {
  return ReadPacked<uint64_t, ReadFixed64>(r, out, 8);
}
bool ReadPackedSfixed32(Reader& r, std::vector<int32_t>& out) {
  return ReadPacked<int32_t, ReadSfixed32>(r, out, 4);
}
bool ReadPackedSfixed64(Reader& r, std::vector<int64_t>& out) {
  return ReadPacked<int64_t, ReadSfixed64>(r, out, 8);
}
bool ReadPackedFloat(Reader& r, std::vector<float>& out) {
  return ReadPacked<float, ReadFloat>(r, out, 4);
}
bool ReadPackedDouble(Reader& r, std::vector<double>& out) {
  return ReadPacked<double, ReadDouble>(r, out, 8);
}
bool ReadPackedEnumNumbers(Reader& r, std::vector<int32_t>& out) {
  return ReadPacked<int32_t, ReadInt32>(r, out, 0);
}

}  // namespace zelk::proto
