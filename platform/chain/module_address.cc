#include "platform/chain/module_address.h"

#include <algorithm>

#include "platform/eth/hash.h"

namespace zelk::chain {

encoding::AccountAddress ModuleAddress(std::string_view module_name) {
  const eth::Hash32 digest = eth::Sha256(
      core::ByteView(reinterpret_cast<const uint8_t*>(module_name.data()), module_name.size()));
  encoding::AccountAddress out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

std::string ModuleAddressBech32(std::string_view module_name) {
  return encoding::AccountAddressToBech32(ModuleAddress(module_name));
}

}  // namespace zelk::chain
