/*
 * Sizes and writes packed blocks of numeric values. Writing runs from the end of the buffer
 * towards its front: the values go from last to first, then the length, which by then is simply
 * the distance covered. The writers take no buffer limit, so the caller must have as many bytes
 * free in front of p as the matching size function gives. For that reason a kind's size and write
 * functions have to change together.
 */
#include "platform/proto/field_encode.h"

namespace zelk::proto {
namespace {

// Sums the encoded sizes, then adds the length prefix. For int32 values {1, 300} that is 1 + 2 = 3
// bytes, and 4 with the prefix. An empty vector still gets a prefix, so a caller that omits empty
// fields must test for that itself.
template <typename T, size_t (*ValueSize)(T)>
size_t PackedSize(const std::vector<T>& v) {
  size_t n = 0;
  for (T e : v) n += ValueSize(e);
  return LengthDelimitedSize(n);
}

template <typename T, uint8_t* (*WriteValue)(T, uint8_t*)>
uint8_t* WritePacked(const std::vector<T>& v, uint8_t* p) {
  uint8_t* end = p;
  // Going through the vector in reverse puts the values in their original order in memory: {1,
  // 300} writes AC 02, then 01 in front of it, then the length 03, giving 03 01 AC 02.
  for (auto it = v.rbegin(); it != v.rend(); ++it) p = WriteValue(*it, p);
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}

}  // namespace

size_t PackedInt32Size(const std::vector<int32_t>& v) { return PackedSize<int32_t, Int32Size>(v); }
size_t PackedInt64Size(const std::vector<int64_t>& v) { return PackedSize<int64_t, Int64Size>(v); }
size_t PackedUint32Size(const std::vector<uint32_t>& v) {
  return PackedSize<uint32_t, Uint32Size>(v);
}
size_t PackedUint64Size(const std::vector<uint64_t>& v) {
  return PackedSize<uint64_t, Uint64Size>(v);
}
size_t PackedSint32Size(const std::vector<int32_t>& v) {
  return PackedSize<int32_t, Sint32Size>(v);
}
size_t PackedSint64Size(const std::vector<int64_t>& v) {
  return PackedSize<int64_t, Sint64Size>(v);
}
// A bool is always a one-byte varint, so the element count is the payload size.
size_t PackedBoolSize(const std::vector<bool>& v) { return LengthDelimitedSize(v.size()); }
// Fixed-width kinds need no pass over the values: three elements take 12 bytes of payload.
size_t PackedFixed32Size(const std::vector<uint32_t>& v) {
  return LengthDelimitedSize(v.size() * 4);
}
size_t PackedFixed64Size(const std::vector<uint64_t>& v) {
  return LengthDelimitedSize(v.size() * 8);
}
size_t PackedSfixed32Size(const std::vector<int32_t>& v) {
  return LengthDelimitedSize(v.size() * 4);
}
size_t PackedSfixed64Size(const std::vector<int64_t>& v) {
  return LengthDelimitedSize(v.size() * 8);
}
size_t PackedFloatSize(const std::vector<float>& v) { return LengthDelimitedSize(v.size() * 4); }
size_t PackedDoubleSize(const std::vector<double>& v) { return LengthDelimitedSize(v.size() * 8); }

uint8_t* WritePackedInt32Backward(const std::vector<int32_t>& v, uint8_t* p) {
  return WritePacked<int32_t, WriteInt32Backward>(v, p);
}
uint8_t* WritePackedInt64Backward(const std::vector<int64_t>& v, uint8_t* p) {
  return WritePacked<int64_t, WriteInt64Backward>(v, p);
}
uint8_t* WritePackedUint32Backward(const std::vector<uint32_t>& v, uint8_t* p) {
  return WritePacked<uint32_t, WriteUint32Backward>(v, p);
}
uint8_t* WritePackedUint64Backward(const std::vector<uint64_t>& v, uint8_t* p) {
  return WritePacked<uint64_t, WriteUint64Backward>(v, p);
}
uint8_t* WritePackedSint32Backward(const std::vector<int32_t>& v, uint8_t* p) {
  return WritePacked<int32_t, WriteSint32Backward>(v, p);
}
uint8_t* WritePackedSint64Backward(const std::vector<int64_t>& v, uint8_t* p) {
  return WritePacked<int64_t, WriteSint64Backward>(v, p);
}
uint8_t* WritePackedBoolBackward(const std::vector<bool>& v, uint8_t* p) {
  uint8_t* end = p;
  // Iterators of std::vector<bool> give proxy objects, which convert to plain bool in the call.
  for (auto it = v.rbegin(); it != v.rend(); ++it) p = WriteBoolBackward(*it, p);
  return WriteVarintBackward(static_cast<uint64_t>(end - p), p);
}
uint8_t* WritePackedFixed32Backward(const std::vector<uint32_t>& v, uint8_t* p) {
  return WritePacked<uint32_t, WriteFixed32Backward>(v, p);
}
uint8_t* WritePackedFixed64Backward(const std::vector<uint64_t>& v, uint8_t* p) {
  return WritePacked<uint64_t, WriteFixed64Backward>(v, p);
}
uint8_t* WritePackedSfixed32Backward(const std::vector<int32_t>& v, uint8_t* p) {
  return WritePacked<int32_t, WriteSfixed32Backward>(v, p);
}
uint8_t* WritePackedSfixed64Backward(const std::vector<int64_t>& v, uint8_t* p) {
  return WritePacked<int64_t, WriteSfixed64Backward>(v, p);
}
uint8_t* WritePackedFloatBackward(const std::vector<float>& v, uint8_t* p) {
  return WritePacked<float, WriteFloatBackward>(v, p);
}
uint8_t* WritePackedDoubleBackward(const std::vector<double>& v, uint8_t* p) {
  return WritePacked<double, WriteDoubleBackward>(v, p);
}

}  // namespace zelk::proto
