/*
 * Runs big-integer arithmetic on the cpp_int that each BigInt holds in its raw bytes, and converts
 * between such values and text. The operators forward through AsBoost, which relies on a
 * constructor having already built the cpp_int in place. Decimal output takes a fast path for
 * magnitudes of up to two 64-bit limbs, filling a buffer from its end towards its start, and falls
 * back to Boost's str() above that. Reading a literal has two stages: a scan checks the syntax and
 * finds the significant digits, then the value is built from them. The bounded reader puts width
 * checks between the two, so that a long text can be refused without big-integer work.
 */
#include "platform/core/bigint.h"

#include <cmath>
#include <cstdint>
#include <ostream>

#include "platform/core/bigint_boost.h"

namespace zelk::core {

// The storage is a plain byte array, so each constructor must start the cpp_int's lifetime with
// placement new, and the destructor must end it by an explicit call, or limbs that cpp_int put on
// the heap would leak.
BigInt::BigInt() noexcept { new (storage_) BoostInt(); }
BigInt::BigInt(const BigInt& v) { new (storage_) BoostInt(AsBoost(v)); }
BigInt::BigInt(BigInt&& v) noexcept { new (storage_) BoostInt(std::move(AsBoost(v))); }
BigInt::BigInt(const char* text) { new (storage_) BoostInt(text); }
BigInt::BigInt(const std::string& text) { new (storage_) BoostInt(text); }
BigInt::~BigInt() { AsBoost(*this).~BoostInt(); }

// Assignment works on a cpp_int that is already alive; a second placement new here would lose the
// limbs it owns.
BigInt& BigInt::operator=(const BigInt& v) {
  AsBoost(*this) = AsBoost(v);
  return *this;
}

BigInt& BigInt::operator=(BigInt&& v) noexcept {
  AsBoost(*this) = std::move(AsBoost(v));
  return *this;
}

void BigInt::SetSigned(long long v) { AsBoost(*this) = v; }
void BigInt::SetUnsigned(unsigned long long v) { AsBoost(*this) = v; }

std::string BigInt::str() const { return AsBoost(*this).str(); }
int BigInt::sign() const { return AsBoost(*this).sign(); }
bool BigInt::is_zero() const { return AsBoost(*this).is_zero(); }
int BigInt::compare(const BigInt& v) const { return AsBoost(*this).compare(AsBoost(v)); }

// The body needs Boost's type, so it stays out of the header, and the explicit instantiations
// below are what callers link against. A further target type needs its own line there.
template <class T>
T BigInt::convert_to() const {
  return AsBoost(*this).convert_to<T>();
}

template <>
bool BigInt::convert_to<bool>() const {
  return !is_zero();
}

template signed char BigInt::convert_to<signed char>() const;
template unsigned char BigInt::convert_to<unsigned char>() const;
template char BigInt::convert_to<char>() const;
template short BigInt::convert_to<short>() const;
template unsigned short BigInt::convert_to<unsigned short>() const;
template int BigInt::convert_to<int>() const;
template unsigned BigInt::convert_to<unsigned>() const;
template long BigInt::convert_to<long>() const;
template unsigned long BigInt::convert_to<unsigned long>() const;
template long long BigInt::convert_to<long long>() const;
template unsigned long long BigInt::convert_to<unsigned long long>() const;
template float BigInt::convert_to<float>() const;
template double BigInt::convert_to<double>() const;
template long double BigInt::convert_to<long double>() const;

#define ZELK_BIGINT_COMPOUND(op)                  \
  BigInt& BigInt::operator op(const BigInt & v) { \
    AsBoost(*this) op AsBoost(v);                 \
    return *this;                                 \
  }
ZELK_BIGINT_COMPOUND(+=)
ZELK_BIGINT_COMPOUND(-=)
ZELK_BIGINT_COMPOUND(*=)
ZELK_BIGINT_COMPOUND(/=)
ZELK_BIGINT_COMPOUND(%=)
ZELK_BIGINT_COMPOUND(&=)
ZELK_BIGINT_COMPOUND(|=)
ZELK_BIGINT_COMPOUND(^=)
#undef ZELK_BIGINT_COMPOUND

void BigInt::ShiftLeftSigned(long long bits) { AsBoost(*this) <<= bits; }
void BigInt::ShiftLeftUnsigned(unsigned long long bits) { AsBoost(*this) <<= bits; }
// Signed and unsigned counts keep separate entry points so that cpp_int sees the sign as the
// caller gave it: it throws on a negative count, while a large unsigned count must not turn
// negative on the way.
void BigInt::ShiftRightSigned(long long bits) { AsBoost(*this) >>= bits; }
void BigInt::ShiftRightUnsigned(unsigned long long bits) { AsBoost(*this) >>= bits; }

BigInt& BigInt::operator++() {
  ++AsBoost(*this);
  return *this;
}

BigInt& BigInt::operator--() {
  --AsBoost(*this);
  return *this;
}

BigInt BigInt::operator++(int) {
  BigInt before = *this;
  ++AsBoost(*this);
  return before;
}

BigInt BigInt::operator--(int) {
  BigInt before = *this;
  --AsBoost(*this);
  return before;
}

// Flips the sign of a copy in place; cpp_int has no negative zero, so negating 0 gives 0.
BigInt operator-(const BigInt& a) {
  BigInt r(a);
  AsBoost(r).backend().negate();
  return r;
}

BigInt abs(const BigInt& a) { return FromBoost(boost::multiprecision::abs(AsBoost(a))); }

std::ostream& operator<<(std::ostream& os, const BigInt& v) { return os << AsBoost(v); }

namespace {

static_assert(sizeof(boost::multiprecision::limb_type) == 8, "BitLen reads 64-bit limbs");

using u128 = unsigned __int128;

// 10^19 is the largest power of ten that fits in 64 bits, hence the 19-digit chunks used for
// 128-bit values.
constexpr uint64_t kTen19 = 10000000000000000000ull;

constexpr uint64_t kPowersOfTen[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       kTen19};

// For 999 and 1000 the bit length is 10 and t is 3; comparing with 10^3 then gives 3 and 4 digits.
// At 64 bits t is 19, the table's last index. The early return also gives zero its one digit.
size_t DigitCount(uint64_t v) {
  if (v < 10) return 1;
  // log10 from the bit length (1233/4096 ~ log10(2)), corrected by one comparison.
  const int bits = 64 - __builtin_clzll(v | 1);
  const int t = (bits * 1233) >> 12;
  return static_cast<size_t>(t + (v >= kPowersOfTen[t] ? 1 : 0));
}

// Here v is at least 2^64, above 10^19, so the quotient is never zero and exactly 19 digits were
// cut off. The quotient may itself exceed 64 bits, in which case this overload runs once more. For
// 2^64 the quotient is 1, giving 20 digits.
size_t DigitCount(u128 v) {
  if (v >> 64 == 0) return DigitCount(static_cast<uint64_t>(v));
  const u128 high = v / kTen19;
  return DigitCount(high) + 19;
}

// The two digits of n, from 00 to 99, start at index 2n, so one division by 100 yields two
// characters.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes exactly eight digits of v < 10^8, zero-padded, in 32-bit arithmetic.
char* Write8DigitsBackward(uint32_t v, char* end) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  return end;
}

// Writes no leading zeros, and a single "0" for zero. For 1234 the loop writes "34", and the
// remaining 12 goes out as a pair.
char* WriteU32Backward(uint32_t v, char* end) {
  while (v >= 100) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (v >= 10) {
    *--end = kPairs[v * 2 + 1];
    *--end = kPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// Each full chunk must keep its zeros, as more digits stand in front of it. After the loop v is
// below 10^8, so the cast loses nothing, and it is at least 1 if the loop ran, so no stray zero
// leads the text.
char* WriteU64Backward(uint64_t v, char* end) {
  while (v >= 100000000) {
    end = Write8DigitsBackward(static_cast<uint32_t>(v % 100000000), end);
    v /= 100000000;
  }
  return WriteU32Backward(static_cast<uint32_t>(v), end);
}

char* WriteU128Backward(u128 v, char* end) {
  while (v >> 64 != 0) {
    // The low 19 digits, zero-padded, then the rest.
    uint64_t low = static_cast<uint64_t>(v % kTen19);
    v /= kTen19;
    // WriteU64Backward drops leading zeros, so the gap down to this mark is filled by hand. For 2
    // * 10^19 the low part is 0: one "0" is written, 18 more are added, and then comes the "2".
    char* stop = end - 19;
    end = WriteU64Backward(low, end);
    while (end > stop) *--end = '0';
  }
  return WriteU64Backward(static_cast<uint64_t>(v), end);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base in use, so the scanner's single test against the base also rejects characters
  // that are no digit at all.
  return 99;
}

// Fits the magnitude in 128 bits; gives false for larger values.
bool SmallMagnitude(const BigInt& v, u128& out) {
  if (v.is_zero()) {
    out = 0;
    return true;
  }
  // Limbs come least significant first. The sign is not part of the result; callers take it from
  // v.
  const auto& backend = AsBoost(v).backend();
  if (backend.size() > 2) return false;
  out = static_cast<uint64_t>(backend.limbs()[0]);
  if (backend.size() == 2)
    out |= static_cast<u128>(static_cast<uint64_t>(backend.limbs()[1])) << 64;
  return true;
}

}  // namespace

size_t BitLen(const BigInt& v) {
  if (v.is_zero()) return 0;
  // cpp_int keeps sign and magnitude apart: the magnitude's top limb gives the length.
  const auto& backend = AsBoost(v).backend();
  // The top limb of a non-zero cpp_int is not zero, which __builtin_clzll requires; zero has
  // returned above. For 2^64 there are two limbs and the top one is 1, giving 64 + 1 = 65.
  const size_t limbs = backend.size();
  const auto top = static_cast<uint64_t>(backend.limbs()[limbs - 1]);
  return (limbs - 1) * 64 + (64 - static_cast<size_t>(__builtin_clzll(top)));
}

std::string ToDecimal(const BigInt& v) {
  // The length must match exactly, since the writer fills from the end and its returned start is
  // not looked at here.
  std::string out(DecimalLen(v), '\0');
  WriteDecimalBackward(v, out.data() + out.size());
  return out;
}

size_t DecimalLen(const BigInt& v) {
  u128 m;
  // Must stay in step with WriteDecimalBackward, which callers give a buffer of this size: both
  // choose the path by SmallMagnitude and count the "-".
  if (SmallMagnitude(v, m)) return DigitCount(m) + (v.sign() < 0 ? 1 : 0);
  return v.str().size();
}

char* WriteDecimalBackward(const BigInt& v, char* end) {
  u128 m;
  if (SmallMagnitude(v, m)) {
    char* p = WriteU128Backward(m, end);
    if (v.sign() < 0) *--p = '-';
    return p;
  }
  const std::string s = v.str();
  char* p = end - s.size();
  s.copy(p, s.size());
  return p;
}

namespace {

// A text checked to be an integer literal, before its value is built.
struct Literal {
  bool negative = false;
  int base = 10;
  // From the first digit that is not 0 to the end, underscores included; empty for zero.
  std::string_view significant;
  // Counts digits only, without underscores or leading zeros: "0x00_1f" gives significant "1f" and
  // a count of 2.
  size_t significant_digits = 0;
};

std::optional<Literal> ScanLiteral(std::string_view text) {
  Literal lit;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    lit.negative = text[i] == '-';
    ++i;
  }
  size_t digits = 0;
  // prev: 's' at the start, 'p' after a base prefix, 'd' after a digit, '_' after an
  // underscore. An underscore may follow a prefix or a digit.
  char prev = 's';
  // Needs a character after the 0, so a lone "0" stays decimal and is read by the loop below.
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'b':
      case 'B':
        lit.base = 2;
        i += 2;
        break;
      case 'o':
      case 'O':
        lit.base = 8;
        i += 2;
        break;
      case 'x':
      case 'X':
        lit.base = 16;
        i += 2;
        break;
      default:
        // A leading 0 followed by more makes the text octal; the 0 is a digit.
        lit.base = 8;
        i += 1;
        digits = 1;
        break;
    }
    // Set for plain octal too, so "0_17" is accepted as "0x_17" is, while "_17" is refused because
    // prev is still 's'.
    prev = 'p';
  }
  // The text's size stands for "no non-zero digit yet"; if it stays so, substr below gives an
  // empty view, which marks zero.
  size_t first_significant = text.size();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (prev != 'd' && prev != 'p') return std::nullopt;
      prev = '_';
      continue;
    }
    const int d = DigitValue(c);
    if (d >= lit.base) return std::nullopt;
    if (d != 0 && first_significant == text.size()) first_significant = i;
    if (first_significant != text.size()) ++lit.significant_digits;
    ++digits;
    prev = 'd';
  }
  // Refuses an empty text, a lone sign, a bare prefix such as "0x" and a trailing underscore.
  if (digits == 0 || prev != 'd') return std::nullopt;
  lit.significant = text.substr(first_significant);
  return lit;
}

