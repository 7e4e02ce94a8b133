/*
 * Validates and compares upload session records without reading or writing the store.
 * ValidateUploadSession stops at the first broken invariant, so the order of its checks decides
 * which error a caller sees. ValidClientRef and UploadSessionClientRefHash deal with the
 * reference, and SameUploadSessionCreate uses the resulting hash among the fields that tell a true
 * retry from a different request.
 */
#include "x/storage/keeper/upload/sessions/session_rules.h"

#include <string>

#include "platform/core/bigint.h"
#include "platform/core/sha256.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/upload/sessions/session_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

bool Negative(const Amount& a) { return a && *a < 0; }

}  // namespace

core::Status ValidateUploadSession(const UploadSession& s) {
  if (s.Status < kSessionStatusActive || s.Status > kSessionStatusExpired) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "status %d", {Dec(s.Status)}));
  }
  // The lifetime test cannot overflow: both times are known positive or zero by then.
  if (s.ExpiresUnix <= 0 || s.CreatedAtUnix < 0 || s.ClosedAtUnix < 0 ||
      s.CreatedAtUnix >= s.ExpiresUnix ||
      s.ExpiresUnix - s.CreatedAtUnix > kMaxSessionLifetimeSeconds) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "invalid timestamps or lifetime"));
  }
  // The counts form a chain, open <= total <= planned <= 10,000: planned 3, total 2, open 1
  // passes, while open 3 with total 2 fails.
  if (s.PlannedIntents == 0 || s.PlannedIntents > kMaxPlannedIntents ||
      s.IntentCount > s.PlannedIntents || s.OpenIntents > s.IntentCount) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "intent counts planned=%d total=%d open=%d",
                            {Dec(s.PlannedIntents), Dec(s.IntentCount), Dec(s.OpenIntents)}));
  }
  // Equality is the error here: either the flag is set with a zero hash, or it is clear with a
  // non-zero one.
  if (s.HasClientRef == IsZero(s.ClientRefHash)) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "client-ref hash/flag mismatch"));
  }
  // Table order fixes which negative amount is reported first; an unset amount passes.
  const std::pair<const char*, const Amount*> amounts[] = {
      {"total_locked", &s.TotalLocked}, {"fee_remaining", &s.FeeRemaining},
      {"gas_budget", &s.GasBudget},     {"refunded_fee", &s.RefundedFee},
      {"refunded_gas", &s.RefundedGas},
  };
  for (const auto& [name, amount] : amounts) {
    if (Negative(*amount)) {
      return core::Fail(Wrapf(ErrUploadSessionInvalid(), "%s is negative", {name}));
    }
  }
  return {};
}

bool ValidClientRef(std::string_view ref) {
  if (ref.empty() || ref.size() > kMaxClientRefBytes) return false;
  // Explicit ranges keep the result independent of the locale, and bytes outside ASCII match none
  // of them.
  for (char c : ref) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Hash UploadSessionClientRefHash(std::string_view ref) {
  std::string in = "ostrel/storage/session-client-ref";
  // The literal's own terminator is not copied into the string, so the separator is added by hand.
  // A reference of 5 bytes makes 33 + 1 + 5 = 39 bytes to hash.
  in.push_back('\0');
  in.append(ref);
  core::Sha256Digest d = core::Sha256(core::AsBytes(in));
  Hash h{};
  std::copy(d.begin(), d.end(), h.begin());
  return h;
}

bool SameSessionMoney(const Amount& a, const Amount& b) {
  return AmountOrZero(a) == AmountOrZero(b);
}

bool SameUploadSessionCreate(const UploadSession& stored, const UploadSession& requested) {
  if (stored.Owner != requested.Owner || stored.Agent != requested.Agent) return false;
  if (stored.PlannedIntents != requested.PlannedIntents ||
      stored.CreatedAtUnix != requested.CreatedAtUnix ||
      stored.ExpiresUnix != requested.ExpiresUnix) {
    return false;
  }
  if (stored.ClientRefHash != requested.ClientRefHash ||
      stored.HasClientRef != requested.HasClientRef) {
    return false;
  }
  if (!SameSessionMoney(stored.TotalLocked, requested.TotalLocked) ||
      !SameSessionMoney(stored.GasBudget, requested.GasBudget)) {
    return false;
  }
  // The stored fee remaining may have changed since creation, so the first budget is rebuilt: 1000
  // locked less 100 gas gives 900, even if 250 remain.
  const core::BigInt first_fee = AmountOrZero(stored.TotalLocked) - AmountOrZero(stored.GasBudget);
  if (first_fee != AmountOrZero(requested.FeeRemaining)) return false;
  core::Result<core::Bytes> a = EncodeFeeSnapshot(stored.FeeSnapshot);
  core::Result<core::Bytes> b = EncodeFeeSnapshot(requested.FeeSnapshot);
  // A snapshot that fails to encode on either side counts as a mismatch.
  return a && b && *a == *b;
}

}  // namespace zelk::storage::keeper
