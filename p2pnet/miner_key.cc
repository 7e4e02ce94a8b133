/*
 * Turns a miner's address into its DHT key by normalising the text and hashing it behind a fixed
 * prefix.
 */
#include "p2pnet/miner_key.h"

#include <cctype>
#include <string>

namespace zelk::p2pnet {

encoding::Cid MinerKey(std::string_view miner_address) {
  // std::isspace and std::tolower are undefined for negative values other than EOF, hence the
  // casts to unsigned char.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!miner_address.empty() && is_space(miner_address.front())) miner_address.remove_prefix(1);
  while (!miner_address.empty() && is_space(miner_address.back())) miner_address.remove_suffix(1);
  std::string text(kMinerKeyPrefix);
  for (char c : miner_address) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return encoding::Cid::RawOf(core::Bytes(text.begin(), text.end()));
}

}  // namespace zelk::p2pnet
