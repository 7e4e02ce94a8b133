// The generator matrix of the system's Reed-Solomon code over GF(2^8) (field polynomial 0x11D,
// generator 2): the (k + m) x k Vandermonde matrix V[r][c] = r^c, multiplied by the inverse of
// its top k x k square so that its top k rows are the identity (a systematic code). Uploading
// clients encode with this exact matrix, so every byte of it is part of the stored format; for
// k = 4, m = 2 the parity rows are (27, 28, 18, 20) and (28, 27, 20, 18).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/error.h"

namespace zelk::erasure {

// Row-major, rows of `cols` bytes.
struct Matrix {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> cells;

  uint8_t At(int r, int c) const { return cells[static_cast<size_t>(r) * cols + c]; }
  std::span<const uint8_t> Row(int r) const {
    return std::span(cells).subspan(static_cast<size_t>(r) * cols, cols);
  }
};

// The largest k + m: rows r and r + 256 of the Vandermonde matrix would be equal.
inline constexpr int kMaxShards = 256;

// The systematic generator matrix for k data and m parity shards.
core::Result<Matrix> EncodingMatrix(int k, int m);

// The inverse of an n x n matrix over GF(2^8), or nothing when it is singular.
std::optional<Matrix> Invert(const Matrix& square);

// a x b over GF(2^8).
Matrix Multiply(const Matrix& a, const Matrix& b);

}  // namespace zelk::erasure
