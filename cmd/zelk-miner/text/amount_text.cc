#include "cmd/zelk-miner/text/amount_text.h"

#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

// The number of decimal digits that can hold a value below 2^256.
constexpr size_t kMaxAmountDigits = 78;

std::string GroupThousands(const std::string& digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

std::optional<core::BigInt> ParseWeiString(std::string_view text) {
  text = core::TrimSpace(text);
  if (text.empty()) return core::BigInt(0);
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros do not count towards the width; the bound keeps the conversion linear.
  // Leading zeros go before the conversion too, which would read them as an octal prefix.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return core::BigInt(0);
  digits.remove_prefix(first);
  if (digits.size() > kMaxAmountDigits) return std::nullopt;
  core::BigInt value{std::string(digits)};
  if (core::BitLen(value) > kAmountBits) return std::nullopt;
  if (text.front() == '-') value = -value;
  return value;
}

std::string FormatOST(const core::BigInt& wei) {
  static const core::BigInt kWeiPerOST("1000000000000000000");
  const core::BigInt magnitude = wei < 0 ? core::BigInt(-wei) : wei;
  const core::BigInt whole = magnitude / kWeiPerOST;
  const core::BigInt rest = magnitude % kWeiPerOST;
  std::string out = wei < 0 ? "-" : "";
  out += GroupThousands(core::ToDecimal(whole));
  if (rest > 0) {
    std::string frac = core::ToDecimal(rest);
    frac.insert(0, 18 - frac.size(), '0');
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  out += " OST";
  return out;
}

std::string FormatWeiString(std::string_view text) {
  if (auto v = ParseWeiString(text)) return FormatOST(*v);
  return std::string(core::TrimSpace(text)) + " wei (unparsable)";
}

}  // namespace zelk::miner
