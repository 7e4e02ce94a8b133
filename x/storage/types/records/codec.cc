#include "x/storage/types/records/codec.h"

#include <cstring>

namespace zelk::storage {

namespace {

constexpr size_t kAmountWidth = 16;

uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void StoreBig64(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

const core::Error& ErrTruncatedCanonicalValue() {
  static const core::Error e = core::Error::New("truncated canonical value");
  return e;
}

const core::Error& ErrU128Overflow() {
  static const core::Error e = core::Error::New("u128 overflow");
  return e;
}

core::Error NonCanonicalBoolError() {
  return core::Error::New("canonical boolean must be 0 or 1");
}

void Encoder::U16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void Encoder::U32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out_.insert(out_.end(), b, b + 4);
}

void Encoder::U64(uint64_t v) {
  uint8_t b[8];
  StoreBig64(v, b);
  out_.insert(out_.end(), b, b + 8);
}

void Encoder::Bytes16(core::ByteView b) {
  U16(static_cast<uint16_t>(b.size()));
  Bytes(b);
}

void Encoder::Bytes32(core::ByteView b) {
  U32(static_cast<uint32_t>(b.size()));
  Bytes(b);
}

void Encoder::U128(const Amount& v) {
  if (overflow_) return;
  uint8_t b[kAmountWidth] = {};
  if (v.has_value() && !v->is_zero()) {
    const core::BigInt& x = *v;
    if (x.sign() < 0 || core::BitLen(x) > 128) {
      overflow_ = true;
      return;
    }
    const uint64_t lo = static_cast<uint64_t>(x & core::BigInt(UINT64_MAX));
    const uint64_t hi = core::BitLen(x) > 64 ? static_cast<uint64_t>(x >> 64) : 0;
    StoreBig64(hi, b);
    StoreBig64(lo, b + 8);
  }
  out_.insert(out_.end(), b, b + kAmountWidth);
}

core::Result<core::Bytes> Encoder::Finish() && {
  if (const core::Error* e = Err()) return core::Fail(*e);
  return std::move(out_);
}

const uint8_t* Decoder::take(size_t n) {
  if (truncated_) return nullptr;
  if (in_.size() - pos_ < n) {
    truncated_ = true;
    return nullptr;
  }
  const uint8_t* p = in_.data() + pos_;
  pos_ += n;
  return p;
}

uint8_t Decoder::U8() {
  const uint8_t* p = take(1);
  return p ? p[0] : 0;
}

uint16_t Decoder::U16() {
  const uint8_t* p = take(2);
  return p ? static_cast<uint16_t>((p[0] << 8) | p[1]) : 0;
}

uint32_t Decoder::U32() {
  const uint8_t* p = take(4);
  if (!p) return 0;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t Decoder::U64() {
  const uint8_t* p = take(8);
  return p ? LoadBig64(p) : 0;
}

core::Bytes Decoder::Bytes(size_t n) {
  const uint8_t* p = take(n);
  return p ? core::Bytes(p, p + n) : core::Bytes();
}

std::string Decoder::Text(size_t n) {
  const uint8_t* p = take(n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

core::ByteView Decoder::View(size_t n) {
  const uint8_t* p = take(n);
  return p ? core::ByteView(p, n) : core::ByteView();
}

void Decoder::Fill(std::span<uint8_t> out) {
  const uint8_t* p = take(out.size());
  if (p && !out.empty()) std::memcpy(out.data(), p, out.size());
}

core::BigInt Decoder::U128() {
  const uint8_t* p = take(kAmountWidth);
  if (!p) return core::BigInt(0);
  const uint64_t hi = LoadBig64(p);
  const uint64_t lo = LoadBig64(p + 8);
  if (hi == 0) return core::BigInt(lo);
  core::BigInt v(hi);
  v <<= 64;
  v |= core::BigInt(lo);
  return v;
}

core::Result<bool> Decoder::ReadBool() {
  if (truncated_) return core::Fail(ErrTruncatedCanonicalValue());
  const uint8_t* p = take(1);
  if (!p) return core::Fail(ErrTruncatedCanonicalValue());
  if (*p > 1) return core::Fail(NonCanonicalBoolError());
  return *p == 1;
}

core::Status Decoder::Finish(core::Error (*trailing)(size_t left)) const {
  if (const core::Error* e = Err()) return core::Fail(*e);
  if (Remaining() != 0) return core::Fail(trailing(Remaining()));
  return {};
}

}  // namespace zelk::storage
