/*
 * Answers one storage challenge from the stored shard. BuildProof copies out the challenged
 * leaves, hashes the shard into a tree, and fills two records: ch, the challenge as read from the
 * gateway's view, and p, the answer to it. The storage rules then check p against ch, and only an
 * accepted proof becomes a message. Geometry and index checks come before the costly hashing,
 * while the hex fields are read after it. Error kinds let the proving loop tell store failures
 * from other refusals.
 */
#include "cmd/zelk-miner/duties/prove/proof_builder.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/zelk-miner/duties/proofs/leaf_proof.h"
#include "cmd/zelk-miner/duties/prove/shard_leaves.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/challenge.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/proof_payload.h"
#include "x/storage/types/rules/storage_proof.h"

namespace zelk::miner {
namespace {

// The kind is what Prover::NoteBuildFailure tests to count a proof failure, so opening, payload
// reading and tree hashing all report through here.
core::Error NotStored(const std::string& shard_hash, const core::Error& cause) {
  return core::Error::WrapTextOfKind(kShardNotReadable,
                                     "shard " + shard_hash + " not stored: " + cause.Text(), cause);
}

// The name in `what` goes in front of the error, so that a failure tells which of the challenge's
// many hex texts did not read.
core::Result<storage::Hash> HashField(std::string_view text, std::string_view what) {
  auto h = Hash32FromHex(text);
  if (!h) return core::Fail(core::Error::Wrap(what, h.error()));
  return *h;
}

// The challenged intent, as the gateway's bare 64 hex digits or in the chain views' "intent_"
// form: the store finds the shard under either, and the proof must not fail on the prefix.
core::Result<storage::Hash> IntentField(std::string_view text) {
  // Trimming comes first, as a leading space would hide the prefix from starts_with.
  std::string_view id = core::TrimSpace(text);
  if (id.starts_with("intent_")) id.remove_prefix(std::string_view("intent_").size());
  return HashField(id, "intent id");
}

// Hex of any even length after one leading "0x"; no text gives no bytes.
core::Result<core::Bytes> PublicKeyBytes(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return core::Fail(core::Error::Wrap("miner public key", bytes.error()));
  return std::move(*bytes);
}

// The challenged leaves: the listed indices, else the single leaf index, each read as an
// unsigned 32-bit value.
std::vector<uint32_t> ChallengedIndices(const storage::ChallengeView& c) {
  // A negative index is not refused here: -1 becomes 4294967295, which CheckLeafIndex then finds
  // out of range, as CheckGeometry has bounded the leaf count far below that.
  std::vector<uint32_t> out;
  if (c.LeafIndices.empty()) {
    out.push_back(static_cast<uint32_t>(c.LeafIndex));
    return out;
  }
  out.reserve(c.LeafIndices.size());
  for (int32_t i : c.LeafIndices) out.push_back(static_cast<uint32_t>(i));
  return out;
}

// The geometry checks, before any hashing.
core::Status CheckGeometry(const storage::ChallengeView& c, uint64_t shard_bytes) {
  const int64_t leaf_size = c.LeafSize;
  if (leaf_size < 1) return core::Fail("challenge names no leaf size");
  if (leaf_size < kMinChallengeLeafSize || leaf_size > kMaxChallengeLeafSize) {
    return core::Fail("challenge leaf size " + std::to_string(leaf_size) +
                      " is outside the accepted range [" + std::to_string(kMinChallengeLeafSize) +
                      ", " + std::to_string(kMaxChallengeLeafSize) + "]");
  }
  // The division rounds down, so a short last leaf is not counted. At leaf size 1024, a shard of 1
  // GiB gives 1048576 and passes; 1024 bytes more give 1048577 and are refused.
  const uint64_t whole_leaves = shard_bytes / static_cast<uint64_t>(leaf_size);
  if (whole_leaves > static_cast<uint64_t>(kMaxChallengeLeafCount)) {
    return core::Fail("challenge would hash " + std::to_string(whole_leaves) + " leaves (limit " +
                      std::to_string(kMaxChallengeLeafCount) + "): leaf size " +
                      std::to_string(leaf_size) + " is too small for this shard");
  }
  if (c.LeafIndices.size() > kMaxChallengeLeafIndices) {
    return core::Fail("challenge carries " + std::to_string(c.LeafIndices.size()) +
                      " leaf indices (limit " + std::to_string(kMaxChallengeLeafIndices) + ")");
  }
  return {};
}

// The payload of leaf `index`: from index × leaf size, as many bytes as the challenge's shard
// size leaves for it (none past its end), which the stored bytes must hold.
core::Result<core::Bytes> LeafPayload(const OpenShard& shard, int64_t leaf_size, int64_t index,
                                      int64_t shard_size, const std::string& shard_hash) {
  // The caller has checked index against the stored size's leaf count, which keeps this product
  // within the file's size. For leaf size 1024, index 2 and a challenge size of 2500, start is
  // 2048 and length 452. Had the challenge said 3000 over the same 2500 stored bytes, length would
  // be 952 and the range would end at 3000, past the file.
  const int64_t start = index * leaf_size;
  const int64_t length = start >= shard_size ? 0 : std::min(leaf_size, shard_size - start);
  if (start + length > static_cast<int64_t>(shard.size)) {
    return core::Fail("leaf range out of shard bounds");
  }
  core::Bytes out(static_cast<size_t>(length));
  auto got = shard.file.ReadInto(static_cast<uint64_t>(start), out);
  if (!got) return core::Fail(NotStored(shard_hash, got.error()));
  // The file shrank since it was opened.
  if (*got < out.size()) return core::Fail("leaf range out of shard bounds");
  return out;
}

core::Bytes BytesOf(const storage::Hash& h) { return core::Bytes(h.begin(), h.end()); }

storage::ProofSubmission SubmissionOf(const storage::ProofPayload& p) {
  storage::ProofSubmission s;
  s.ShardHash = BytesOf(p.ShardHash);
  s.ProofType = p.ProofType;
  s.ChallengeHash = BytesOf(p.ChallengeHash);
  s.MinerPublicKey = p.MinerPublicKey;
  s.ShardSize = p.ShardSize;
  s.SectorCommitment = BytesOf(p.SectorCommitment);
  // A zero seal is sent as an empty field, not as 32 zero bytes.
  if (!storage::IsZero(p.MinerSeal)) s.MinerSeal = BytesOf(p.MinerSeal);
  s.LeafSize = p.LeafSize;
  s.LeafIndices = p.LeafIndices;
  for (const storage::Hash& h : p.LeafHashes) s.LeafHashes.push_back(BytesOf(h));
  s.LeafPayloadsBase64 = p.LeafPayloads;
  for (const auto& path : p.MerklePaths) {
    // A path without nodes, as a one-leaf shard has, still adds an entry, so MerklePaths stays in
    // step with LeafIndices.
    storage::MerklePath& out = s.MerklePaths.emplace_back();
    for (const storage::Hash& node : path) out.Nodes.push_back(BytesOf(node));
  }
  s.ProofHash = BytesOf(p.ProofHash);
  return s;
}

}  // namespace

core::Result<storage::MsgSubmitProof> BuildProof(const storage::ChallengeView& c,
                                                 const ShardReader& read,
                                                 const ProverAccount& who) {
  // The reader gets the challenge's texts as they came, before any hex is parsed. Payloads and
  // tree are both read from the one file opened here.
  auto shard = read(c.IntentId, c.ShardHash);
  if (!shard) return core::Fail(NotStored(c.ShardHash, shard.error()));
  RETURN_IF_ERROR(CheckGeometry(c, shard->size));
  const int64_t leaf_size = c.LeafSize;
  const std::vector<uint32_t> indices = ChallengedIndices(c);

  storage::ProofPayload p;
  // Counted from the stored size, not from the challenge's ShardSize, which LeafPayload compares
  // with the file separately.
  const int64_t leaf_count = LeafCount(shard->size, leaf_size);
  std::vector<int64_t> wide;
  wide.reserve(indices.size());
  // Payloads are gathered before the tree is hashed, so a bad index or range costs no full read of
  // the shard. `wide` keeps the challenge's order and repeats, and the leaf hashes and paths below
  // follow it.
  for (uint32_t i : indices) {
    const int64_t index = i;
    RETURN_IF_ERROR(CheckLeafIndex(index, leaf_count));
    ASSIGN_OR_RETURN(core::Bytes payload,
                     LeafPayload(*shard, leaf_size, index, c.ShardSize, c.ShardHash));
    p.LeafPayloads.push_back(std::move(payload));
    wide.push_back(index);
  }
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one reader.
  const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxShardReaders);
  auto tree =
      HashShardTree(shard->file, shard->size, static_cast<uint32_t>(leaf_size), readers, wide);
  if (!tree) return core::Fail(NotStored(c.ShardHash, tree.error()));
  const std::vector<storage::Hash>& leaves = tree->leaves;
  for (size_t j = 0; j < wide.size(); ++j) {
    p.LeafHashes.push_back(leaves[static_cast<size_t>(wide[j])]);
    // Only the paths are moved out. The leaves must stay whole, because a refused proof has its
    // root computed from them further down.
    p.MerklePaths.push_back(std::move(tree->paths[j]));
  }

