/*
 * Checks the matrix layer beneath the code: the encoding matrix against fixed cells and against
 * the reference construction, its limits on k and m, and inversion by multiplying back to the
 * identity. The reference field shares no arithmetic with the library, so an error in one does not
 * hide in the other.
 */
#include "erasure/matrix.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "erasure/errors.h"
#include "erasure/tests/gf_reference.h"

namespace zelk::erasure {
namespace {

TEST(EncodingMatrixTest, FourPlusTwoIsIdentityOverTheFixedParityRows) {
  auto matrix = EncodingMatrix(4, 2);
  ASSERT_TRUE(matrix.has_value()) << matrix.error().Text();
  ASSERT_EQ(matrix->rows, 6);
  ASSERT_EQ(matrix->cols, 4);
  // Cells are stored row by row. Each parity row XORs to 1, as 27 ^ 28 ^ 18 ^ 20 = 7 ^ 6 = 1,
  // because the Vandermonde matrix's first column is all ones.
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  0, 0, 0, 1,
      27, 28, 18, 20,
      28, 27, 20, 18,
  };
  EXPECT_EQ(matrix->cells, expected);
}

TEST(EncodingMatrixTest, EqualsTheStepByStepConstructionForOtherShapes) {
  const testing::ReferenceField field;
  // Runs from a code without parity (1+0) to the full 256 shards (200+56).
  for (auto [k, m] : {std::pair{1, 0}, {1, 1}, {2, 1}, {3, 3}, {10, 4}, {17, 3}, {200, 56}}) {
    SCOPED_TRACE(std::to_string(k) + "+" + std::to_string(m));
    auto matrix = EncodingMatrix(k, m);
    ASSERT_TRUE(matrix.has_value()) << matrix.error().Text();
    const auto want = field.Generator(k, m);
    for (int r = 0; r < k + m; ++r) {
      for (int c = 0; c < k; ++c) ASSERT_EQ(matrix->At(r, c), want[r][c]) << r << "," << c;
    }
  }
}

TEST(EncodingMatrixTest, RefusesShapesOutsideTheCode) {
  struct Case {
    int k, m;
    std::string text;
  };
  for (const Case& c : {Case{0, 2, "invalid erasure policy"}, Case{-1, 2, "invalid erasure policy"},
                        Case{4, -1, "invalid erasure policy"},
                        Case{250, 7, "at most 256 shards in all, got 257"}}) {
    SCOPED_TRACE(c.text);
    auto matrix = EncodingMatrix(c.k, c.m);
    ASSERT_FALSE(matrix.has_value());
    EXPECT_EQ(matrix.error().Text(), c.text);
  }
  // 250 + 6 = 256 is the largest total allowed; the case above with one more is refused.
  EXPECT_TRUE(EncodingMatrix(250, 6).has_value());
}

TEST(InvertTest, InverseTimesMatrixIsIdentityAndSingularGivesNothing) {
  std::mt19937 rng(7);
  for (int n : {1, 2, 4, 9}) {
    SCOPED_TRACE(n);
    Matrix a{n, n, std::vector<uint8_t>(static_cast<size_t>(n) * n)};
    std::optional<Matrix> inverse;
    // A singular draw yields no inverse and is simply drawn again.
    while (!inverse) {  // random matrices are almost always invertible
      for (uint8_t& cell : a.cells) cell = static_cast<uint8_t>(rng());
      inverse = Invert(a);
    }
    const Matrix product = Multiply(a, *inverse);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) ASSERT_EQ(product.At(r, c), r == c ? 1 : 0);
    }
  }
  // Two equal rows: eliminating one with the other leaves a zero row and no pivot for the second
  // column.
  const Matrix singular{2, 2, {3, 5, 3, 5}};
  EXPECT_FALSE(Invert(singular).has_value());
}

}  // namespace
}  // namespace zelk::erasure
