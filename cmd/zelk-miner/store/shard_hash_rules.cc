/*
 * Decides what a shard is called from its bytes, and whether a name claimed for it is right. Both
 * ways of checking a claim end in one comparison; they differ in whether the digests are computed
 * here or were computed before by ShardHasher. Leaf digests feed the Merkle root that names the
 * shard, while the SHA-256 of all bytes feeds the raw CID, by way of the loose hex decoder.
 * Nothing is kept between calls.
 */
#include "cmd/zelk-miner/store/shard_hash_rules.h"

#include <algorithm>

#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/strconv.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/multihash.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::miner {

namespace {

// `whole` gives the SHA-256 of the whole shard, wanted only to explain a mismatch.
template <typename WholeDigest>
core::Result<ResolvedShardHash> Resolve(std::string_view claimed, const std::string& computed,
                                        WholeDigest whole) {
  std::string claim = LowerAscii(claimed);
  // The claim is lower-cased before this test, so "0X" is dropped as well, but only one prefix
  // goes.
  if (claim.starts_with("0x")) claim.erase(0, 2);
  if (claim.empty() || claim == computed) return ResolvedShardHash{computed, kShardLeafSize};
  // Asked only once the root has failed to match, so a correct claim does not pay for a second
  // pass over the shard's bytes.
  if (claim == whole()) {
    return core::Fail("shard_hash must be the Merkle root of the shard's 4096-byte leaves (" +
                      computed + "), not sha256 of the whole shard");
  }
  return core::Fail("shard hash mismatch: got " + claim + ", want the 4096-byte-leaf Merkle root " +
                    computed);
}

}  // namespace

core::Result<ResolvedShardHash> ResolveShardHash(std::string_view claimed, core::ByteView shard) {
  return Resolve(claimed, ServedSectorRoot(shard, kShardLeafSize),
                 [&] { return ServedShardDigest(shard); });
}

core::Result<ResolvedShardHash> ResolveShardHash(std::string_view claimed,
                                                 const ShardDigests& digests) {
  return Resolve(claimed, digests.root_hex, [&] { return digests.sha256_hex; });
}

std::vector<storage::Hash> ServedLeafHashes(core::ByteView data, int64_t leaf_size) {
  std::vector<storage::Hash> leaves;
  if (leaf_size <= 0) return leaves;
  if (data.empty()) {
    leaves.push_back(core::Sha256({}));
    return leaves;
  }
  const size_t step = static_cast<size_t>(leaf_size);
  // The count is rounded up: 10000 bytes at 4096 give 14095 / 4096 = 3 leaves, the last covering
  // the remaining 1808 bytes. That short leaf is hashed at its own length, without padding.
  leaves.reserve((data.size() + step - 1) / step);
  for (size_t at = 0; at < data.size(); at += step) {
    leaves.push_back(core::Sha256(data.subspan(at, std::min(step, data.size() - at))));
  }
  return leaves;
}

std::string ServedSectorRoot(core::ByteView data, int64_t leaf_size) {
  const auto leaves = ServedLeafHashes(data, leaf_size);
  // Happens only for a leaf size of 0 or less, since empty data still yields one leaf.
  if (leaves.empty()) return "";
  return core::HexEncode(storage::MerkleRoot(leaves));
}

std::string ServedShardDigest(core::ByteView data) {
  return core::HexEncode(core::Sha256(data));
}

std::string RawCIDForHash(std::string_view hex_digest) {
  auto bytes = HexDecodeLoose(hex_digest);
  // Bad hex and a digest the multihash refuses both end as "", so a caller cannot tell them apart.
  if (!bytes) return "";
  auto mh = encoding::Multihash::FromDigest(encoding::kMultihashSha2_256, *bytes);
  if (!mh) return "";
  return encoding::Cid::V1(encoding::kCodecRaw, std::move(*mh)).ToString();
}

std::string RawCIDForBytes(core::ByteView data) { return RawCIDForHash(ServedShardDigest(data)); }

core::Result<uint8_t> HexVal(char c) {
  const int v = core::HexDigitValue(c);
  if (v < 0) return core::Fail("invalid hex digit '" + std::string(1, c) + "'");
  return static_cast<uint8_t>(v);
}

core::Result<core::Bytes> HexDecodeLoose(std::string_view text) {
  std::string_view s = core::TrimSpace(text);
  // The text is not lower-cased here, so "0X12" keeps its X and fails in HexVal.
  if (s.starts_with("0x")) s.remove_prefix(2);
  std::string digits(s);
  // The zero goes in front to keep the value: "abc" reads as 0a bc, not ab c0. Empty text is no
  // error and decodes to no bytes.
  if (digits.size() % 2 == 1) digits.insert(digits.begin(), '0');
  core::Bytes out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    auto hi = HexVal(digits[i]);
    if (!hi) return core::Fail(hi.error());
    auto lo = HexVal(digits[i + 1]);
    if (!lo) return core::Fail(lo.error());
    out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
  }
  return out;
}

}  // namespace zelk::miner