  storage::Challenge ch;
  ASSIGN_OR_RETURN(ch.ChallengeID, HashField(c.ChallengeId, "challenge id"));
  ASSIGN_OR_RETURN(ch.IntentID, IntentField(c.IntentId));
  ASSIGN_OR_RETURN(ch.ShardHash, HashField(c.ShardHash, "shard hash"));
  ASSIGN_OR_RETURN(ch.ChallengeHash, HashField(c.ChallengeHash, "challenge hash"));
  ASSIGN_OR_RETURN(ch.MinerPublicKey, PublicKeyBytes(c.MinerPublicKey));
  ASSIGN_OR_RETURN(ch.SectorCommitment, HashField(c.SectorCommitment, "sector commitment"));
  if (!c.MinerSeal.empty()) {
    ASSIGN_OR_RETURN(ch.MinerSeal, HashField(c.MinerSeal, "miner seal"));
  }
  ch.ShardSize = static_cast<uint64_t>(c.ShardSize);
  ch.Nonce = c.Nonce;
  ch.ProofType = c.ProofType.empty() ? std::string(storage::kProofTypeMerklePor) : c.ProofType;
  ch.LeafSize = static_cast<uint32_t>(leaf_size);
  ch.LeafIndices = indices;
  ch.SampleCount = static_cast<uint32_t>(c.SampleCount);

