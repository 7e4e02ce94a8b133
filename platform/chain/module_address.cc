/*
 * Hashes a module's name and keeps the leading digest bytes that fit an account address; the text
 * form is built from the byte form, so the two cannot disagree.
 */
#include "platform/chain/module_address.h"

#include <algorithm>

#include "platform/core/sha256.h"

namespace zelk::chain {

encoding::AccountAddress ModuleAddress(std::string_view module_name) {
  const core::Sha256Digest digest = core::Sha256(
      core::ByteView(reinterpret_cast<const uint8_t*>(module_name.data()), module_name.size()));
  encoding::AccountAddress out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

std::string ModuleAddressBech32(std::string_view module_name) {
  return encoding::AccountAddressToBech32(ModuleAddress(module_name));
}

}  // namespace zelk::chain
