/*
 * Hashes a commitment and an address together as one text.
 */
#include "x/storage/types/rules/miner_seal.h"

#include <string_view>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

Hash MinerSeal(const Hash& sector_commitment, const Address& miner) {
  // 64 hex digits, a colon and 40 hex digits make 105 bytes.
  char text[105];
  char* at = core::HexWrite(sector_commitment, text);
  *at++ = ':';
  core::HexWrite(miner, at);
  return core::Sha256(core::AsBytes(std::string_view(text, sizeof(text))));
}

}  // namespace zelk::storage
