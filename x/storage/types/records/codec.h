// The canonical binary codec of the storage module's state records: a writer (`Encoder`) that
// appends fields to one growing byte string and a reader (`Decoder`) that consumes them. A
// record value has exactly one valid byte string: fixed-width fields in a fixed order, integers
// big-endian, no tags, no optional fields, no padding and nothing after the last field.
//
// Field vocabulary (the words every record layout is told in):
//   1 byte            u8 as is                  Encoder::U8       Decoder::U8
//   bool              0 false, 1 true           Encoder::Bool     Decoder::ReadBool (strict)
//   2/4/8-byte uint   big-endian                Encoder::U16/U32/U64, Decoder::U16/U32/U64
//   8-byte signed     two's complement, BE      Encoder::I64      Decoder::I64
//   amount            16 bytes, unsigned BE     Encoder::U128     Decoder::U128
//   N bytes           fixed array as is         Encoder::Bytes    Decoder::Fill / Array<N>
//   bytes, 2/4-byte   length then the bytes     Encoder::Bytes16/Bytes32 (cap checked before),
//     length                                    Decoder::U16/U32, cap check, Bytes/Text(n)
//   list, 2-byte      count then the elements   Encoder::U16(count), elements;
//     count                                     Decoder::U16, cap check, elements
//   schema version    2-byte unsigned, always 2 (kSchemaVersion)
//
// Writing a record (every `EncodeX`):
//   core::Result<core::Bytes> EncodeX(const X& r) {
//     if (r.Name.size() > kMaxName) return core::Fail(CapError(...));   // checks first
//     Encoder e(kFixedWidth + r.Name.size());
//     e.U16(kSchemaVersion);
//     e.Bytes16(core::AsBytes(r.Name));
//     e.U128(r.Fee);                       // the only write that can fail ("u128 overflow")
//     return std::move(e).Finish();        // the recorded error, or the bytes
//   }
// Records whose encoders cannot fail return `core::Bytes` (std::move(e).Take()).
//
// Reading a record (every `DecodeX`):
//   core::Result<X> DecodeX(core::ByteView value) {
//     Decoder d(value);
//     if (uint16_t v = d.U16(); v != kSchemaVersion) return core::Fail(VersionError(v));
//     X r;
//     uint16_t n = d.U16();
//     if (n > kMaxName) return core::Fail(CapError(n));    // before the bytes it governs
//     r.Name = d.Text(n);
//     ASSIGN_OR_RETURN(r.Flag, d.ReadBool());              // stops at once on its error
//     r.Fee = d.U128();
//     RETURN_IF_ERROR(d.Finish([](size_t left) { return TrailingError(left); }));
//     r.SchemaVersion = kSchemaVersion;
//     return r;
//   }
// A read past the end records "truncated canonical value" once; every later read yields zero
// (empty bytes, a set zero amount) and the error is reported by Finish after the last field,
// unless a cap, width, version or bool check reports first. A failed decode hands back only
// the error, never a partly filled record; decoded byte strings are copies, never views of
// the input.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

// The schema version every versioned record carries in its first two bytes.
inline constexpr uint16_t kSchemaVersion = 2;

// An amount field: an arbitrary-precision integer that may be unset. Stored as 16 bytes, so only
// 0 to 2^128 - 1 can be written; unset is written as zero, and reading always gives a set value.
using Amount = std::optional<core::BigInt>;

// An amount's value, zero when unset.
inline core::BigInt AmountOrZero(const Amount& a) { return a.value_or(core::BigInt(0)); }

// "truncated canonical value": recorded by a read that needs more bytes than remain. Compare
// for identity with Error::Is.
const core::Error& ErrTruncatedCanonicalValue();
// "u128 overflow": an amount write of a negative value or one of 2^128 or more.
const core::Error& ErrU128Overflow();
// "canonical boolean must be 0 or 1": a new plain error each time (no identity).
core::Error NonCanonicalBoolError();