// The magnitude of a scanned literal.
BigInt BuildMagnitude(const Literal& lit) {
  BoostInt value = 0;
  // Digits gather in a machine word, so that the big value is multiplied once per 15 digits. Even
  // 16^15 is 2^60, so the word cannot overflow. With 17 decimal digits, the first flush takes 15
  // and the last one multiplies by 100 and adds the remaining two.
  uint64_t small = 0;
  int small_digits = 0;
  auto flush = [&] {
    if (small_digits == 0) return;
    BoostInt scale = 1;
    for (int k = 0; k < small_digits; ++k) scale *= lit.base;
    value = value * scale + small;
    small = 0;
    small_digits = 0;
  };
  for (char c : lit.significant) {
    if (c == '_') continue;
    small = small * lit.base + DigitValue(c);
    if (++small_digits == 15) flush();
  }
  flush();
  return FromBoost(std::move(value));
}

// Bits per digit of a power-of-two base.
int DigitBits(int base) { return base == 2 ? 1 : base == 8 ? 3 : 4; }

// The magnitude's bit length in a power-of-two base: exact, from the digits.
size_t PowerOfTwoBitLen(const Literal& lit) {
  // Needs a non-zero literal: the first significant character is then a non-zero digit, so
  // __builtin_clz is defined. For "0x1ff" the leading 1 has one bit and two digits follow, giving
  // 2 * 4 + 1 = 9.
  const int leading = DigitValue(lit.significant[0]);
  const size_t leading_bits =
      static_cast<size_t>(32 - __builtin_clz(static_cast<unsigned>(leading)));
  return (lit.significant_digits - 1) * static_cast<size_t>(DigitBits(lit.base)) + leading_bits;
}

