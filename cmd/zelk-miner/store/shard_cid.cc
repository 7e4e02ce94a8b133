/*
 * Parses a CID and returns the digest inside it as hex, after making sure that the digest is a
 * SHA-256 one.
 */
#include "cmd/zelk-miner/store/shard_cid.h"

#include "platform/core/hex.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/multihash.h"

namespace zelk::miner {

core::Result<std::string> HashFromCID(std::string_view cid) {
  auto parsed = encoding::Cid::Parse(cid);
  if (!parsed) return core::Fail(core::Error::Wrap("invalid shard cid", parsed.error()));
  // A digest of another hash function could never match the SHA-256 of the shard's bytes, so it is
  // refused here with its code.
  if (parsed->hash().code() != encoding::kMultihashSha2_256) {
    return core::Fail("shard cid must be sha2-256, got code " +
                      std::to_string(parsed->hash().code()));
  }
  return core::HexEncode(parsed->hash().digest());
}

}  // namespace zelk::miner
