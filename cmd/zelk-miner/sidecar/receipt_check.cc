#include "cmd/zelk-miner/sidecar/receipt_check.h"

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/text/account_forms.h"
#include "platform/core/go_fields.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/address.h"

namespace zelk::miner::sidecar {
namespace {

// The receipt answer limit of the upload protocol.
constexpr size_t kMaxReceiptBytes = 4 << 20;

}  // namespace

core::Result<legacysign::MinerReceipt> ReadReceipt(core::ByteView receipt) {
  ASSIGN_OR_RETURN(const nlohmann::ordered_json doc,
                   core::ReadJson(core::AsText(receipt), kMaxReceiptBytes));
  if (!doc.is_object()) {
    return core::Fail(core::GoValueMismatch(doc, "legacysign.MinerReceipt"));
  }
  legacysign::MinerReceipt r;
  const core::GoFields f(doc, "MinerReceipt");
  RETURN_IF_ERROR(f.Int64("version", r.version));
  RETURN_IF_ERROR(f.Text("miner_address", r.miner_address));
  RETURN_IF_ERROR(f.Text("miner_public_key", r.miner_public_key));
  RETURN_IF_ERROR(f.Text("user", r.user));
  RETURN_IF_ERROR(f.Text("intent_id", r.intent_id));
  RETURN_IF_ERROR(f.Text("file_root", r.file_root));
  int32_t segment = 0, index = 0;
  RETURN_IF_ERROR(f.Int32("segment_id", segment));
  RETURN_IF_ERROR(f.Int32("shard_index", index));
  r.segment_id = segment;
  r.shard_index = index;
  RETURN_IF_ERROR(f.Text("segment_root", r.segment_root));
  RETURN_IF_ERROR(f.Text("shard_id", r.shard_id));
  RETURN_IF_ERROR(f.Text("shard_hash", r.shard_hash));
  RETURN_IF_ERROR(f.Text("shard_cid", r.shard_cid));
  RETURN_IF_ERROR(f.Int64("shard_size", r.shard_size));
  RETURN_IF_ERROR(f.Text("sector_commitment", r.sector_commitment));
  RETURN_IF_ERROR(f.Text("miner_seal", r.miner_seal));
  RETURN_IF_ERROR(f.Int64("expires_at_unix", r.expires_at_unix));
  RETURN_IF_ERROR(f.Text("miner_endpoint", r.miner_endpoint));
  RETURN_IF_ERROR(f.Text("signature", r.signature));
  RETURN_IF_ERROR(f.TextList("merkle_path", r.merkle_path));
  RETURN_IF_ERROR(f.Int32("leaf_size", r.leaf_size));
  return r;
}

core::Status ValidateSidecarReceipt(core::ByteView receipt, const uploadclient::Plan& plan,
                                    const uploadclient::PlanShard& shard) {
  auto read = ReadReceipt(receipt);
  if (!read) return core::Fail(core::Error::Wrap("receipt is not a JSON object", read.error()));
  const legacysign::MinerReceipt& r = *read;
  if (!r.intent_id.empty() && r.intent_id != plan.IntentID) {
    return core::Fail("receipt intent " + core::Quote(r.intent_id) + " does not match " +
                      core::Quote(plan.IntentID));
  }
  if (!r.user.empty() &&
      !core::EqualFoldASCII(CanonicalAccount(r.user), CanonicalAccount(plan.User))) {
    return core::Fail("receipt user " + core::Quote(r.user) + " does not match the intent owner");
  }
  if (!plan.FileRoot.empty() && r.file_root != plan.FileRoot) {
    return core::Fail("receipt file root does not match the intent");
  }
  if (r.segment_id != shard.SegmentID || r.shard_index != shard.ShardIndex) {
    return core::Fail("receipt coordinates do not match the assignment");
  }
  if (uploadclient::NormalShardHash(r.shard_hash) != uploadclient::NormalShardHash(shard.ShardHash)) {
    return core::Fail("receipt shard hash does not match the assignment");
  }
  if (shard.ShardSize > 0 && r.shard_size != shard.ShardSize) {
    return core::Fail("receipt shard size does not match the assignment");
  }
  // The fields above are only the miner's word until its signature says so: a receipt that
  // the assigned miner did not sign is no proof of storage.
  std::string_view sig_text = core::TrimSpace(r.signature);
  if (sig_text.starts_with("0x") || sig_text.starts_with("0X")) sig_text.remove_prefix(2);
  auto sig = core::HexDecode(sig_text);
  if (!sig) return core::Fail(core::Error::Wrap("receipt signature", sig.error()));
  const eth::Hash32 digest =
      legacysign::DomainHash(legacysign::PayloadHash(legacysign::ReceiptPayload(r)));
  auto signer = legacysign::RecoverSigner(digest, *sig);
  if (!signer) return core::Fail(core::Error::Wrap("receipt signature", signer.error()));
  auto miner = eth::ParseAddress(core::TrimSpace(shard.MinerEVM), eth::AddressPrefix::kOptional);
  const eth::Address got = eth::AddressOf(*signer);
  if (!miner || *miner != got) {
    return core::Fail("receipt is not signed by the assigned miner " +
                      std::string(core::TrimSpace(shard.MinerEVM)) + ": signer " +
                      eth::ChecksumHex(got));
  }
  return {};
}

}  // namespace zelk::miner::sidecar
