// The protobuf wire format as our generated messages write it.
//
//   field     := tag value
//   tag       := varint(field_number << 3 | wire_type)
//   varint    := 7 bits a byte, least significant group first, 0x80 set on all but the last byte
//   value     := varint                      (wire type 0)
//              | fixed64 little-endian       (wire type 1)
//              | varint(length) payload      (wire type 2)
//              | fixed32 little-endian       (wire type 5)
//   packed    := varint(length) varint*      (a repeated scalar written as one field)
//
// Messages are written back to front: every writer here takes the current position `p`, which
// is the end of what is still free, writes its bytes just in front of it and gives the new
// position. The caller sizes the buffer first, so no writer checks bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk::proto {

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Bytes of the varint of v: 1 to 10.
inline size_t VarintSize(uint64_t v) {
  const int bits = 64 - __builtin_clzll(v | 1);
  return static_cast<size_t>((bits + 6) / 7);
}

// Bytes of a length-delimited value with a payload of n bytes, tag excluded.
inline size_t LengthDelimitedSize(size_t n) { return VarintSize(n) + n; }

inline uint8_t* WriteVarintBackward(uint64_t v, uint8_t* p) {
  if (v < 0x80) {
    *--p = static_cast<uint8_t>(v);
    return p;
  }
  uint8_t* start = p - VarintSize(v);
  uint8_t* q = start;
  while (v >= 0x80) {
    *q++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *q = static_cast<uint8_t>(v);
  return start;
}

inline uint8_t* WriteRawBackward(const void* data, size_t n, uint8_t* p) {
  p -= n;
  if (n != 0) std::memcpy(p, data, n);
  return p;
}

inline uint8_t* WriteFixed32Backward(uint32_t v, uint8_t* p) {
  p -= 4;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p;
}

inline uint8_t* WriteFixed64Backward(uint64_t v, uint8_t* p) {
  p -= 8;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p;
}

// A payload of n bytes followed in front by its length: [len][payload].
inline uint8_t* WriteBytesBackward(const void* data, size_t n, uint8_t* p) {
  p = WriteRawBackward(data, n, p);
  return WriteVarintBackward(n, p);
}

inline uint64_t ZigZag32(int32_t v) {
  return static_cast<uint32_t>((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
}
inline uint64_t ZigZag64(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int32_t UnZigZag32(uint64_t v) {
  const auto u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
}
inline int64_t UnZigZag64(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

}  // namespace zelk::proto
