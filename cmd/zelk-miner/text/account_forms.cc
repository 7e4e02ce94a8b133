/*
 * Brings account texts to one form and compares them with the miner's own address; the lowered
 * copy serves only the prefix test, so the conversion gets the text in its own case.
 */
#include "cmd/zelk-miner/text/account_forms.h"

#include "cmd/zelk-miner/text/lower_text.h"
#include "config/address_conversion.h"
#include "platform/core/strconv.h"

namespace zelk::miner {

std::string CanonicalAccount(std::string_view account) {
  const std::string_view t = core::TrimSpace(account);
  if (LowerAscii(t).starts_with("0x")) {
    if (auto b = config::LegacyAddressToBech32(t)) return *b;
  }
  return std::string(t);
}

bool SameMinerAddress(std::string_view candidate, std::string_view own_bech32,
                      std::string_view own_hex) {
  const std::string_view c = core::TrimSpace(candidate);
  if (c.empty()) return false;
  auto same = [&](std::string_view x) {
    return core::EqualFoldASCII(x, own_bech32) || core::EqualFoldASCII(x, own_hex);
  };
  // A hex candidate that misses the direct test can still match through its bech32 form.
  return same(c) || same(CanonicalAccount(c));
}

}  // namespace zelk::miner