// A decimal magnitude's bit length from its digit count and leading 19 digits: floor(log2 v) + 1
// in 64-bit-mantissa arithmetic, off only for a value within about one part in 10^10 of a
// power of two.
size_t EstimatedDecimalBitLen(const Literal& lit) {
  constexpr long double kLog2Of10 = 3.321928094887362347870319429489390175864831393L;
  uint64_t leading = 0;
  size_t taken = 0;
  for (char c : lit.significant) {
    if (c == '_') continue;
    // Nineteen digits always fit in 64 bits; a twentieth might not.
    if (taken == 19) break;
    leading = leading * 10 + static_cast<uint64_t>(c - '0');
    ++taken;
  }
  // Each digit not taken multiplies the value by ten, adding log2(10). For 10^1000 the sum is
  // about 3321.93, so the result is 3322.
  const long double log2 = std::log2(static_cast<long double>(leading)) +
                           static_cast<long double>(lit.significant_digits - taken) * kLog2Of10;
  return static_cast<size_t>(std::floor(log2)) + 1;
}

BigInt WithSign(const Literal& lit, BigInt magnitude) {
  if (lit.negative) magnitude = -magnitude;
  return magnitude;
}

}  // namespace

std::optional<BigInt> ParseIntegerLiteral(std::string_view text) {
  std::optional<Literal> lit = ScanLiteral(text);
  if (!lit) return std::nullopt;
  return WithSign(*lit, BuildMagnitude(*lit));
}

