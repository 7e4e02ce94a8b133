/*
 * Turns an account address given as hexadecimal or bech32 text into one canonical bech32 form.
 * Both public functions use the same digit check, which decides whether a text counts as
 * hexadecimal; what fails it goes to the bech32 parser in the normalizer and is an error in the
 * legacy conversion.
 */
#include "x/storage/keeper/money/economics/tokenomics_address.h"

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"

namespace zelk::storage::keeper {

namespace {

// The 40 digits of a hexadecimal account address, or an empty view.
std::string_view HexDigits(std::string_view text) {
  // The length test comes first, so the two prefix characters exist when they are read. Only the
  // local view is shortened, and callers still quote the full text in their errors.
  if (text.size() == 42 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.size() != 40) return {};
  for (char c : text) {
    if (core::HexDigitValue(c) < 0) return {};
  }
  return text;
}

}  // namespace

core::Result<std::string> LegacyAddressToBech32(std::string_view text) {
  std::string_view digits = HexDigits(text);
  if (digits.empty()) return core::Fail("invalid hex address " + core::Quote(text));
  auto bytes = core::HexDecode(digits);
  if (!bytes || bytes->size() != encoding::kAccountAddressLength) {
    return core::Fail("invalid hex address " + core::Quote(text));
  }
  encoding::AccountAddress address{};
  std::copy(bytes->begin(), bytes->end(), address.begin());
  return encoding::AccountAddressToBech32(address);
}

core::Result<std::string> normalizeTokenomicsAddress(std::string_view text) {
  if (text.empty()) return core::Fail("empty address");
  if (!HexDigits(text).empty()) return LegacyAddressToBech32(text);
  auto address = encoding::AccountAddressFromBech32(text);
  if (!address) {
    return core::Fail(core::Error::WrapText(
        "invalid address " + core::Quote(text) + ": " + address.error().Text(), address.error()));
  }
  // Encoding the parsed bytes again, instead of returning the input, is what makes differently
  // cased spellings come out equal.
  return encoding::AccountAddressToBech32(*address);
}

}  // namespace zelk::storage::keeper
