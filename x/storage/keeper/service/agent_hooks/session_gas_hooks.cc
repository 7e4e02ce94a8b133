/*
 * Decides whether an upload session's gas account may pay a transaction fee, and withdraws those
 * grants when an agent key is revoked. A charge is checked against the session record, found
 * either by its auth id or through the gas-account index, and the second path ends in the first.
 * Revocation walks the agent index, revokes each qualifying grant through the message router and
 * then removes the index entries. Both sides share deleteSessionGasIndexes, which leaves entries
 * that name another session alone.
 */
#include "x/storage/keeper/service/agent_hooks/session_gas_hooks.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/chain/framework_errors.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/service/agent_hooks/hook_errors.h"
#include "x/storage/keeper/service/agent_hooks/hook_ids.h"
#include "x/storage/keeper/service/agent_hooks/upload_session_hooks.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/all_zero.h"

namespace zelk::storage::keeper {

namespace {

// The cast to unsigned char keeps toupper within the argument range it is defined for.
std::string UpperHex(const Address& a) {
  std::string s = core::HexEncode(a);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Copies at most 32 bytes and leaves the rest zero, so callers check the length first when a short
// value must be refused.
Hash HashAt(core::ByteView b) {
  Hash h{};
  std::copy_n(b.begin(), std::min(b.size(), h.size()), h.begin());
  return h;
}

bool Positive(const Amount& a) { return a && a->sign() > 0; }

// A grant is worth revoking when the session exists, still names this agent, has a gas account and
// a positive gas budget, and is in a status the agent can use. An absent session fails on the
// found flag.
bool QualifiesForRevocation(const Found<UploadSession>& got, const Address& agent) {
  const UploadSession& s = got.value;
  return got.found && s.Agent == agent && !AllZero(s.GasAccount) && Positive(s.GasBudget) &&
         SessionUsableByAgent(s.Status);
}

// Deletes `key` while its value is exactly `session_id`.
core::Status DeleteIfNames(chain::GasKVStore& store, const core::Bytes& key,
                           const Hash& session_id) {
  // The value is compared before deletion so that an entry since pointed at another session
  // survives. A missing entry is a success.
  ASSIGN_OR_RETURN(auto v, store.Get(key));
  if (v && v->size() == session_id.size() &&
      std::equal(v->begin(), v->end(), session_id.begin())) {
    return store.Delete(key);
  }
  return {};
}

}  // namespace

core::Result<SessionGasAnswer> SessionGasCharge(const Keeper& k, chain::Context& ctx,
                                                std::string_view session_auth_id,
                                                std::string_view fee_granter,
                                                const Address& signer) {
  ASSIGN_OR_RETURN(AgentSession s, requireAgentSession(k, ctx, session_auth_id));
  auto granter = encoding::AccountAddressFromBech32(fee_granter);
  // An unreadable granter text and a granter other than the session's gas account give the same
  // error.
  if (!granter || *granter != s.session.GasAccount) {
    return core::Fail(
        HookInvalidRequest("upload session gas escrow does not match the fee granter"));
  }
  if (!SessionUsableByAgent(s.session.Status)) {
    return core::Fail(
        HookInvalidIntentState("upload session is " + std::to_string(s.session.Status)));
  }
  // The zero test refuses a session without an agent even if the signer's address were all zero.
  if (AllZero(s.session.Agent) || s.session.Agent != signer) {
    return core::Fail(HookInvalidRequest("upload session names another agent key: session=" +
                                         core::HexEncode(s.session.Agent) +
                                         " signer=" + UpperHex(signer)));
  }
  return SessionGasAnswer{encoding::AccountAddressToBech32(s.session.Agent), true};
}

// Looks up the session by its gas account and hands over to SessionGasCharge. The default answer,
// not ok with no error, says that this granter is not a session's gas account.
core::Result<SessionGasAnswer> SessionGasChargeByGranter(const Keeper& k, chain::Context& ctx,
                                                         std::string_view fee_granter,
                                                         const Address& signer) {
  auto granter = encoding::AccountAddressFromBech32(fee_granter);
  if (!granter) return SessionGasAnswer{};
  chain::GasKVStore store = k.store(ctx);
  ASSIGN_OR_RETURN(auto entry, store.Get(SessionGasAccountKey(*granter)));
  if (!entry) return SessionGasAnswer{};
  // The length must be checked before HashAt, which would pad a short value with zeros and yield
  // the id of some other session.
  if (entry->size() != 32) return core::Fail(HookInvalidRequest("malformed session gas index"));
  const Hash session_id = HashAt(*entry);
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, session_id));
  // The id goes back through its text form so that both entry points run the same checks in the
  // same order.
  if (got.found) return SessionGasCharge(k, ctx, SessionAuthID(session_id), fee_granter, signer);
  // The index entry outlived its session. The session's own agent can no longer be read, so the
  // signer stands in for it when the agent entry is removed.
  RETURN_IF_ERROR(deleteSessionGasIndexes(k, ctx, signer, session_id, *granter));
  return SessionGasAnswer{};
}

