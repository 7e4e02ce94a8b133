// The price of a new intent: the storage fee to lock and the service fee charged at once,
// from the current parameters (through the economics adapter) for an account-paid intent, or
// from the fee snapshot of the upload session that pays.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

struct CreateIntentQuote {
  Amount storage_fee;
  Amount service_fee;
  bool session_backed = false;
  Hash session_id{};
  UploadSession session;  // as read, for a session-backed intent
};

// Errors: "storage economics adapter is unavailable", the adapter's quote error; for a session
// (around "upload session record is invalid" unless said): "session id must be 32 bytes",
// "invalid signer", the session read's, "upload session not found" (plain), "session is not
// active for this owner", "session planned intent count reached", "duration exceeds session
// snapshot", the snapshot's fee rule errors.
core::Result<CreateIntentQuote> QuoteCreateIntent(const Keeper& k, chain::Context& ctx,
                                                  const MsgCreateIntent& msg);

}  // namespace zelk::storage::keeper