namespace codec_internal {

inline void StoreBig64(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

inline uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace codec_internal

class Encoder {
 public:
  Encoder() = default;
  // A writer whose buffer has room for `expected_size` bytes, so a record whose encoded length
  // is known is written without growing the buffer.
  explicit Encoder(size_t expected_size) {
    if (expected_size > kInlineBytes) Enlarge(expected_size);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void U8(uint8_t v) { *Grow(1) = v; }
  void Bool(bool v) { *Grow(1) = v ? 1 : 0; }
  void U16(uint16_t v) {
    uint8_t* p = Grow(2);
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }
  void U32(uint32_t v) {
    uint8_t* p = Grow(4);
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
  void U64(uint64_t v) { codec_internal::StoreBig64(v, Grow(8)); }
  // A signed field, as the two's complement bit pattern of U64.
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void Bytes(core::ByteView b) {
    if (!b.empty()) std::memcpy(Grow(b.size()), b.data(), b.size());
  }
  // Bytes with a 2-byte (4-byte) length. The record checks the cap first, so the length fits.
  void Bytes16(core::ByteView b) {
    U16(static_cast<uint16_t>(b.size()));
    Bytes(b);
  }
  void Bytes32(core::ByteView b) {
    U32(static_cast<uint32_t>(b.size()));
    Bytes(b);
  }
  // 16 bytes big-endian; unset is zero. A negative amount or one of 2^128 or more records
  // "u128 overflow" and writes nothing; once an error is recorded, U128 writes nothing.
  void U128(const Amount& v);

  // The recorded error, or nullptr.
  const core::Error* Err() const { return overflow_ ? &ErrU128Overflow() : nullptr; }
  // A copy of the bytes written, owned by the caller.
  core::Bytes BytesCopy() const { return core::Bytes(data_, data_ + pos_); }
  // The bytes written; the writer is spent. A small record is copied out of the writer's own
  // room once (cheaper than filling a heap buffer before writing it), a large one is handed
  // over without a copy.
  core::Bytes Take() && {
    if (data_ == inline_) return core::Bytes(inline_, inline_ + pos_);
    heap_.resize(pos_);
    return std::move(heap_);
  }
  // The recorded error, or the bytes written; the writer is spent.
  core::Result<core::Bytes> Finish() &&;

 private:
  // Room for the next n bytes, advancing past them.
  uint8_t* Grow(size_t n) {
    if (capacity_ - pos_ < n) [[unlikely]]
      Enlarge(pos_ + n);
    uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // Makes room for at least `size` bytes in all, on the heap (out of line, so that Grow stays
  // small enough to inline).
  void Enlarge(size_t size);

  static constexpr size_t kInlineBytes = 512;
  uint8_t inline_[kInlineBytes];  // the room of a small record; not filled before writing
  core::Bytes heap_;              // the room once a record outgrows inline_
  uint8_t* data_ = inline_;       // data_[0, pos_) is written; data_[pos_, capacity_) is room
  size_t capacity_ = kInlineBytes;
  size_t pos_ = 0;
  bool overflow_ = false;
};

class Decoder {
 public:
  // A reader over `input`, which must outlive it. The reader never changes the input.
  explicit Decoder(core::ByteView input) : in_(input) {}

  uint8_t U8() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  uint16_t U16() {
    const uint8_t* p = take(2);
    return p ? static_cast<uint16_t>((p[0] << 8) | p[1]) : 0;
  }
  uint32_t U32() {
    const uint8_t* p = take(4);
    if (!p) return 0;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  uint64_t U64() {
    const uint8_t* p = take(8);
    return p ? codec_internal::LoadBig64(p) : 0;
  }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  // A new copy of the next n bytes; empty when they are not there.
  core::Bytes Bytes(size_t n) {
    const uint8_t* p = take(n);
    return p ? core::Bytes(p, p + n) : core::Bytes();
  }
  // The same as text.
  std::string Text(size_t n) {
    const uint8_t* p = take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }
  // The next n bytes as a view into the input (for an embedded record that its own decoder
  // reads); empty when they are not there.
  core::ByteView View(size_t n) {
    const uint8_t* p = take(n);
    return p ? core::ByteView(p, n) : core::ByteView();
  }
  // Fills `out` from the next out.size() bytes; leaves it unchanged (all zero in a fresh
  // record) when they are not there.
  void Fill(std::span<uint8_t> out) {
    const uint8_t* p = take(out.size());
    if (p && !out.empty()) std::memcpy(out.data(), p, out.size());
  }
  template <size_t N>
  std::array<uint8_t, N> Array() {
    std::array<uint8_t, N> a{};
    Fill(a);
    return a;
  }
  // 16 bytes as an unsigned big-endian amount; a set zero when they are not there.
  core::BigInt U128();
  // The strict boolean read: the recorded error when there is one; the truncation error when
  // the byte is not there; false for 0, true for 1; "canonical boolean must be 0 or 1" for any
  // other byte (handed back, not recorded).
  core::Result<bool> ReadBool();
  // A flag byte read leniently: any non-zero byte is true; false when it is not there.
  bool LenientBool() { return U8() != 0; }

  // The recorded error ("truncated canonical value"), or nullptr.
  const core::Error* Err() const { return truncated_ ? &ErrTruncatedCanonicalValue() : nullptr; }
  size_t Remaining() const { return in_.size() - pos_; }
  // The end of every decode: the recorded error; else `trailing(Remaining())` when bytes are
  // left; else success.
  core::Status Finish(core::Error (*trailing)(size_t left)) const;

 private:
  // The next n bytes, advancing past them; nullptr (recording the truncation error) when fewer
  // remain, and nullptr once an error is recorded.
  const uint8_t* take(size_t n) {
    if (truncated_) return nullptr;
    if (in_.size() - pos_ < n) {
      truncated_ = true;
      return nullptr;
    }
    const uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }

  core::ByteView in_;
  size_t pos_ = 0;
  bool truncated_ = false;
};

}  // namespace zelk::storage