core::Status deleteSessionGasIndexes(const Keeper& k, chain::Context& ctx, core::ByteView agent,
                                     const Hash& session_id, const Address& gas_account) {
  chain::GasKVStore store = k.store(ctx);
  RETURN_IF_ERROR(DeleteIfNames(store, SessionGasAccountKey(gas_account), session_id));
  // Another length has no agent entry to delete, and the copy below would not fit a 20-byte
  // address if the view were longer.
  if (agent.size() != 20) return {};
  Address a{};
  std::copy(agent.begin(), agent.end(), a.begin());
  return DeleteIfNames(store, SessionAgentKey(a, session_id), session_id);
}

// Works in two passes: the index is read and checked in full, then each session is handled. On
// failure the returned count still tells how many were completed.
SessionGasRevocation RevokeSessionGasGrantsForAgent(const Keeper& k, chain::Context& ctx,
                                                    std::string_view agent) {
  SessionGasRevocation out;
  auto parsed = encoding::AccountAddressFromBech32(agent);
  if (!parsed) {
    out.status = core::Fail(HookInvalidRequest("invalid session agent"));
    return out;
  }
  const Address agent_addr = *parsed;
  // Ids are collected first because the second pass deletes the rows being walked, and so that a
  // malformed row is found before anything changes.
  std::vector<Hash> sessions;
  bool malformed = false;
  core::Status walked = ScanPrefixRows(
      k, ctx, SessionAgentPrefix(agent_addr), [&](const PrefixRow& row) -> core::Result<bool> {
        // The key must end with the same session id that the value holds. The length tests come
        // first, which keeps the step back of 32 bytes inside the key.
        if (row.key.size() != kSessionAgentKeyLen || row.value.size() != 32 ||
            !std::equal(row.value.begin(), row.value.end(), row.key.end() - 32)) {
          malformed = true;
          return false;
        }
        sessions.push_back(HashAt(row.value));
        return true;
      });
  // Returning false merely stops the walk, so the flag is what tells a malformed row from a normal
  // end.
  if (malformed) {
    out.status = core::Fail(HookInvalidRequest("malformed session agent index"));
    return out;
  }
  if (!walked) {
    out.status = std::unexpected(walked.error());
    return out;
  }
  for (const Hash& id : sessions) {
    auto got = GetUploadSession(k, ctx, id);
    if (!got) {
      out.status = std::unexpected(got.error());
      return out;
    }
    // Decided before the index entries go, and used twice: to revoke the grant and to count it.
    const bool qualifies = QualifiesForRevocation(*got, agent_addr);
    if (qualifies) {
      core::Status revoked = revokeFeeGrant(
          k, ctx, encoding::AccountAddressToBech32(got->value.GasAccount), agent);
      // A grant that no longer exists is the wanted outcome, so this one error is passed over; any
      // other stops the run with this session's index entries still in place.
      if (!revoked && !revoked.error().Is(chain::kErrNoAllowances.Kind())) {
        out.status = core::Fail(
            HookInvalidRequest("revoke session gas grant: " + revoked.error().Text()));
        return out;
      }
    }
    // An absent session leaves a zero record, whose gas account is all zero.
    if (core::Status s = deleteSessionGasIndexes(k, ctx, agent_addr, id, got->value.GasAccount);
        !s) {
      out.status = std::move(s);
      return out;
    }
    // Counted after the entries are deleted, so a session whose cleanup failed is not included.
    if (qualifies) ++out.revoked;
  }
  return out;
}

// Grants are removed through the fee-grant module's own message handler, with the session's gas
// account as granter and the agent as grantee.
core::Status revokeFeeGrant(const Keeper& k, chain::Context& ctx, std::string_view granter,
                            std::string_view grantee) {
  const chain::MsgServiceRouter* router = k.Router();
  if (router == nullptr) {
    return core::Fail(HookInvalidRequest(
        "message router is not configured: cannot revoke the session gas grant"));
  }
  cosmos::feegrant::v1beta1::MsgRevokeAllowance msg;
  msg.Granter = std::string(granter);
  msg.Grantee = std::string(grantee);
  const chain::MsgHandler* handler = router->Handler(msg);
  if (handler == nullptr) {
    return core::Fail(HookInvalidRequest("feegrant revoke handler is not registered"));
  }
  // The response carries nothing the caller needs; a handler error is returned as it is, so the
  // caller can recognise a missing allowance by its kind.
  ASSIGN_OR_RETURN([[maybe_unused]] auto response, (*handler)(ctx, msg));
  return {};
}

}  // namespace zelk::storage::keeper