  // These fields are copied from ch, so the local check cannot find the two records differing in
  // them. What it can refuse is the leaf data, the seal or the challenge's own terms.
  p.ShardHash = ch.ShardHash;
  p.ProofType = ch.ProofType;
  p.ChallengeHash = ch.ChallengeHash;
  p.MinerPublicKey = ch.MinerPublicKey;
  p.ShardSize = ch.ShardSize;
  p.SectorCommitment = ch.SectorCommitment;
  p.MinerSeal = ch.MinerSeal;
  p.LeafSize = ch.LeafSize;
  p.LeafIndices = indices;

  auto address = Addr20FromHex(who.address_hex);
  if (!address) return core::Fail(core::Error::Wrap("miner address", address.error()));
  // The hash is computed from p, so it must come after the fields above are filled and before the
  // check that reads it.
  p.ProofHash = storage::ExpectedProofHash(ch, p);
  if (auto st = storage::ValidateStorageProof(ch, p, *address); !st) {
    // Leaves whose root is not the commitment the chain holds mean the stored bytes are not
    // the ones committed: the store's fault, not the challenge's.
    const bool bytes_changed = storage::MerkleRoot(leaves) != ch.SectorCommitment;
    core::Error e = core::Error::Wrap("locally built proof rejected", st.error());
    // The text stays the same and only the kind changes. On this kind the proving loop drops the
    // store's check record for the shard and reports an integrity failure.
    if (bytes_changed) e = core::Error::WrapTextOfKind(kStoredBytesChanged, e.Text(), st.error());
    return core::Fail(std::move(e));
  }

  storage::MsgSubmitProof msg;
  // The signer is the bech32 form, while the check above used the hex form. Nothing here compares
  // them, so ProverAccount must name one account in both.
  msg.Signer = who.address;
  msg.ChallengeId = BytesOf(ch.ChallengeID);
  msg.Proof = SubmissionOf(p);
  return msg;
}

core::Result<TxMessage> ProofTxMessage(const storage::MsgSubmitProof& msg) {
  // Marshalling can fail, and SubmitProofs then gives up the whole batch, since it converts every
  // proof before sending any.
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  return TxMessage{std::string(kMsgSubmitProofTypeURL), std::move(value)};
}

}  // namespace zelk::miner
