/*
 * Grows the writer's buffer, moves amounts between 16 big-endian bytes and the big integer's
 * limbs, and closes a write or a read. A refused amount or a short read sets a flag that stays
 * set, so a record's field calls can run on. The closing Finish turns that flag into the shared
 * error and must therefore come last.
 */
#include "x/storage/types/records/codec.h"

#include <cstring>

#include "platform/core/bigint_boost.h"

namespace zelk::storage {

namespace {

constexpr size_t kAmountWidth = 16;

// An amount is read and written through its backend's limbs, two of which hold 128 bits.
using Limb = boost::multiprecision::limb_type;
static_assert(sizeof(Limb) == 8);

}  // namespace

const core::Error& ErrTruncatedCanonicalValue() {
  static const core::Error e = core::Error::New("truncated canonical value");
  return e;
}

const core::Error& ErrU128Overflow() {
  static const core::Error e = core::Error::New("u128 overflow");
  return e;
}

core::Error NonCanonicalBoolError() { return core::Error::New("canonical boolean must be 0 or 1"); }

void Encoder::Enlarge(size_t size) {
  // Growth at least doubles: a full 512-byte buffer needing 513 gets 1024, while a first request
  // for 3000 gets exactly 3000.
  const size_t capacity = std::max(capacity_ * 2, size);
  if (data_ == inline_) {
    heap_.resize(capacity);
    // Only the first move to the heap needs this copy; later the resize itself keeps the written
    // bytes.
    std::memcpy(heap_.data(), inline_, pos_);
  } else {
    heap_.resize(capacity);
  }
  // Set again after every resize, which may move the storage.
  data_ = heap_.data();
  capacity_ = capacity;
}

void Encoder::U128(const Amount& v) {
  if (overflow_) return;
  uint64_t hi = 0;
  uint64_t lo = 0;
  if (v.has_value() && !v->is_zero()) {
    // The magnitude's 64-bit limbs, least significant first, read in place: no temporaries.
    const auto& backend = core::AsBoost(*v).backend();
    if (v->sign() < 0 || backend.size() > 2) {
      overflow_ = true;
      return;
    }
    const Limb* limbs = backend.limbs();
    // A value below 2^64 may have a single limb, so the second is read only when it exists.
    hi = backend.size() > 1 ? limbs[1] : 0;
    lo = limbs[0];
  }
  uint8_t* p = Grow(kAmountWidth);
  codec_internal::StoreBig64(hi, p);
  codec_internal::StoreBig64(lo, p + 8);
}

core::Result<core::Bytes> Encoder::Finish() && {
  if (const core::Error* e = Err()) return core::Fail(*e);
  return std::move(*this).Take();
}

core::BigInt Decoder::U128() {
  const uint8_t* p = take(kAmountWidth);
  if (!p) return core::BigInt(0);
  const uint64_t hi = codec_internal::LoadBig64(p);
  const uint64_t lo = codec_internal::LoadBig64(p + 8);
  if (hi == 0) return core::BigInt(lo);
  core::BigInt v;
  auto& backend = core::AsBoost(v).backend();
  // The high half is non-zero here, so both limbs are needed: hi 1 and lo 0 give 2^64.
  backend.resize(2, 2);
  backend.limbs()[0] = lo;
  backend.limbs()[1] = hi;
  backend.normalize();
  return v;
}

core::Result<bool> Decoder::ReadBool() {
  if (truncated_) return core::Fail(ErrTruncatedCanonicalValue());
  const uint8_t* p = take(1);
  if (!p) return core::Fail(ErrTruncatedCanonicalValue());
  // This error is not recorded, so a later Finish would not report it; the caller must stop on it.
  if (*p > 1) return core::Fail(NonCanonicalBoolError());
  return *p == 1;
}

core::Status Decoder::Finish(core::Error (*trailing)(size_t left)) const {
  if (const core::Error* e = Err()) return core::Fail(*e);
  if (Remaining() != 0) return core::Fail(trailing(Remaining()));
  return {};
}

}  // namespace zelk::storage
