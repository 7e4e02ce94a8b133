// What the agent key module asks the storage keeper about upload sessions before it lets a
// delegated message through: which session the message draws on, whether the agent key of a
// master may use that session, and whether the message still counts against the key's
// allowance. All three only read.
//
// Sessions a message draws on:
//   MsgCreateIntent, MsgCloseUploadSession          its session_id (none when empty)
//   MsgBatchCommit, MsgFinalizeDeal, MsgTerminateDeal, MsgSettleDeal, MsgRenewDeal
//                                                   the session of its intent, if any
//   any other message, or none                      none
// A session may be used while it is active (1) or expired (4); closed (2), cancelled (3) and
// any other status refuse.
#pragma once

#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// Whether the hooks accept a session in this status.
bool SessionUsableByAgent(uint8_t status);

// The session auth id of the session `msg` draws on, empty for none (also for a null `msg`).
// Errors (1101 unless said): "session_id must be 32 bytes", "session_id must not be zero",
// "intent_id must be 32 bytes", the intent read's, "intent %x" (1102) for an absent intent.
// Whether the session exists is left to AuthorizeUploadSession.
core::Result<std::string> ResolveUploadSession(const Keeper& k, chain::Context& ctx,
                                               const proto::Message* msg);

// Checks, in order: the session auth id (parseSessionAuthID's errors), the session read's
// error, "upload session %x not found" (1102), "invalid master address: %s" (1101, the
// parser's text), "upload session belongs to another user" (1101), "upload session is %d"
// (1103), "upload session is owner-only" (1101), "upload session is bound to another agent"
// (1101). Expiry times, budgets and intent counts are not examined.
core::Status AuthorizeUploadSession(const Keeper& k, chain::Context& ctx,
                                    std::string_view session_auth_id, std::string_view master,
                                    std::string_view agent);

// Whether a message drawn on the session counts against the agent key's allowance: true for a
// stored session, false for a session id that names none. Errors: parseSessionAuthID's, the
// session read's.
core::Result<bool> UploadSessionChargesAllowance(const Keeper& k, chain::Context& ctx,
                                                 std::string_view session_auth_id);

// The stored session of a session auth id. Errors: parseSessionAuthID's, the read's, "upload
// session %x not found" (1102).
struct AgentSession {
  Hash id{};
  UploadSession session;
};
core::Result<AgentSession> requireAgentSession(const Keeper& k, chain::Context& ctx,
                                               std::string_view session_auth_id);

}  // namespace zelk::storage::keeper