std::expected<BigInt, LiteralRefusal> ParseIntegerLiteral(std::string_view text, size_t max_bits) {
  std::optional<Literal> lit = ScanLiteral(text);
  if (!lit) return std::unexpected(LiteralRefusal{});
  // Zero fits any limit, even 0, and must leave here because PowerOfTwoBitLen reads the first
  // significant digit.
  if (lit->significant_digits == 0) return BigInt(0);
  if (lit->base != 10) {
    const size_t bits = PowerOfTwoBitLen(*lit);
    if (bits > max_bits) return std::unexpected(LiteralRefusal{.too_wide = true, .bits = bits});
  } else if (lit->significant_digits > kExactBitLenDigits) {
    // The estimate is off by at most one, so beyond max_bits + 1 the text is surely too wide.
    const size_t bits = EstimatedDecimalBitLen(*lit);
    // An estimate of exactly max_bits + 1 may be one too high, so such a text goes on to the exact
    // check. With a limit of 256, a 2000-digit decimal is estimated at over 6600 bits and refused
    // here.
    if (bits > max_bits + 1) {
      return std::unexpected(LiteralRefusal{.too_wide = true, .bits = bits});
    }
  }
  BigInt magnitude = BuildMagnitude(*lit);
  // Decides for decimals that skipped the estimate or passed it, so the length reported from here
  // is exact.
  const size_t bits = BitLen(magnitude);
  if (bits > max_bits) return std::unexpected(LiteralRefusal{.too_wide = true, .bits = bits});
  return WithSign(*lit, std::move(magnitude));
}

}  // namespace zelk::core
