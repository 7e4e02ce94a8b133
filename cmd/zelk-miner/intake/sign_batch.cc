/*
 * Co-signs receipt batches in two passes. Sign first checks each row against the request and the
 * local store and recovers who signed its authorization; only then does it take a lookup slot and
 * ask the chain for the miner's record and the intent, against which the second pass checks
 * signers and assignments. Nonces are recorded after every row has passed both, so a batch refused
 * by those checks spends none. The map of signed digests, under its own mutex, lets a repeated
 * batch skip the nonce step.
 */
#include "cmd/zelk-miner/intake/sign_batch.h"

#include <algorithm>
#include <set>
#include <vector>

#include "cmd/zelk-miner/core/chain_lookups.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"
#include "platform/os/file.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::miner {
namespace {

std::string D(int64_t v) { return std::to_string(v); }

std::unexpected<core::Error> Bad(std::string text) {
  return std::unexpected(core::Error::OfKind(kBatchBadRequest, std::move(text)));
}
// Carries none of the batch kinds, so BatchErrorStatus falls through to 403.
std::unexpected<core::Error> Refuse(std::string text) { return core::Fail(std::move(text)); }

// What the first pass learned of a row, kept for the second pass and for recording nonces.
struct VerifiedRow {
  storage::ReceiptRow row;
  eth::Address signer{};
  uint64_t nonce = 0, expiry = 0;
};

// The row's assignment on chain: the first entry for its segment and shard decides.
core::Status AuthorizeBatchAssignment(const Miner& m, const storage::IntentView& view,
                                      const SignBatchRow& req, const storage::ReceiptRow& row) {
  const std::string where = "segment " + D(req.segment_index) + " shard " + D(req.shard_index);
  for (const auto& a : view.Assignments) {
    if (a.SegmentIndex != req.segment_index || a.ShardIndex != req.shard_index) continue;
    if (!SameMinerAddress(a.MinerAddress, m.address, m.address_hex)) {
      return Refuse("chain assignment for " + where + " belongs to " + a.MinerAddress +
                    ", not this miner");
    }
    // Without a pinned hash there is nothing to hold the row to, so it is refused rather than let
    // through.
    if (a.ShardHash.empty()) return Refuse("chain assignment for " + where + " pins no shard hash");
    auto hash = uploadauth::ParseShardHash(a.ShardHash);
    if (!hash) {
      return core::Fail(core::Error::WrapText(
          "chain assignment for " + where + " has an invalid shard hash: " + hash.error().Text(),
          hash.error()));
    }
    if (*hash != row.ShardHash) {
      return Refuse("shard hash does not match the chain assignment for " + where);
    }
    // A chain size of zero or less pins nothing: 0 accepts a row of 5000 bytes, while 4999 refuses
    // it. The requested size was already matched against the stored file.
    if (a.ShardSize <= 0 || a.ShardSize == req.shard_size) return {};
    return Refuse("shard size does not match the chain assignment for " + where);
  }
  return Refuse(where + " is not assigned on chain");
}

}  // namespace

BatchSigner::BatchSigner(Miner& miner, UploadAuthorizer& auth) : miner_(miner), auth_(auth) {}

int BatchErrorStatus(const core::Error& e) {
  if (e.Is(kBatchUpstream)) return 502;
  if (e.Is(kBatchBadRequest)) return 400;
  if (e.Is(kBatchBusy)) return 429;
  return 403;
}

