// Session gas: whether a transaction's fee may be drawn from an upload session's gas account
// (and for which agent key), and the withdrawal of every session gas grant an agent key holds
// when the key is revoked.
//
// A session gas grant is a fee-grant allowance from the session's gas account to its agent.
// The session store keeps two index entries per gas-linked session (keys/session_keys.h):
//   0x96 0x04 | gas account                -> session id
//   0x96 0x05 | agent | session id         -> session id
// The operations here only read and delete them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct SessionGasAnswer {
  std::string agent;  // bech32 text of the session's agent; empty unless ok
  bool ok = false;
};

// Checks, in order: parseSessionAuthID's errors, the session read's, "upload session %x not
// found" (1102), "upload session gas escrow does not match the fee granter" (1101), "upload
// session is %d" (1103), "upload session names another agent key: session=%x signer=%X"
// (1101; the session's agent in lower case, zeros when it has none, the signer in upper case).
core::Result<SessionGasAnswer> SessionGasCharge(const Keeper& k, chain::Context& ctx,
                                                std::string_view session_auth_id,
                                                std::string_view fee_granter,
                                                const Address& signer);

// The same for the session whose gas account the fee granter is. A granter that is no 20-byte
// account or no session's gas account answers not ok without an error; an index entry whose
// session is gone is deleted (with the signer as agent) and answers not ok. Errors: "malformed
// session gas index" (1101), the session read's, SessionGasCharge's.
core::Result<SessionGasAnswer> SessionGasChargeByGranter(const Keeper& k, chain::Context& ctx,
                                                         std::string_view fee_granter,
                                                         const Address& signer);

// Deletes the gas-account entry of `gas_account` and, for a 20-byte `agent`, the agent entry
// of (agent, session id), each only while it names `session_id`.
core::Status deleteSessionGasIndexes(const Keeper& k, chain::Context& ctx, core::ByteView agent,
                                     const Hash& session_id, const Address& gas_account);

// Revokes the session gas grant of every gas-linked session the agent's index entries name
// (a grant already gone counts as revoked) and deletes those entries; entries of sessions that
// no longer qualify are deleted uncounted. On an error, the count reached so far. Errors:
// "invalid session agent" (1101), "malformed session agent index" (1101, before any change),
// the session read's, "revoke session gas grant: %s" (1101).
struct SessionGasRevocation {
  uint64_t revoked = 0;
  core::Status status;
};
SessionGasRevocation RevokeSessionGasGrantsForAgent(const Keeper& k, chain::Context& ctx,
                                                    std::string_view agent);

// Runs the fee-grant service's revoke-allowance message through the keeper's router. Errors:
// "message router is not configured: cannot revoke the session gas grant" (1101), "feegrant
// revoke handler is not registered" (1101), the handler's own.
core::Status revokeFeeGrant(const Keeper& k, chain::Context& ctx, std::string_view granter,
                            std::string_view grantee);

}  // namespace zelk::storage::keeper
