/*
 * Checks shard bytes against the identifiers they were asked for by. ShardCommitment computes the
 * storage hash, CidMultihash takes the multihash out of a CID, and VerifyShard compares the bytes
 * with whichever of the two is given, the hash first. HashFromCID works from the CID alone,
 * without the content.
 */
#include "p2pnet/shard_verify.h"

#include <algorithm>
#include <cctype>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/cid.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::p2pnet {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

core::Result<encoding::Multihash> CidMultihash(std::string_view text) {
  auto cid = encoding::Cid::Parse(text);
  if (!cid) return core::Fail(core::Error::Wrap("invalid shard cid", cid.error()));
  // The multihash was decoded with the CID; decoding its bytes again names its own errors.
  auto mh = encoding::Multihash::Decode(cid->hash().bytes());
  if (!mh) return core::Fail(core::Error::Wrap("invalid shard cid multihash", mh.error()));
  return *mh;
}

}  // namespace

std::string ShardCommitment(core::ByteView data, uint32_t leaf_size) {
  if (leaf_size == storage::kShardHashLeafSize) return core::HexEncode(storage::ShardHash(data));
  // A failure here comes back as empty text, not as an error, so a caller passing its own leaf
  // size must check for it.
  auto root = storage::SectorCommitment(data, leaf_size);
  return root ? core::HexEncode(*root) : std::string();
}

// With neither value given nothing is compared and the result is success; ShardServer refuses such
// a request before it gets here.
core::Status VerifyShard(std::string_view hash, std::string_view cid, core::ByteView data) {
  if (!hash.empty()) {
    std::string_view digits = hash;
    if (digits.starts_with("0x")) digits.remove_prefix(2);
    const std::string want = Lower(digits);
    const std::string got = ShardCommitment(data);
    if (got != want) return core::Fail("shard hash mismatch: got " + got + " want " + want);
  }
  if (cid.empty()) return {};
  ASSIGN_OR_RETURN(auto mh, CidMultihash(cid));
  const auto sum = core::Sha256(data);
  const auto digest = mh.digest();
  // The sizes are compared first so that std::equal cannot read past the end of sum.
  if (digest.size() != sum.size() || !std::equal(digest.begin(), digest.end(), sum.begin())) {
    return core::Fail("shard cid does not match content");
  }
  return {};
}

core::Result<std::string> HashFromCID(std::string_view cid) {
  ASSIGN_OR_RETURN(auto mh, CidMultihash(cid));
  // Other codes are refused whatever their digest's length, since the hex text alone would not
  // show which function made it.
  if (mh.code() != encoding::kMultihashSha2_256) {
    return core::Fail("shard cid must be sha2-256, got code " + std::to_string(mh.code()));
  }
  return core::HexEncode(mh.digest());
}

}  // namespace zelk::p2pnet
