// The money side of upload sessions: the create and close messages, the closing with refunds
// that the close message, the expiry and the settlement of a session's last intent share, and
// the end-of-block expiry. Every movement of money goes through the keeper's economics adapter;
// a message's charge, record and gas funding stand or fall with its transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// Parsers of the message fields (errors around "upload session record is invalid"):
// "signer must be a 20-byte address", "agent must be empty or 20 bytes" (empty: the all-zero
// address), "session id must be 32 bytes".
core::Result<Address> SessionSigner20(std::string_view signer);
core::Result<Address> SessionAgent20(core::ByteView agent);
core::Result<Hash> SessionID32(core::ByteView id);

// Locks the fee and gas budgets, stores the session and funds its gas account. A retry with
// the client reference of an earlier creation answers that session with Reused true, charging
// nothing, only while that session is still open; a retry against a closed or expired session
// is refused ("client_ref %q names a session that is no longer open").
core::Result<MsgCreateUploadSessionResponse> CreateStorageUploadSession(
    const Keeper& k, chain::Context& ctx, const MsgCreateUploadSession& msg);

// The owner's close: refunds the fee remaining and the gas account's balance. A closed
// session answers its recorded refunds again, moving nothing.
core::Result<MsgCloseUploadSessionResponse> CloseStorageUploadSession(
    const Keeper& k, chain::Context& ctx, const MsgCloseUploadSession& msg);

// Closes a session with no open intent, paying its refunds through the escrow; a closed one is
// given back unchanged. Errors: "storage economics adapter is unavailable", "upload session not
// found", "upload session still has open intents", the escrow's, "closed session disappeared".
core::Result<UploadSession> CloseUploadSessionWithRefunds(const Keeper& k, chain::Context& ctx,
                                                          const Hash& session_id,
                                                          int64_t close_time);

// The end-of-block expiry, in one branch written only when every due session succeeded:
// expires each due session and closes those with no open intent. Gives the number expired;
// on an error nothing of the sweep remains.
core::Result<uint32_t> ExpireDueUploadSessionsWithEconomics(const Keeper& k, chain::Context& ctx,
                                                            int64_t now, uint32_t limit);

}  // namespace zelk::storage::keeper
