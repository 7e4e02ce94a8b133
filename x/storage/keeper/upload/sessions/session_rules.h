// The record-level rules of an upload session: its invariants, the client reference and its
// hash, and the match of a creation retry against the session it created.
//
// Client reference: 1 to 64 bytes of a-z A-Z 0-9 . _ : - (empty: none).
// Client-ref hash := SHA-256("ostrel/storage/session-client-ref" (33) | 0x00 | reference).
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kMaxPlannedIntents = 10'000;
inline constexpr int64_t kMaxSessionLifetimeSeconds = 2'592'000;
inline constexpr size_t kMaxClientRefBytes = 64;

// The invariants every stored session keeps. Errors (all around ErrUploadSessionInvalid()), the
// first broken in this order: "status %d", "invalid timestamps or lifetime", "intent counts
// planned=%d total=%d open=%d", "client-ref hash/flag mismatch", "%s is negative" (total_locked,
// fee_remaining, gas_budget, refunded_fee, refunded_gas).
core::Status ValidateUploadSession(const UploadSession& s);

// True for a non-empty reference of at most 64 allowed bytes.
bool ValidClientRef(std::string_view ref);
Hash UploadSessionClientRefHash(std::string_view ref);

// Equal amounts, an unset amount counting as zero.
bool SameSessionMoney(const Amount& a, const Amount& b);

// Whether `requested` repeats the creation that made `stored`: the immutable fields agree and
// the requested fee remaining is the stored fee budget as first locked (total less gas).
bool SameUploadSessionCreate(const UploadSession& stored, const UploadSession& requested);

}  // namespace zelk::storage::keeper
