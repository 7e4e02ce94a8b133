/*
 * Decides whether a shard upload may be taken, from a signed envelope and from the shard's
 * assignment. AuthorizeUpload first runs CheckUploadAuth, which follows the miner's mode and,
 * through VerifyUploadAuth, recovers the signer, reads the intent from the chain, matches the
 * signer to the owner or an agent key and records the nonce. AuthorizeAssignment comes next and
 * uses that same view, or fetches one: the chain's entry for the shard decides, and where it pins
 * nothing the gateway's plan does. An empty optional from a helper means undecided or unverified,
 * not refused.
 */
#include "cmd/zelk-miner/intake/upload_authorizer.h"

#include "cmd/zelk-miner/core/chain_lookups.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "config/address_conversion.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/http/route_pattern.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "x/agentkey/types/permissions.h"

namespace zelk::miner {
namespace {

// The size declared by the upload counts when it is positive, else the bytes received: 0 declared
// and 100 received give 100. It is the size put into the signed message and compared with
// assignments.
int64_t EffectiveSize(const UploadRequest& doc, int64_t received) {
  return doc.shard_size > 0 ? doc.shard_size : received;
}

}  // namespace

WallClock SystemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Rounds down, also before 1970: half a second before the epoch gives -1, where a truncating cast
// would give 0.
int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

UploadAuthorizer::UploadAuthorizer(Miner& miner, uploadauth::NonceCache& nonces, WallClock clock)
    : miner_(miner), nonces_(nonces), clock_(std::move(clock)) {}

// Adds the known clock skew to refusals that may come from the time window, and passes e on as the
// cause. Without a skew text the error goes through unchanged.
core::Error UploadAuthorizer::WithClockSkew(const core::Error& e) const {
  const std::string skew = miner_.chain_clock.SkewText();
  if (skew.empty()) return e;
  return core::Error::WrapText(e.Text() + " (this miner's " + skew + ")", e);
}

core::Result<std::optional<eth::Address>> UploadAuthorizer::AuthorizeUpload(
    const http::CancelToken& cancel, int64_t received, const UploadRequest& doc) {
  if (doc.intent_id.empty()) return core::Fail("intent id is required");
  ASSIGN_OR_RETURN(auto verified, CheckUploadAuth(cancel, received, doc));
  // The view read for the signature is passed on, so both checks judge the same state of the
  // intent and it is fetched once. With a null view the assignment check fetches its own, if a
  // chain is configured.
  RETURN_IF_ERROR(
      AuthorizeAssignment(cancel, received, verified ? &verified->view : nullptr, doc));
  // An empty optional is still an acceptance, with no proven signer: the mode is off, or shadow
  // let an unverified upload through.
  if (!verified) return std::nullopt;
  return std::optional(verified->signer);
}

// An error comes out of enforce mode only; other modes give the verified signer or nothing. A mode
// that is neither empty, "off" nor "enforce" is handled as shadow.
core::Result<std::optional<UploadAuthorizer::Verified>> UploadAuthorizer::CheckUploadAuth(
    const http::CancelToken& cancel, int64_t received, const UploadRequest& doc) {
  const std::string& mode = miner_.upload_auth_mode;
  if (mode.empty() || mode == "off") return std::nullopt;
  if (mode == "enforce") {
    if (!doc.auth) {
      if (doc.auth_refused) {
        return core::Fail(core::Error::Wrap("upload auth", WithClockSkew(*doc.auth_refused)));
      }
      return core::Fail("upload auth: upload authorization is missing");
    }
    auto verified = VerifyUploadAuth(cancel, received, doc);
    if (!verified) return core::Fail(core::Error::Wrap("upload auth", verified.error()));
    return std::optional(std::move(*verified));
  }
  // shadow: a failure is logged and the upload goes on unverified.
  if (!doc.auth) {
    // exchange returns the former value, so of several uploads at once just one writes the
    // warning.
    if (!missing_logged_.exchange(true)) {
      miner_.Log()(
          "upload auth (shadow): upload authorization is missing; a gateway that predates the "
          "envelope will not forward it (further missing-auth warnings suppressed)");
    }
    return std::nullopt;
  }
  // The full check runs here too, lookups and nonce included, so an envelope that passes is spent
  // in shadow mode as well.
  auto verified = VerifyUploadAuth(cancel, received, doc);
  if (!verified) {
    miner_.Log()("upload auth (shadow) intent=" +
                 core::OutsideText(doc.intent_id, core::kOutsideReasonBytes) +
                 " shard=" + std::to_string(doc.shard_index) + ": " + verified.error().Text());
    return std::nullopt;
  }
  return std::optional(std::move(*verified));
}

// Tells who signed the envelope and no more: the time window, the nonce and the signer's right to
// the intent are not looked at, and the chain is not asked.
core::Result<eth::Address> UploadAuthorizer::EnvelopeSigner(const UploadRequest& doc,
                                                            int64_t received) {
  if (!doc.auth) return core::Fail("upload authorization is missing");
  if (miner_.evm_chain_id == 0) {
    return core::Fail("the EVM chain id for upload signatures is unknown");
  }
  return RecoverEnvelope(doc, received);
}

// Rebuilds the signed message from the document's fields and this miner's own address, then
// recovers the key that fits the signature. A field that differs from what was signed gives as a
// rule another address, not an error, so the caller must still match the signer to the intent.
// doc.auth must be set.
core::Result<eth::Address> UploadAuthorizer::RecoverEnvelope(const UploadRequest& doc,
                                                             int64_t received) {
  ASSIGN_OR_RETURN(auto headers, doc.auth->Headers());
  uploadauth::Upload up;
  ASSIGN_OR_RETURN(up.intent_id, uploadauth::ParseIntentID(doc.intent_id));
  ASSIGN_OR_RETURN(up.shard_hash, uploadauth::ParseShardHash(doc.shard_hash));
  const int64_t effective = EffectiveSize(doc, received);
  if (effective <= 0) return core::Fail("shard size is required for upload auth");
  up.shard_size = static_cast<uint64_t>(effective);
  ASSIGN_OR_RETURN(up.miner, eth::ParseAddress(miner_.address_hex));
  up.nonce = headers.nonce;
  up.expiry = headers.expiry;
  return uploadauth::Recover(miner_.evm_chain_id, headers.signature, up);
}

core::Result<UploadAuthorizer::Verified> UploadAuthorizer::VerifyUploadAuth(
    const http::CancelToken& cancel, int64_t received, const UploadRequest& doc) {
  // The window is the chain's: judged by the local clock less its known skew.
  const int64_t now = miner_.chain_clock.ChainNow(UnixSeconds(clock_()));
  if (!doc.auth) {
    if (doc.auth_refused) return core::Fail(WithClockSkew(*doc.auth_refused));
    return core::Fail("upload authorization is missing");
  }
  if (auto st = doc.auth->Validate(now); !st) return core::Fail(WithClockSkew(st.error()));
  if (miner_.chain == nullptr) return core::Fail("enforced upload auth requires -chain-rpc");
  if (miner_.evm_chain_id == 0) {
    return core::Fail("the EVM chain id for upload signatures is unknown");
  }
  ASSIGN_OR_RETURN(eth::Address signer, RecoverEnvelope(doc, received));
  const uint64_t nonce = doc.auth->nonce, expiry = doc.auth->expiry;
  // Everything above is local; only now is a lookup slot (and the network) spent.
  if (!lookups_.Acquire(cancel)) return core::Fail("upload auth lookup is busy; retry shortly");
  // Held to the end of the function, so one slot covers the intent lookup and the agent key lookup
  // after it.
  SlotHold slot(lookups_);
  ASSIGN_OR_RETURN(storage::IntentView view, miner_.chain->IntentForAuth(cancel, doc.intent_id));
  RETURN_IF_ERROR(AuthorizeIntentSigner(cancel, doc.intent_id, view, now, signer));
  // Recorded last, so an envelope refused for its signer uses up neither its nonce nor room in the
  // cache. The assignment check comes after it, so an upload refused there needs a new nonce to
  // try again.
  RETURN_IF_ERROR(RecordNonce(signer, nonce, expiry, now,
                              "upload authorization nonce " + std::to_string(nonce) +
                                  " was already used by " + eth::ChecksumHex(signer)));
  return Verified{std::move(view), signer};
}

core::Status UploadAuthorizer::RecordNonce(const eth::Address& signer, uint64_t nonce,
                                           uint64_t expiry, int64_t now_unix,
                                           const std::string& replay_text) {
  // An expiry past 2^63 never passes the window, so the cast only sees valid values.
  switch (nonces_.Accept(signer, nonce, static_cast<int64_t>(expiry), now_unix)) {
    case uploadauth::NonceCache::Outcome::kAccepted:
      return {};
    case uploadauth::NonceCache::Outcome::kReplayed:
      return core::Fail(replay_text);
    // Full is reported apart from replayed: the nonce may be unused, but an upload whose nonce
    // cannot be recorded is refused, since a replay of it would go unseen.
    case uploadauth::NonceCache::Outcome::kFull:
      return core::Fail(std::string(kNonceCacheBusy));
  }
  return core::Fail(replay_text);
}

// Accepts the owner of the intent, or an active, unexpired agent key whose master is that owner
// and which may write data to this intent. The owner is settled from the view at hand; an agent
// key costs a second chain lookup.
core::Status UploadAuthorizer::AuthorizeIntentSigner(const http::CancelToken& cancel,
                                                     std::string_view intent_id,
                                                     const storage::IntentView& view,
                                                     int64_t now_unix,
                                                     const eth::Address& signer) {
  auto owner = config::Bech32ToLegacyAddress(view.User);
  if (!owner) {
    return core::Fail(core::Error::WrapText(
        "intent owner " + core::Quote(view.User) + " is unreadable: " + owner.error().Text(),
        owner.error()));
  }
  const std::string signer_hex = eth::ChecksumHex(signer);
  if (core::EqualFoldASCII(*owner, signer_hex)) return {};
  auto agent = config::LegacyAddressToBech32(signer_hex);
  if (!agent) return core::Fail(core::Error::Wrap("agent address", agent.error()));
  auto key = miner_.chain->QueryAgentKey(cancel, *agent);
  if (!key) return core::Fail(core::Error::Wrap("read agent key " + *agent, key.error()));
  if (!core::EqualFoldASCII(key->Master, view.User)) {
    return core::Fail("signer " + signer_hex + " is not the owner of intent " +
                      std::string(intent_id) + " or its Agent Key");
  }
  if (key->Status != "active") return core::Fail("agent key status is " + core::Quote(key->Status));
  // 0 means no expiry, and a key whose expiry equals now has expired.
  if (key->ExpiresAtUnix > 0 && key->ExpiresAtUnix <= now_unix) {
    return core::Fail("agent key has expired");
  }
  // Both the wanted scope and each entry's scope are brought to "intent_" + lower-case hex,
  // so a key scoped to the intent matches however the upload writes the id.
  if (!agentkey::HasPermissionForIntentId(key->Permissions, agentkey::kPermWriteData,
                                          intent_id)) {
    return core::Fail("agent key lacks write_data for intent " + std::string(intent_id));
  }
  return {};
}

core::Status UploadAuthorizer::AuthorizeAssignment(const http::CancelToken& cancel,
                                                   int64_t received,
                                                   const storage::IntentView* view,
                                                   const UploadRequest& doc) {
  if (doc.intent_id.empty()) return core::Fail("intent id is required");
  const int64_t effective = EffectiveSize(doc, received);
  // With 5 declared and 10 received, effective is 5 and the upload is refused. Where no size was
  // declared the two are equal and this cannot fire.
  if (effective > 0 && effective < received) {
    return core::Fail("upload chunk is larger than the declared shard size");
  }
  if (miner_.chain != nullptr) {
    if (auto decided = AuthorizeFromChain(cancel, effective, view, doc)) return *decided;
  }
  return AuthorizeByPlan(cancel, effective, doc);
}

std::optional<core::Status> UploadAuthorizer::AuthorizeFromChain(const http::CancelToken& cancel,
                                                                 int64_t effective,
                                                                 const storage::IntentView* view,
                                                                 const UploadRequest& doc) {
  if (view != nullptr) return AuthorizeChainIntent(*view, effective, doc);
  auto fetched = miner_.chain->IntentForAuth(cancel, doc.intent_id);
  // A failed lookup is a refusal, not an empty answer: going on to the plan would let the gateway
  // decide whenever the chain could not be read.
  if (!fetched) {
    return core::Status(core::Fail(core::Error::WrapText(
        "verify upload assignment on chain: " + fetched.error().Text() +
            " (refusing the upload: -chain-rpc is configured, so the gateway is not trusted for "
            "assignments)",
        fetched.error())));
  }
  return AuthorizeChainIntent(*fetched, effective, doc);
}

// Empty when the chain has no assignments for the intent, or has this miner's entry without a
// hash; a status otherwise. User and file root are compared before that, where both sides give
// them, so a mismatch there refuses in either case.
std::optional<core::Status> UploadAuthorizer::AuthorizeChainIntent(const storage::IntentView& v,
                                                                   int64_t effective,
                                                                   const UploadRequest& doc) {
  auto refuse = [](std::string text) { return core::Status(core::Fail(std::move(text))); };
  if (v.IntentId.empty()) {
    return refuse("verify upload assignment on chain: intent " + doc.intent_id + " not found");
  }
  if (!uploadauth::SameIntentID(v.IntentId, doc.intent_id)) {
    return refuse("verify upload assignment on chain: intent id mismatch (" + v.IntentId +
                  " != " + doc.intent_id + ")");
  }
  if (!v.User.empty() && !doc.user.empty() &&
      !core::EqualFoldASCII(CanonicalAccount(v.User), CanonicalAccount(doc.user))) {
    return refuse("upload user does not match chain intent");
  }
  if (!v.FileRoot.empty() && !doc.file_root.empty() && v.FileRoot != doc.file_root) {
    return refuse("upload file root does not match chain intent");
  }
  if (v.Assignments.empty()) return std::nullopt;
  const std::string where =
      "segment " + std::to_string(doc.segment_id) + " shard " + std::to_string(doc.shard_index);
  for (const auto& a : v.Assignments) {
    if (a.SegmentIndex != doc.segment_id || a.ShardIndex != doc.shard_index) continue;
    if (!SameMinerAddress(a.MinerAddress, miner_.address, miner_.address_hex)) {
      return refuse("chain assignment for " + where + " belongs to " + a.MinerAddress +
                    ", not this miner");
    }
    if (a.ShardHash.empty()) return std::nullopt;
    if (!SameShardHash(a.ShardHash, doc.shard_hash)) {
      return refuse("upload shard hash does not match the chain assignment for " + where);
    }
    // A size unknown on either side, given as 0 or less, does not block the upload; the hash has
    // already matched.
    if (effective <= 0 || a.ShardSize <= 0 || a.ShardSize == effective) return core::Status{};
    return refuse("upload shard size does not match the chain assignment for " + where);
  }
  return refuse("chain has no assignment for " + where + " of intent " + doc.intent_id);
}

// Decides by the gateway's plan. Without an assignment list no path ends in acceptance: the
// segment and hash checks then only choose which reason is given. With one, the segment's hashes
// are a further check on top of it.
core::Status UploadAuthorizer::AuthorizeByPlan(const http::CancelToken& cancel, int64_t effective,
                                               const UploadRequest& doc) {
  auto reply = miner_.Get(cancel, "/intents/" + http::EscapePathSegment(doc.intent_id));
  if (!reply) return core::Fail(core::Error::Wrap("verify upload assignment", reply.error()));
  if (reply->status != 200) {
    return core::Fail("verify upload assignment: HTTP " + std::to_string(reply->status));
  }
  auto parsed = ParseIntentPlan(reply->body);
  if (!parsed) return core::Fail(core::Error::Wrap("parse intent plan", parsed.error()));
  const IntentPlan& plan = *parsed;
  // Compared exactly, so the gateway must repeat the id in the upload's own spelling, unlike on
  // the chain path.
  if (plan.intent_id != doc.intent_id) return core::Fail("upload intent id mismatch");
  if (!plan.user.empty() && !doc.user.empty() &&
      !core::EqualFoldASCII(CanonicalAccount(plan.user), CanonicalAccount(doc.user))) {
    return core::Fail("upload user does not match intent");
  }
  if (!plan.file_root.empty() && !doc.file_root.empty() && plan.file_root != doc.file_root) {
    return core::Fail("upload file root does not match intent");
  }
  // Must come before the cast to an unsigned type below, which would turn -1 into a huge index.
  if (doc.shard_index < 0) return core::Fail("invalid upload shard index");
  const bool assigned = !plan.assignments.empty();
  if (assigned) RETURN_IF_ERROR(AuthorizeByAssignment(miner_.address_hex, effective, plan, doc));
  const PlanSegment* seg = nullptr;
  for (const auto& s : plan.segments) {
    if (s.segment_id == doc.segment_id) {
      seg = &s;
      break;
    }
  }
  if (seg != nullptr && !seg->segment_root.empty() && !doc.segment_root.empty() &&
      seg->segment_root != doc.segment_root) {
    return core::Fail("upload segment root does not match intent");
  }
  // A plan may leave out the segment or its hashes; the assignment already checked is then enough.
  if (seg == nullptr || seg->shard_hashes.empty()) {
    if (assigned) return {};
    return core::Fail("upload segment is not in intent plan");
  }
  if (static_cast<uint64_t>(doc.shard_index) >= seg->shard_hashes.size()) {
    return core::Fail("upload shard index is not in intent plan");
  }
  const std::string& want = seg->shard_hashes[static_cast<size_t>(doc.shard_index)];
  if (!want.empty() && !SameShardHash(want, doc.shard_hash)) {
    return core::Fail("upload shard hash does not match intent plan");
  }
  if (assigned) return {};
  return core::Fail("upload shard is not assigned to this storage node");
}

// Looks for an entry that gives the shard to own_hex and passes over those of other miners, so
// several miners may hold the same shard. Hash and size are checked before the address: an entry
// for another miner with a different hash refuses the upload, even if a later one names this
// miner.
core::Status AuthorizeByAssignment(std::string_view own_hex, int64_t effective,
                                   const IntentPlan& plan, const UploadRequest& doc) {
  for (const auto& a : plan.assignments) {
    if (a.segment_id != doc.segment_id || a.shard_index != doc.shard_index) continue;
    if (!a.shard_hash.empty() && !SameShardHash(a.shard_hash, doc.shard_hash)) {
      return core::Fail("upload shard hash does not match assignment");
    }
    if (effective > 0 && a.shard_size > 0 && effective != a.shard_size) {
      return core::Fail("upload shard size does not match assignment");
    }
    if (core::EqualFoldASCII(a.miner_address, own_hex)) return {};
  }
  return core::Fail("upload shard is not assigned to this storage node");
}

}  // namespace zelk::miner
