/*
 * Prices a new intent from one of two sources. With an empty session id the economics adapter
 * quotes the fees; otherwise the session is read, matched to the signer and its own fee snapshot
 * does the pricing. This step charges nothing and does not compare the price with what the session
 * has left, so a quote can succeed and the payment still be refused.
 */
#include "x/storage/keeper/upload/intents/quote_create_intent.h"

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/upload/sessions/session_errors.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

core::Error Invalid(std::string_view detail) { return Wrapf(ErrUploadSessionInvalid(), detail); }

}  // namespace

core::Result<CreateIntentQuote> QuoteCreateIntent(const Keeper& k, chain::Context& ctx,
                                                  const MsgCreateIntent& msg) {
  // Needed even when a session pays, so a keeper without the adapter refuses both kinds of intent.
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  // The caller has bounded the size (at most 2,516,582,400), so it fits a signed number.
  const int64_t size = static_cast<int64_t>(msg.FileSize);
  CreateIntentQuote out;
  if (msg.SessionId.empty()) {
    ASSIGN_OR_RETURN(IntentQuote q, econ->Quote(ctx, size, msg.DurationSeconds));
    out.storage_fee = std::move(q.storage_fee);
    out.service_fee = std::move(q.service_fee);
    return out;
  }
  if (msg.SessionId.size() != 32) return core::Fail(Invalid("session id must be 32 bytes"));
  auto owner = encoding::AccountAddressFromBech32(msg.Signer);
  if (!owner) return core::Fail(Invalid("invalid signer"));
  // The length check above keeps this copy inside the 32-byte id.
  std::copy(msg.SessionId.begin(), msg.SessionId.end(), out.session_id.begin());
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, out.session_id));
  if (!got.found) return core::Fail(ErrUploadSessionNotFound());
  const UploadSession& s = got.value;
  // A session whose expiry is this very second still pays.
  if (s.Owner != *owner || s.Status != kSessionStatusActive || s.ExpiresUnix < ctx.BlockTime()) {
    return core::Fail(Invalid("session is not active for this owner"));
  }
  if (s.IntentCount >= s.PlannedIntents) {
    return core::Fail(Invalid("session planned intent count reached"));
  }
  const int64_t max_duration = s.FeeSnapshot.MaxIntentDurationSeconds;
  // A zero duration is refused for a session even when max_duration is 0, which only lifts the
  // upper bound.
  if (msg.DurationSeconds <= 0 || (max_duration > 0 && msg.DurationSeconds > max_duration)) {
    return core::Fail(Invalid("duration exceeds session snapshot"));
  }
  ASSIGN_OR_RETURN(core::BigInt fee, s.FeeSnapshot.RequiredFee(size, msg.DurationSeconds));
  ASSIGN_OR_RETURN(core::BigInt bundle, s.FeeSnapshot.ServiceBundle(size));
  out.storage_fee = std::move(fee);
  out.service_fee = std::move(bundle);
  out.session_backed = true;
  out.session = s;
  return out;
}

}  // namespace zelk::storage::keeper
