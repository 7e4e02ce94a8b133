/*
 * Turns the text arguments of token messages into checked values, or into an invalid-request
 * error. Addresses and hex recipients share one strict parser that yields a single normal form, so
 * equal addresses compare equal as text. Amounts pass through an integer parser, a range
 * conversion and a sign check, in that order. Recipients take the hex or the bech32 path and meet
 * again at the zero-address check.
 */
#include "x/agentkey/types/token_args.h"

#include <algorithm>
#include <optional>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

// Gives the normal form, or nothing when the text is not an address. At most one prefix is
// removed, so a second "0x" fails as a wrong length or a bad digit.
std::optional<std::string> TokenHex(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 40) return std::nullopt;
  std::string out = "0x";
  for (char c : text) {
    if (core::HexDigitValue(c) < 0) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Takes only TokenHex's output: without the "0x", its 40 digits decode to exactly the 20 bytes
// that fill the address.
encoding::AccountAddress BytesOfHex(std::string_view normal) {
  encoding::AccountAddress a{};
  auto bytes = core::HexDecode(normal.substr(2));
  // The text was checked to be 40 hex digits.
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimArgBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

core::Result<std::string> NormalizeTokenAddress(std::string_view text) {
  auto normal = TokenHex(text);
  if (!normal) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "invalid token address " + core::Quote(text)));
  }
  return *normal;
}

core::Result<chain::Int> ParseTokenAmount(std::string_view text) {
  // Blanks are trimmed for parsing only; the errors below quote the text as it was given.
  auto value = core::ParseIntegerLiteral(TrimArgBlanks(text), chain::kIntMaxBits);
  if (!value) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "invalid token amount " + core::Quote(text)));
  }
  auto amount = chain::Int::FromBigInt(std::move(*value));
  if (!amount) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "invalid token amount " + core::Quote(text)));
  }
  if (!amount->IsPositive()) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "token amount must be positive"));
  }
  return *amount;
}

core::Result<encoding::AccountAddress> ParseRecipient(std::string_view text) {
  encoding::AccountAddress out{};
  // The order of the two forms does not matter: "cosmos1" contains letters that are not hex
  // digits, so no text fits both.
  if (auto normal = TokenHex(text)) {
    out = BytesOfHex(*normal);
  } else if (text.starts_with("cosmos1")) {
    auto account = encoding::AccountAddressFromBech32(text);
    if (!account) {
      return core::Fail(
          WrapAgentKeyError(kErrInvalidRequest, "invalid recipient: " + account.error().Text()));
    }
    out = *account;
  } else {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "invalid recipient address " + core::Quote(text)));
  }
  // Placed after both branches so that neither form can bring in the zero address.
  if (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "recipient must not be the zero address"));
  }
  return out;
}

}  // namespace zelk::agentkey