core::Result<SignedBatch> BatchSigner::Sign(const http::CancelToken& cancel,
                                            const SignBatchRequest& req) {
  if (miner_.chain == nullptr) return Refuse("batch signing requires -chain-rpc");
  if (miner_.evm_chain_id == 0) return Refuse("the EVM chain id for upload signatures is unknown");
  auto intent = uploadauth::ParseIntentID(req.intent_id);
  if (!intent) return Bad(intent.error().Text());
  if (req.rows.empty() || req.rows.size() > kMaxBatchRows) {
    return Bad("receipt count " + std::to_string(req.rows.size()) + " outside 1.." +
               std::to_string(kMaxBatchRows));
  }
  auto own = eth::ParseAddress(miner_.address_hex);
  if (!own) return Refuse("batch signing requires the miner key");
  // Read once, so that every row and the remembered batches are judged at the same moment.
  const int64_t now = UnixSeconds(auth_.Clock()());
  std::set<int64_t> slots;
  std::vector<VerifiedRow> rows;
  for (size_t i = 0; i < req.rows.size(); ++i) {
    const SignBatchRow& r = req.rows[i];
    const std::string row = "row " + std::to_string(i);
    if (r.segment_index < 0 || r.segment_index > 149 || r.shard_index < 0 || r.shard_index > 5) {
      return Bad(row + " coordinates outside the segment grid");
    }
    // The range check must come first: the slot number is unique only while the shard index stays
    // below kShardsPerSegment. Segment 0 shard 5 gives 5, and segment 1 shard 0 gives
    // kShardsPerSegment itself.
    if (!slots.insert(r.segment_index * core::kShardsPerSegment + r.shard_index).second) {
      return Bad(row + " duplicates receipt slot " + D(r.segment_index) + "/" + D(r.shard_index));
    }
    auto hash = uploadauth::ParseShardHash(r.shard_hash);
    if (!hash) return Bad(row + ": " + hash.error().Text());
    if (r.shard_size < 1) return Bad(row + " shard size is required");
    // Only the current layout counts: a flat legacy shard is not stored for this intent. The
    // upload may have named the intent in another of its forms.
    const std::string path = miner_.Store().StoredShardPath(req.intent_id, r.shard_hash);
    if (path.empty()) return Refuse(row + " shard path unresolved");
    auto info = os::StatPath(path);
    if (!info || info->is_directory) return Refuse(row + " shard is not stored on this miner");
    if (static_cast<int64_t>(info->size) != r.shard_size) {
      return Refuse(row + " stored shard size " + std::to_string(info->size) +
                    " does not match " + D(r.shard_size));
    }
    if (!r.auth) return Bad(row + " upload authorization is missing");
    if (auto st = r.auth->Validate(now); !st) return Bad(row + ": " + st.error().Text());
    auto headers = r.auth->Headers();
    if (!headers) return Bad(row + ": " + headers.error().Text());
    // The signed message is rebuilt from this miner's own address and the checked row, not taken
    // from the sender. An envelope signed for another miner, size or shard therefore does not
    // recover to its real signer.
    uploadauth::Upload up{*intent, *hash, static_cast<uint64_t>(r.shard_size), *own,
                          headers->nonce, headers->expiry};
    // Recovery only tells who signed; whether that signer may act for the intent is decided by
    // AuthorizeIntentSigner below.
    auto signer = uploadauth::Recover(miner_.evm_chain_id, headers->signature, up);
    if (!signer) return Bad(row + ": " + signer.error().Text());
    // The grid check keeps the indices within 149 and 5, so the narrowing casts lose nothing. One
    // entry is pushed per request row, which keeps both lists in step by index.
    rows.push_back({{static_cast<uint16_t>(r.segment_index), static_cast<uint8_t>(r.shard_index),
                     *hash},
                    *signer,
                    headers->nonce,
                    headers->expiry});
  }
  // Taken after the local checks, so a malformed batch never occupies a slot. A wait that ran out
  // and a cancelled request both end here as busy.
  if (!auth_.Lookups().Acquire(cancel)) {
    return std::unexpected(
        core::Error::OfKind(kBatchBusy, "batch sign lookup is busy; retry shortly"));
  }
  // Built only once Acquire has succeeded, because its destructor releases unconditionally. It
  // holds the slot until Sign returns.
  SlotHold slot(auth_.Lookups());
  auto record = miner_.chain->QueryMiner(cancel, miner_.address);
  if (!record) {
    // The kind sits on the wrapped inner error, where BatchErrorStatus still finds it and answers
    // 502.
    return std::unexpected(core::Error::WrapText(
        "read own miner record: " + record.error().Text(),
        core::Error::OfKind(kBatchUpstream, record.error().Text())));
  }
  if (record->MinerId != req.miner_id) {
    return Refuse("miner id " + std::to_string(req.miner_id) +
                  " does not match this miner's registry id " + std::to_string(record->MinerId));
  }
  if (record->Status != "active") {
    return Refuse("miner status is " + core::Quote(record->Status) +
                  "; only active miners sign batches");
  }
  auto view = miner_.chain->IntentForAuth(cancel, req.intent_id);
  // Any failure of this lookup counts as upstream, an intent the chain does not know included.
  if (!view) return std::unexpected(core::Error::OfKind(kBatchUpstream, view.error().Text()));
  // The owner and assignments used below come from this view, so it must be the intent that was
  // asked for.
  if (!uploadauth::SameIntentID(view->IntentId, req.intent_id)) {
    return Refuse("intent id mismatch (" + view->IntentId + " != " + req.intent_id + ")");
  }
  std::vector<storage::ReceiptRow> receipt_rows;
  for (size_t k = 0; k < rows.size(); ++k) {
    const std::string row = "row " + std::to_string(k);
    if (auto st = auth_.AuthorizeIntentSigner(cancel, req.intent_id, *view, now, rows[k].signer);
        !st) {
      return core::Fail(core::Error::Wrap(row, st.error()));
    }
    if (auto st = AuthorizeBatchAssignment(miner_, *view, req.rows[k], rows[k].row); !st) {
      return core::Fail(core::Error::Wrap(row, st.error()));
    }
    receipt_rows.push_back(rows[k].row);
  }
  // The digest does not depend on the order of the rows, nor does it take in their authorizations.
  // The same rows reversed, or sent with fresh nonces, therefore give the same key below.
  auto digest = storage::BatchHash(miner_.ChainID(), req.miner_id, receipt_rows,
                                   storage::kStoragePrecompileAddress, *intent);
  if (!digest) return core::Fail(digest.error());
  const std::string key = core::HexEncode(*digest);
  // A remembered batch skips the nonces altogether: after a row was signed with nonce 1, the same
  // row with nonce 1 or 9 is answered again and nothing is recorded. The checks above have still
  // run in full.
  if (!SignedBefore(key, now)) {
    uint64_t expiry = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      const VerifiedRow& v = rows[k];
      RETURN_IF_ERROR(auth_.RecordNonce(v.signer, v.nonce, v.expiry, now,
                                        "row " + std::to_string(k) + " authorization nonce " +
                                            std::to_string(v.nonce) + " was already used by " +
                                            eth::ChecksumHex(v.signer)));
      // The latest expiry counts: rows expiring at 600 and 900 keep the batch remembered through
      // 900.
      expiry = std::max(expiry, v.expiry);
    }
    // Validate() bounds an expiry to the window, so it fits.
    RememberSigned(key, static_cast<int64_t>(expiry), now);
  }
  const eth::Signature sig =
      eth::Sign(miner_.Tx().Key(), eth::PersonalMessageDigest(core::ByteView(*digest)));
  return SignedBatch{req.miner_id, "0x" + core::HexEncode(*digest), "0x" + core::HexEncode(sig)};
}

bool BatchSigner::SignedBefore(const std::string& key, int64_t now_unix) {
  core::MutexLock lock(mu_);
  auto it = signed_.find(key);
  // An entry still holds in the very second it expires, matching the strict comparison that
  // RememberSigned prunes by. An expired entry not yet pruned reads as unsigned.
  return it != signed_.end() && it->second >= now_unix;
}

void BatchSigner::RememberSigned(const std::string& key, int64_t expiry_unix, int64_t now_unix) {
  core::MutexLock lock(mu_);
  std::erase_if(signed_, [&](const auto& e) { return e.second < now_unix; });
  // Expired entries went first, so a live batch gives way only when the map is still full. A
  // repeat of the evicted batch then goes through RecordNonce like a new one.
  if (signed_.size() >= kRememberedBatches) {
    auto soonest = signed_.begin();
    for (auto it = signed_.begin(); it != signed_.end(); ++it) {
      if (it->second < soonest->second) soonest = it;
    }
    signed_.erase(soonest);
  }
  signed_[key] = expiry_unix;
}

}  // namespace zelk::miner
