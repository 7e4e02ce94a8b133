// A plain table-driven GF(2^8) (polynomial 0x11D, generator 2) and the systematic Vandermonde
// construction written out step by step, independent of ISA-L, to check the library against.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zelk::erasure::testing {

// Multiplies by adding logarithms: exp_[r] holds 2^r and log_ is its inverse for nonzero values.
// Zero has no logarithm, so each method must deal with it apart or exclude it.
class ReferenceField {
 public:
  ReferenceField() {
    int x = 1;
    for (int r = 0; r < 255; ++r) {
      exp_[r] = static_cast<uint8_t>(x);
      log_[x] = static_cast<uint8_t>(r);
      x <<= 1;
      // 285 is 0x11D; the XOR drops bit 8 and folds the rest back into a byte, for example 128
      // doubled is 256, and 256 ^ 285 = 29.
      if (x >= 256) x ^= 285;
    }
    // Repeating the cycle lets Mul index with a sum of two logs, at most 254 + 254 = 508, without
    // a modulo.
    for (int r = 255; r < 512; ++r) exp_[r] = exp_[r - 255];
  }
  uint8_t Mul(uint8_t a, uint8_t b) const {
    return (a == 0 || b == 0) ? 0 : exp_[log_[a] + log_[b]];
  }
  // `a` must be nonzero; Invert passes only pivots it has found to be nonzero.
  uint8_t Inv(uint8_t a) const { return exp_[255 - log_[a]]; }
  uint8_t Pow(uint8_t a, int n) const {
    // Tested before the zero base so that 0^0 is 1: row 0 of Generator's Vandermonde matrix is
    // then 1, 0, 0, ... and not all zeros, which would make its top square singular.
    if (n == 0) return 1;
    if (a == 0) return 0;
    return exp_[(log_[a] * n) % 255];
  }

  using Rows = std::vector<std::vector<uint8_t>>;

  // Gauss-Jordan with an identity beside the copy; empty when singular.
  Rows Invert(Rows a) const {
    const size_t n = a.size();
    Rows inv(n, std::vector<uint8_t>(n, 0));
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
    for (size_t c = 0; c < n; ++c) {
      size_t p = c;
      while (p < n && a[p][c] == 0) ++p;
      if (p == n) return {};
      std::swap(a[p], a[c]);
      std::swap(inv[p], inv[c]);
      const uint8_t scale = Inv(a[c][c]);
      for (size_t j = 0; j < n; ++j) {
        a[c][j] = Mul(a[c][j], scale);
        inv[c][j] = Mul(inv[c][j], scale);
      }
      for (size_t r = 0; r < n; ++r) {
        // Copied because the loop below turns a[r][c] into zero while the factor is still needed.
        const uint8_t f = a[r][c];
        if (r == c || f == 0) continue;
        for (size_t j = 0; j < n; ++j) {
          a[r][j] ^= Mul(f, a[c][j]);
          inv[r][j] ^= Mul(f, inv[c][j]);
        }
      }
    }
    return inv;
  }

  // Multiplying by the inverse of the top k rows turns those rows into the identity, so data
  // shards stay as they are. k + m may be at most 256, or r % 256 would repeat a row.
  Rows Generator(int k, int m) const {
    Rows v(k + m, std::vector<uint8_t>(k));
    for (int r = 0; r < k + m; ++r) {
      for (int c = 0; c < k; ++c) v[r][c] = Pow(static_cast<uint8_t>(r % 256), c);
    }
    const Rows top_inv = Invert(Rows(v.begin(), v.begin() + k));
    Rows out(k + m, std::vector<uint8_t>(k, 0));
    for (int r = 0; r < k + m; ++r) {
      for (int c = 0; c < k; ++c) {
        for (int i = 0; i < k; ++i) out[r][c] ^= Mul(v[r][i], top_inv[i][c]);
      }
    }
    return out;
  }

 private:
  std::array<uint8_t, 512> exp_{};
  std::array<uint8_t, 256> log_{};
};

}  // namespace zelk::erasure::testing
