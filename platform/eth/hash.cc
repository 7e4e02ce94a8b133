#include "platform/eth/hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/eth/keccak_permutation.h"

namespace zelk::eth {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the state's lanes are read and written as little-endian bytes");

// The sponge of Keccak-256: 136 bytes absorbed per permutation, then the padding 0x01 ... 0x80
// of the original Keccak (SHA-3 pads with 0x06 instead), and the first 32 bytes squeezed out.
class Sponge {
 public:
  void Absorb(core::ByteView data) {
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      if (used_ == 0 && left >= kRate) {
        for (size_t i = 0; i < kRate / 8; ++i) {
          uint64_t word;
          std::memcpy(&word, p + 8 * i, 8);
          state_[i] ^= word;
        }
        KeccakF1600(state_);
        p += kRate;
        left -= kRate;
        continue;
      }
      const size_t take = std::min(left, kRate - used_);
      uint8_t* bytes = Bytes();
      for (size_t i = 0; i < take; ++i) bytes[used_ + i] ^= p[i];
      used_ += take;
      p += take;
      left -= take;
      if (used_ == kRate) {
        KeccakF1600(state_);
        used_ = 0;
      }
    }
  }

  Hash32 Squeeze() {
    uint8_t* bytes = Bytes();
    bytes[used_] ^= 0x01;
    bytes[kRate - 1] ^= 0x80;
    KeccakF1600(state_);
    Hash32 out;
    std::memcpy(out.data(), bytes, out.size());
    return out;
  }

 private:
  static constexpr size_t kRate = 136;

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(state_); }

  uint64_t state_[25] = {};
  size_t used_ = 0;  // bytes of the block under way absorbed so far
};

}  // namespace

Hash32 Keccak256(core::ByteView data) {
  Sponge sponge;
  sponge.Absorb(data);
  return sponge.Squeeze();
}

Hash32 Keccak256Concat(std::initializer_list<core::ByteView> parts) {
  Sponge sponge;
  for (core::ByteView p : parts) sponge.Absorb(p);
  return sponge.Squeeze();
}

}  // namespace zelk::eth
