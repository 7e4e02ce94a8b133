// The decoding of one field value by kind, for generated decoders (reader.h has the failure
// rules). For each kind K:
//   ReadK(r, out)         a singular field: the value replaces `out`
//   AppendK(r, out)       one element of a repeated field, appended to the vector `out`
//   ReadPackedK(r, out)   a packed block of numeric values, appended to `out`
// Each gives false when the input is refused; the reader then holds the error. Generated
// decoders dispatch on the whole tag and leave every other tag to DecodeOtherField.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/proto/bigint_field.h"
#include "platform/proto/errors.h"
#include "platform/proto/field_table.h"
#include "platform/proto/nullable.h"
#include "platform/proto/reader.h"
#include "platform/proto/wire.h"

namespace zelk::proto {

// A tag whose key the decoder does not list, read from `field_start`: a group end and an
// illegal field number fail with the message's decoder name, a field of the table with
// `table`'s member name (it came with a wire type its kind does not take), any other field is
// skipped. `key` is the tag as ReadTag gives it.
bool DecodeOtherField(Reader& r, const uint8_t* field_start, uint64_t key,
                      const MessageTable& table);

// The tag of the next field as a dispatch key: (field number << 3 | wire type), the field number
// cut to its low 32 bits as the wire format's reader does.
inline bool ReadTag(Reader& r, uint64_t& key) {
  uint64_t tag;
  if (!r.ReadVarint(tag)) return false;
  key = static_cast<uint64_t>(static_cast<uint32_t>(tag >> 3)) << 3 | (tag & 7);
  return true;
}

inline bool ReadInt32(Reader& r, int32_t& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}
inline bool ReadInt64(Reader& r, int64_t& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = static_cast<int64_t>(v);
  return true;
}
inline bool ReadUint32(Reader& r, uint32_t& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
inline bool ReadUint64(Reader& r, uint64_t& out) { return r.ReadVarint(out); }
inline bool ReadSint32(Reader& r, int32_t& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = UnZigZag32(v);
  return true;
}
inline bool ReadSint64(Reader& r, int64_t& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = UnZigZag64(v);
  return true;
}
inline bool ReadBool(Reader& r, bool& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = v != 0;
  return true;
}
template <typename E>
requires std::is_enum_v<E>
inline bool ReadEnum(Reader& r, E& out) {
  uint64_t v;
  if (!r.ReadVarint(v)) return false;
  out = static_cast<E>(static_cast<int32_t>(v));
  return true;
}
inline bool ReadFixed32(Reader& r, uint32_t& out) { return r.ReadFixed32(out); }
inline bool ReadFixed64(Reader& r, uint64_t& out) { return r.ReadFixed64(out); }
inline bool ReadSfixed32(Reader& r, int32_t& out) {
  uint32_t v;
  if (!r.ReadFixed32(v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}
inline bool ReadSfixed64(Reader& r, int64_t& out) {
  uint64_t v;
  if (!r.ReadFixed64(v)) return false;
  out = static_cast<int64_t>(v);
  return true;
}
inline bool ReadFloat(Reader& r, float& out) {
  uint32_t v;
  if (!r.ReadFixed32(v)) return false;
  out = std::bit_cast<float>(v);
  return true;
}
inline bool ReadDouble(Reader& r, double& out) {
  uint64_t v;
  if (!r.ReadFixed64(v)) return false;
  out = std::bit_cast<double>(v);
  return true;
}

bool ReadString(Reader& r, std::string& out);
bool ReadBytes(Reader& r, core::Bytes& out);
// An empty payload leaves `out` as it was.
bool ReadBigInt(Reader& r, BigIntField& out);
bool AppendString(Reader& r, std::vector<std::string>& out);
bool AppendBytes(Reader& r, std::vector<core::Bytes>& out);
// An empty payload appends zero.
bool AppendBigInt(Reader& r, BigIntList& out);

// One unpacked element of a repeated numeric field.
template <typename T, bool (*ReadOne)(Reader&, T&)>
inline bool AppendOne(Reader& r, std::vector<T>& out) {
  T v;
  if (!ReadOne(r, v)) return false;
  out.push_back(v);
  return true;
}
inline bool AppendInt32(Reader& r, std::vector<int32_t>& out) {
  return AppendOne<int32_t, ReadInt32>(r, out);
}
inline bool AppendInt64(Reader& r, std::vector<int64_t>& out) {
  return AppendOne<int64_t, ReadInt64>(r, out);
}
inline bool AppendUint32(Reader& r, std::vector<uint32_t>& out) {
  return AppendOne<uint32_t, ReadUint32>(r, out);
}
inline bool AppendUint64(Reader& r, std::vector<uint64_t>& out) {
  return AppendOne<uint64_t, ReadUint64>(r, out);
}
inline bool AppendSint32(Reader& r, std::vector<int32_t>& out) {
  return AppendOne<int32_t, ReadSint32>(r, out);
}
inline bool AppendSint64(Reader& r, std::vector<int64_t>& out) {
  return AppendOne<int64_t, ReadSint64>(r, out);
}
inline bool AppendBool(Reader& r, std::vector<bool>& out) {
  bool v;
  if (!ReadBool(r, v)) return false;
  out.push_back(v);
  return true;
}
template <typename E>
requires std::is_enum_v<E>
inline bool AppendEnum(Reader& r, std::vector<E>& out) { return AppendOne<E, ReadEnum<E>>(r, out); }
inline bool AppendFixed32(Reader& r, std::vector<uint32_t>& out) {
  return AppendOne<uint32_t, ReadFixed32>(r, out);
}
inline bool AppendFixed64(Reader& r, std::vector<uint64_t>& out) {
  return AppendOne<uint64_t, ReadFixed64>(r, out);
}
inline bool AppendSfixed32(Reader& r, std::vector<int32_t>& out) {
  return AppendOne<int32_t, ReadSfixed32>(r, out);
}
inline bool AppendSfixed64(Reader& r, std::vector<int64_t>& out) {
  return AppendOne<int64_t, ReadSfixed64>(r, out);
}
inline bool AppendFloat(Reader& r, std::vector<float>& out) {
  return AppendOne<float, ReadFloat>(r, out);
}
inline bool AppendDouble(Reader& r, std::vector<double>& out) {
  return AppendOne<double, ReadDouble>(r, out);
}

// Packed blocks, out of line. A block's varints are counted first when `out` is empty, so that
// it grows once.
bool ReadPackedInt32(Reader& r, std::vector<int32_t>& out);
bool ReadPackedInt64(Reader& r, std::vector<int64_t>& out);
bool ReadPackedUint32(Reader& r, std::vector<uint32_t>& out);
bool ReadPackedUint64(Reader& r, std::vector<uint64_t>& out);
bool ReadPackedSint32(Reader& r, std::vector<int32_t>& out);
bool ReadPackedSint64(Reader& r, std::vector<int64_t>& out);
bool ReadPackedBool(Reader& r, std::vector<bool>& out);
bool ReadPackedFixed32(Reader& r, std::vector<uint32_t>& out);
bool ReadPackedFixed64(Reader& r, std::vector<uint64_t>& out);
bool ReadPackedSfixed32(Reader& r, std::vector<int32_t>& out);
bool ReadPackedSfixed64(Reader& r, std::vector<int64_t>& out);
bool ReadPackedFloat(Reader& r, std::vector<float>& out);
bool ReadPackedDouble(Reader& r, std::vector<double>& out);
// Enums: the block read as int32 varints.
bool ReadPackedEnumNumbers(Reader& r, std::vector<int32_t>& out);
template <typename E>
requires std::is_enum_v<E>
bool ReadPackedEnum(Reader& r, std::vector<E>& out) {
  std::vector<int32_t> numbers;
  const bool ok = ReadPackedEnumNumbers(r, numbers);
  out.reserve(out.size() + numbers.size());
  for (int32_t n : numbers) out.push_back(static_cast<E>(n));
  return ok;
}

// Embedded messages: the payload decoded by M::XXX_Decode one level deeper; beyond
// kMaxNestingDepth the decoder fails with ErrNestingTooDeep.
template <typename M>
bool ReadMessage(Reader& r, M& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  Reader nested = r.Nested(payload);
  if (!nested.WithinDepth()) return r.Fail(ErrNestingTooDeep());
  if (!out.XXX_Decode(nested)) return r.FailFrom(nested);
  return true;
}
template <typename M>
bool ReadMessage(Reader& r, Nullable<M>& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  Reader nested = r.Nested(payload);
  if (!nested.WithinDepth()) return r.Fail(ErrNestingTooDeep());
  if (!out.Emplace().XXX_Decode(nested)) return r.FailFrom(nested);
  return true;
}
template <typename M>
bool AppendMessage(Reader& r, std::vector<M>& out) {
  core::ByteView payload;
  if (!r.ReadLengthDelimited(payload)) return false;
  Reader nested = r.Nested(payload);
  if (!nested.WithinDepth()) return r.Fail(ErrNestingTooDeep());
  if (!out.emplace_back().XXX_Decode(nested)) return r.FailFrom(nested);
  return true;
}

}  // namespace zelk::proto
