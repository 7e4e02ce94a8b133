/*
 * Does the GF(2^8) matrix arithmetic behind the erasure code, with ISA-L multiplying single bytes
 * and inverting. EncodingMatrix fills a matrix through Power, inverts its top square with Invert
 * and joins the two with Multiply. Mismatched shapes trip a ZELK_CHECK, while unusable shard
 * counts come back as errors.
 */
#include "erasure/matrix.h"

#include <isa-l/erasure_code.h>

#include <string>

#include "erasure/errors.h"
#include "platform/core/check.h"

namespace zelk::erasure {
namespace {

// base^exponent over GF(2^8), with 0^0 = 1 as the Vandermonde matrix's first column needs.
uint8_t Power(uint8_t base, int exponent) {
  uint8_t out = 1;
  for (int i = 0; i < exponent; ++i) out = gf_mul(out, base);
  return out;
}

}  // namespace

std::optional<Matrix> Invert(const Matrix& square) {
  ZELK_CHECK(square.rows == square.cols);
  Matrix copy = square;  // gf_invert_matrix overwrites its input
  Matrix out{square.rows, square.cols, std::vector<uint8_t>(square.cells.size())};
  // A nonzero return means the matrix is singular, so the contents of out are dropped.
  if (gf_invert_matrix(copy.cells.data(), out.cells.data(), square.rows) != 0) return std::nullopt;
  return out;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
  ZELK_CHECK(a.cols == b.rows);
  Matrix out{a.rows, b.cols, std::vector<uint8_t>(static_cast<size_t>(a.rows) * b.cols)};
  for (int r = 0; r < a.rows; ++r) {
    for (int c = 0; c < b.cols; ++c) {
      uint8_t sum = 0;
      // Addition in GF(2^8) is XOR, so the sum has no carry and stays within a byte.
      for (int i = 0; i < a.cols; ++i) sum ^= gf_mul(a.At(r, i), b.At(i, c));
      out.cells[static_cast<size_t>(r) * b.cols + c] = sum;
    }
  }
  return out;
}

core::Result<Matrix> EncodingMatrix(int k, int m) {
  if (k <= 0 || m < 0) return ErasureFail(ErasureReason::kInvalidPolicy);
  if (k + m > kMaxShards) {
    return ErasureFail(ErasureReason::kTooManyShards,
                       {std::to_string(kMaxShards), std::to_string(k + m)});
  }
  Matrix vandermonde{k + m, k, std::vector<uint8_t>(static_cast<size_t>(k + m) * k)};
  for (int r = 0; r < k + m; ++r) {
    for (int c = 0; c < k; ++c) {
      vandermonde.cells[static_cast<size_t>(r) * k + c] = Power(static_cast<uint8_t>(r), c);
    }
  }
  Matrix top{k, k, {vandermonde.cells.begin(), vandermonde.cells.begin() + k * k}};
  std::optional<Matrix> inverse = Invert(top);
  if (!inverse) return ErasureFail(ErasureReason::kTopNotInvertible);
  // The top rows become the square times its own inverse, the identity. For k = 2, m = 1 the
  // square (1, 0), (1, 1) is its own inverse, and the last row (1, 2) becomes (3, 2).
  return Multiply(vandermonde, *inverse);
}

}  // namespace zelk::erasure
