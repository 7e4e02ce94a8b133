// Helpers of the record tests: error checks and random field values for round-trip tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::testing {

// The error text of a result that must have failed ("<ok>" when it did not).
template <typename T>
std::string ErrText(const core::Result<T>& r) {
  return r.has_value() ? std::string("<ok>") : r.error().Text();
}

// A maker of edited copies of `base`: with(edit) is a copy of base changed by edit.
inline auto EditsOf(core::Bytes base) {
  return [base = std::move(base)](const std::function<void(core::Bytes&)>& edit) {
    core::Bytes b = base;
    edit(b);
    return b;
  };
}

// One encode case: with `want_err` empty, `got` must hold `want_len` bytes, which it gives back;
// else it must have failed with that text.
inline std::optional<core::Bytes> EncodedAsWanted(const core::Result<core::Bytes>& got,
                                                  size_t want_len, const std::string& want_err) {
  if (!want_err.empty()) {
    EXPECT_EQ(ErrText(got), want_err);
    return std::nullopt;
  }
  EXPECT_TRUE(got.has_value()) << ErrText(got);
  if (!got.has_value()) return std::nullopt;
  EXPECT_EQ(got->size(), want_len);
  return *got;
}

// Random field values from a fixed seed, so a failing case repeats.
class Rand {
 public:
  explicit Rand(uint64_t seed) : gen_(seed) {}
  uint64_t U64() { return gen_(); }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : gen_() % n; }
  template <typename T>
  T Int() {
    return static_cast<T>(gen_());
  }
  bool Bool() { return (gen_() & 1) != 0; }
  template <size_t N>
  std::array<uint8_t, N> Array() {
    std::array<uint8_t, N> a;
    for (auto& b : a) b = static_cast<uint8_t>(gen_());
    return a;
  }
  core::Bytes Bytes(size_t max_len) {
    core::Bytes b(Below(max_len + 1));
    for (auto& x : b) x = static_cast<uint8_t>(gen_());
    return b;
  }
  std::string Text(size_t max_len) {
    std::string s(Below(max_len + 1), '\0');
    for (auto& c : s) c = static_cast<char>(gen_());
    return s;
  }
  // A set amount of 0 to 2^128 - 1, of a random bit length.
  core::BigInt Amount128() {
    core::BigInt v(gen_());
    v <<= 64;
    v |= core::BigInt(gen_());
    return v >> Below(129);
  }

 private:
  std::mt19937_64 gen_;
};

inline core::BigInt Pow2(unsigned bits) { return core::BigInt(1) << bits; }

}  // namespace zelk::storage::testing
