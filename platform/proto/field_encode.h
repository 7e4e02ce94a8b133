// The encoding of one field value by kind, for generated code (wire.h has the grammar). For each
// kind K:
//   KSize(v)                the bytes of the value, its length prefix included, tag excluded
//   WriteKBackward(v, p)    writes those bytes in front of p and gives the new position
//   PackedKSize(vs)         a packed block of numeric values: length prefix and values
//   WritePackedKBackward(vs, p)
// and IsSet(v) tells whether a singular scalar differs from its zero value, which is not
// written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/proto/bigint_field.h"
#include "platform/proto/nullable.h"
#include "platform/proto/wire.h"

namespace zelk::proto {

// For floating-point values, -0.0 compares equal to zero and counts as unset, while NaN counts as
// set.
template <typename T>
requires std::is_arithmetic_v<T>
inline bool IsSet(T v) { return v != 0; }
// Tests the same int32 that EnumVarint encodes, so a value counts as unset exactly when it would
// be written as 0.
template <typename E>
requires std::is_enum_v<E>
inline bool IsSet(E v) { return static_cast<int32_t>(v) != 0; }
// For text and bytes the zero value is the empty one; a string holding a single zero byte is set.
inline bool IsSet(const std::string& v) { return !v.empty(); }
inline bool IsSet(const core::Bytes& v) { return !v.empty(); }

// The varint of each numeric kind.
inline uint64_t Int32Varint(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
// A negative value becomes a number with its top bit set, which takes the full ten varint bytes.
// Int32Varint sign-extends to 64 bits first, so a negative int32 takes ten as well.
inline uint64_t Int64Varint(int64_t v) { return static_cast<uint64_t>(v); }
inline uint64_t Uint32Varint(uint32_t v) { return v; }
inline uint64_t Uint64Varint(uint64_t v) { return v; }
// ZigZag maps values of small magnitude to small numbers whatever their sign: 0, -1, 1, -2 become
// 0, 1, 2, 3.
inline uint64_t Sint32Varint(int32_t v) { return ZigZag32(v); }
inline uint64_t Sint64Varint(int64_t v) { return ZigZag64(v); }
inline uint64_t BoolVarint(bool v) { return v ? 1 : 0; }
// Enums take the int32 path, sign extension included, so a negative enum value also takes ten
// bytes.
template <typename E>
inline uint64_t EnumVarint(E v) {
  return Int32Varint(static_cast<int32_t>(v));
}

// The size functions go through the same varint conversions as the writers below, which keeps the
// two in step. Int32Size(300) is 2 and Int32Size(-1) is 10.
inline size_t Int32Size(int32_t v) { return VarintSize(Int32Varint(v)); }
inline size_t Int64Size(int64_t v) { return VarintSize(Int64Varint(v)); }
inline size_t Uint32Size(uint32_t v) { return VarintSize(v); }
inline size_t Uint64Size(uint64_t v) { return VarintSize(v); }
// Here -1 takes one byte, against ten as a plain int32.
inline size_t Sint32Size(int32_t v) { return VarintSize(Sint32Varint(v)); }
inline size_t Sint64Size(int64_t v) { return VarintSize(Sint64Varint(v)); }
// Both 0 and 1 fit in a single varint byte.
inline size_t BoolSize(bool) { return 1; }
template <typename E>
inline size_t EnumSize(E v) {
  return VarintSize(EnumVarint(v));
}
// The fixed-width sizes ignore the value; the parameter keeps the KSize(v) shape that generated
// code calls.
inline size_t Fixed32Size(uint32_t) { return 4; }
inline size_t Fixed64Size(uint64_t) { return 8; }
inline size_t Sfixed32Size(int32_t) { return 4; }
inline size_t Sfixed64Size(int64_t) { return 8; }
inline size_t FloatSize(float) { return 4; }
inline size_t DoubleSize(double) { return 8; }
inline size_t StringSize(const std::string& v) { return LengthDelimitedSize(v.size()); }
inline size_t BytesSize(const core::Bytes& v) { return LengthDelimitedSize(v.size()); }
// An absent field is sized as the text "0": one byte of length and one of text, so 2.
inline size_t BigIntSize(const BigIntField& v) { return LengthDelimitedSize(BigIntTextSize(v)); }
inline size_t BigIntSize(const core::BigInt& v) { return LengthDelimitedSize(core::DecimalLen(v)); }
// Every element of a repeated big-integer field with its tag of tag_size bytes.
size_t RepeatedBigIntSize(const BigIntList& v, size_t tag_size);
// m.Size() covers the message body alone; the prefix is added here. The result must equal what
// WriteMessageBackward writes for the same message, so the message must not change between sizing
// and writing.
template <typename M>
inline size_t MessageSize(const M& m) {
  return LengthDelimitedSize(m.Size());
}

// For this and the writers below, p points just past the free space, and the result points at the
// first byte written. None of them checks for room, so the caller must have sized the buffer
// beforehand.
inline uint8_t* WriteInt32Backward(int32_t v, uint8_t* p) {
  return WriteVarintBackward(Int32Varint(v), p);
}
inline uint8_t* WriteInt64Backward(int64_t v, uint8_t* p) {
  return WriteVarintBackward(Int64Varint(v), p);
}
inline uint8_t* WriteUint32Backward(uint32_t v, uint8_t* p) { return WriteVarintBackward(v, p); }
inline uint8_t* WriteUint64Backward(uint64_t v, uint8_t* p) { return WriteVarintBackward(v, p); }
inline uint8_t* WriteSint32Backward(int32_t v, uint8_t* p) {
  return WriteVarintBackward(Sint32Varint(v), p);
}
inline uint8_t* WriteSint64Backward(int64_t v, uint8_t* p) {
  return WriteVarintBackward(Sint64Varint(v), p);
}
// Writes the byte directly, since a bool never needs a second varint byte.
inline uint8_t* WriteBoolBackward(bool v, uint8_t* p) {
  *--p = v ? 1 : 0;
  return p;
}
template <typename E>
inline uint8_t* WriteEnumBackward(E v, uint8_t* p) {
  return WriteVarintBackward(EnumVarint(v), p);
}
// The cast keeps the two's complement bits, so -1 is written as four FF bytes.
inline uint8_t* WriteSfixed32Backward(int32_t v, uint8_t* p) {
  return WriteFixed32Backward(static_cast<uint32_t>(v), p);
}
inline uint8_t* WriteSfixed64Backward(int64_t v, uint8_t* p) {
  return WriteFixed64Backward(static_cast<uint64_t>(v), p);
}
// Writes the bit pattern of the float, not a converted number: 1.0f goes out as 0x3F800000.
inline uint8_t* WriteFloatBackward(float v, uint8_t* p) {
  return WriteFixed32Backward(std::bit_cast<uint32_t>(v), p);
}
inline uint8_t* WriteDoubleBackward(double v, uint8_t* p) {
  return WriteFixed64Backward(std::bit_cast<uint64_t>(v), p);
}
inline uint8_t* WriteStringBackward(const std::string& v, uint8_t* p) {
  return WriteBytesBackward(v.data(), v.size(), p);
}
// Calls the overload that takes a pointer and a length, not itself; the three arguments tell them
// apart.
inline uint8_t* WriteBytesBackward(const core::Bytes& v, uint8_t* p) {
  return WriteBytesBackward(v.data(), v.size(), p);
}
// Writes the body first and the length after it, in front. The length comes from the distance
// written, so nested messages need no further Size() call at each level.
template <typename M>
inline uint8_t* WriteMessageBackward(const M& m, uint8_t* p) {
  uint8_t* end = p;
  p = m.XXX_WriteBackward(p);
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}

// Packed blocks of numeric values, out of line.
size_t PackedInt32Size(const std::vector<int32_t>& v);
size_t PackedInt64Size(const std::vector<int64_t>& v);
size_t PackedUint32Size(const std::vector<uint32_t>& v);
size_t PackedUint64Size(const std::vector<uint64_t>& v);
size_t PackedSint32Size(const std::vector<int32_t>& v);
size_t PackedSint64Size(const std::vector<int64_t>& v);
size_t PackedBoolSize(const std::vector<bool>& v);
size_t PackedFixed32Size(const std::vector<uint32_t>& v);
size_t PackedFixed64Size(const std::vector<uint64_t>& v);
size_t PackedSfixed32Size(const std::vector<int32_t>& v);
size_t PackedSfixed64Size(const std::vector<int64_t>& v);
size_t PackedFloatSize(const std::vector<float>& v);
size_t PackedDoubleSize(const std::vector<double>& v);
// Each writer needs at least the bytes given by its PackedKSize free in front of p.
uint8_t* WritePackedInt32Backward(const std::vector<int32_t>& v, uint8_t* p);
uint8_t* WritePackedInt64Backward(const std::vector<int64_t>& v, uint8_t* p);
uint8_t* WritePackedUint32Backward(const std::vector<uint32_t>& v, uint8_t* p);
uint8_t* WritePackedUint64Backward(const std::vector<uint64_t>& v, uint8_t* p);
uint8_t* WritePackedSint32Backward(const std::vector<int32_t>& v, uint8_t* p);
uint8_t* WritePackedSint64Backward(const std::vector<int64_t>& v, uint8_t* p);
uint8_t* WritePackedBoolBackward(const std::vector<bool>& v, uint8_t* p);
uint8_t* WritePackedFixed32Backward(const std::vector<uint32_t>& v, uint8_t* p);
uint8_t* WritePackedFixed64Backward(const std::vector<uint64_t>& v, uint8_t* p);
uint8_t* WritePackedSfixed32Backward(const std::vector<int32_t>& v, uint8_t* p);
uint8_t* WritePackedSfixed64Backward(const std::vector<int64_t>& v, uint8_t* p);
uint8_t* WritePackedFloatBackward(const std::vector<float>& v, uint8_t* p);
uint8_t* WritePackedDoubleBackward(const std::vector<double>& v, uint8_t* p);

// Enums are packed as int32 varints.
template <typename E>
size_t PackedEnumSize(const std::vector<E>& v) {
  // A packed block carries one tag for all its values, so only the values are summed: enum values
  // {1, -1} take 1 + 10 = 11 bytes, and 12 with the length prefix.
  size_t n = 0;
  for (E e : v) n += EnumSize(e);
  return LengthDelimitedSize(n);
}
template <typename E>
uint8_t* WritePackedEnumBackward(const std::vector<E>& v, uint8_t* p) {
  // Remembers where the block ends, so that the length can be taken from the distance once all
  // values are in place.
  uint8_t* end = p;
  // Last to first, because each write lands in front of the one before; a forward loop would
  // reverse the elements on the wire.
  for (auto it = v.rbegin(); it != v.rend(); ++it) p = WriteEnumBackward(*it, p);
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}

}  // namespace zelk::proto
