/*
 * Turns a message into the text id of an upload session, then answers questions about such an id
 * from the stored records. ResolveUploadSession takes the id from the message itself or, for deal
 * messages, from the stored intent. AuthorizeUploadSession and UploadSessionChargesAllowance parse
 * that text back into a Hash and load the session. They expect an id, so an empty answer from the
 * first step is not meant to be passed on to them. No state is kept between calls, and failures
 * come back as results.
 */
#include "x/storage/keeper/service/agent_hooks/upload_session_hooks.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/service/agent_hooks/hook_errors.h"
#include "x/storage/keeper/service/agent_hooks/hook_ids.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/all_zero.h"

namespace zelk::storage::keeper {

namespace {

// Empty bytes: no session.
core::Result<std::string> resolveSessionID(core::ByteView id) {
  if (id.empty()) return std::string();
  // Must come before the copy, which writes id.size() bytes into a fixed-size Hash: 33 bytes would
  // run past its end.
  if (id.size() != 32) return core::Fail(HookInvalidRequest("session_id must be 32 bytes"));
  Hash h{};
  std::copy(id.begin(), id.end(), h.begin());
  // Zero bytes are not another way to say "no session": an empty id gives an empty answer, 32 zero
  // bytes give an error.
  if (AllZero(h)) return core::Fail(HookInvalidRequest("session_id must not be zero"));
  return SessionAuthID(h);
}

core::Result<std::string> resolveIntentSession(const Keeper& k, chain::Context& ctx,
                                               core::ByteView intent_id) {
  if (intent_id.size() != 32) return core::Fail(HookInvalidRequest("intent_id must be 32 bytes"));
  Hash id{};
  std::copy(intent_id.begin(), intent_id.end(), id.begin());
  // A failed read returns from here with its own error. An intent that is merely absent passes
  // through and is caught by the next check.
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, id));
  if (!intent.found) return core::Fail(HookIntentNotFound("intent " + core::HexEncode(id)));
  if (!intent.value.HasSession) return std::string();
  // Stored ids go through the same check as ids from messages, so an intent with HasSession set
  // and a zero SessionID is refused.
  return resolveSessionID(intent.value.SessionID);
}

// The id bytes of a deal message that draws on its intent's session, or nothing.
const core::Bytes* DealIntentId(const proto::Message& msg) {
  // The pointer leads into msg and is valid only as long as msg is. A deal message type not listed
  // here resolves to no session, even if it has an IntentId.
  if (auto* m = dynamic_cast<const MsgBatchCommit*>(&msg)) return &m->IntentId;
  if (auto* m = dynamic_cast<const MsgFinalizeDeal*>(&msg)) return &m->IntentId;
  if (auto* m = dynamic_cast<const MsgTerminateDeal*>(&msg)) return &m->IntentId;
  if (auto* m = dynamic_cast<const MsgSettleDeal*>(&msg)) return &m->IntentId;
  if (auto* m = dynamic_cast<const MsgRenewDeal*>(&msg)) return &m->IntentId;
  return nullptr;
}

bool SameBytes(core::ByteView a, core::ByteView b) {
  // Sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool SessionUsableByAgent(uint8_t status) {
  // Lists what is accepted, so a status added later is refused until it is named here.
  return status == kSessionStatusActive || status == kSessionStatusExpired;
}

core::Result<std::string> ResolveUploadSession(const Keeper& k, chain::Context& ctx,
                                               const proto::Message* msg) {
  // Needed before the casts: they tolerate null, but the DealIntentId call below dereferences msg.
  if (msg == nullptr) return std::string();
  if (auto* m = dynamic_cast<const MsgCreateIntent*>(msg)) return resolveSessionID(m->SessionId);
  if (auto* m = dynamic_cast<const MsgCloseUploadSession*>(msg)) {
    return resolveSessionID(m->SessionId);
  }
  // Null means the type is not a deal message. A deal message with an empty intent id still enters
  // this branch and fails the length check, unlike an empty session_id.
  if (const core::Bytes* intent_id = DealIntentId(*msg)) {
    return resolveIntentSession(k, ctx, *intent_id);
  }
  return std::string();
}

core::Result<AgentSession> requireAgentSession(const Keeper& k, chain::Context& ctx,
                                               std::string_view session_auth_id) {
  ASSIGN_OR_RETURN(Hash id, parseSessionAuthID(session_auth_id));
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, id));
  if (!got.found) {
    return core::Fail(HookIntentNotFound("upload session " + core::HexEncode(id) + " not found"));
  }
  return AgentSession{id, std::move(got.value)};
}

core::Status AuthorizeUploadSession(const Keeper& k, chain::Context& ctx,
                                    std::string_view session_auth_id, std::string_view master,
                                    std::string_view agent) {
  ASSIGN_OR_RETURN(AgentSession s, requireAgentSession(k, ctx, session_auth_id));
  auto master_bytes = encoding::AccountBytesFromBech32(master);
  if (!master_bytes) {
    return core::Fail(HookInvalidRequest("invalid master address: " + master_bytes.error().Text()));
  }
  // Compares decoded bytes, not address text. Ownership comes before status, so a wrong master
  // gets this same refusal whatever state the session is in.
  if (!SameBytes(*master_bytes, s.session.Owner)) {
    return core::Fail(HookInvalidRequest("upload session belongs to another user"));
  }
  if (!SessionUsableByAgent(s.session.Status)) {
    return core::Fail(
        HookInvalidIntentState("upload session is " + std::to_string(s.session.Status)));
  }
  // An all-zero Agent marks a session with no agent bound to it, so it gets its own error before
  // any comparison.
  if (AllZero(s.session.Agent)) return core::Fail(HookInvalidRequest("upload session is owner-only"));
  auto agent_bytes = encoding::AccountBytesFromBech32(agent);
  // An agent address that does not parse gets the same error as a different agent. Testing
  // agent_bytes first keeps the comparison from reading a failed result.
  if (!agent_bytes || !SameBytes(*agent_bytes, s.session.Agent)) {
    return core::Fail(HookInvalidRequest("upload session is bound to another agent"));
  }
  return {};
}

core::Result<bool> UploadSessionChargesAllowance(const Keeper& k, chain::Context& ctx,
                                                 std::string_view session_auth_id) {
  ASSIGN_OR_RETURN(Hash id, parseSessionAuthID(session_auth_id));
  // A session id that names no session draws on nothing, so it cannot count against the
  // allowance as a session spend.
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, id));
  // Owner, agent and status play no part, so a closed session that is still stored also gives
  // true.
  return got.found;
}

}  // namespace zelk::storage::keeper
