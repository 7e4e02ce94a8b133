// UploadSession: a prepaid budget from which an owner (or its agent key) creates intents, with
// the fee schedule frozen into it at creation (FeeSnapshot); kept per 32-byte session id. The
// snapshot is stored only inside its session.
//
// FeeSnapshot value := schema u16 (=2) | BaseFeePerBytePerDay amount | FixedFeePerIntent amount |
//   CreateIntentFeePerGib amount | CreateIntentFeeFloor amount | BatchCommitFee amount |
//   FinalizeFee amount | ServiceFeeBundle amount | RenewFee amount | TerminateFee amount |
//   SettleFee amount | PermanentTopUpFee amount | MinCancellationFee amount |
//   PermanentReserveBPS u16 | PermanentDurationSeconds i64 | MaxIntentDurationSeconds i64 |
//   FoundationShareBps u16 | ValidatorShareBps u16 | RetrievalShareBps u16 |
//   CancellationFeeBps u16 | VoluntaryCancellationFeeBPS u16 | EarlyTerminationFeeBPS u16 |
//   ReleaseEpochSeconds i64 | PermanentWindowSeconds i64                         (240 bytes)
// UploadSession value := schema u16 (=2) | Owner [20] | Agent [20] | GasAccount [20] |
//   Status u8 | TotalLocked amount | FeeRemaining amount | GasBudget amount |
//   RefundedFee amount | RefundedGas amount | FeeSnapshot (240, no length) | ExpiresUnix i64 |
//   CreatedAtUnix i64 | ClosedAtUnix i64 | IntentCount u32 | OpenIntents u32 |
//   PlannedIntents u32 | ClientRefHash [32] | HasClientRef bool               (452 bytes)
// The codec checks no invariant of a session (statuses, counts, times): the session store does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kFeeSnapshotBytes = 240;
inline constexpr size_t kUploadSessionBytes = 452;

// Session status values.
inline constexpr uint8_t kSessionStatusActive = 1;
inline constexpr uint8_t kSessionStatusClosed = 2;
inline constexpr uint8_t kSessionStatusCancelled = 3;
inline constexpr uint8_t kSessionStatusExpired = 4;
// "active", "closed", "cancelled", "expired"; empty for another value.
std::string_view SessionStatusName(uint8_t v);

// The duration a snapshot without one of its own counts for a permanent intent and as the
// longest duration: 30 years of 365 days.
inline constexpr int64_t kDefaultPermanentDurationSeconds = 946'080'000;

struct FeeSnapshot {
  uint16_t SchemaVersion = 0;
  Amount BaseFeePerBytePerDay;
  Amount FixedFeePerIntent;
  Amount CreateIntentFeePerGib;
  Amount CreateIntentFeeFloor;
  Amount BatchCommitFee;
  Amount FinalizeFee;
  Amount ServiceFeeBundle;  // as it stood when the snapshot was built; the formulas skip it
  Amount RenewFee;
  Amount TerminateFee;
  Amount SettleFee;
  Amount PermanentTopUpFee;
  Amount MinCancellationFee;
  uint16_t PermanentReserveBPS = 0;
  int64_t PermanentDurationSeconds = 0;
  int64_t MaxIntentDurationSeconds = 0;
  uint16_t FoundationShareBps = 0;
  uint16_t ValidatorShareBps = 0;
  uint16_t RetrievalShareBps = 0;
  uint16_t CancellationFeeBps = 0;
  uint16_t VoluntaryCancellationFeeBPS = 0;
  uint16_t EarlyTerminationFeeBPS = 0;
  int64_t ReleaseEpochSeconds = 0;
  int64_t PermanentWindowSeconds = 0;

  // The storage fee of one intent of `size` bytes kept for `duration` seconds: per byte and
  // started day plus the fixed fee; a duration of 0 or beyond the limit is charged as permanent
  // (the permanent duration plus the reserve). Fails only with "integer overflow" when a sum
  // leaves the 256-bit range of the framework's integers.
  core::Result<core::BigInt> RequiredFee(int64_t size, int64_t duration) const;
  // The create-intent service fee: per started GiB, at least the floor.
  core::Result<core::BigInt> CreateIntentFee(int64_t size) const;
  // The prepaid service fees of one intent: create-intent, batch-commit and finalize fees.
  core::Result<core::BigInt> ServiceBundle(int64_t size) const;

  bool operator==(const FeeSnapshot&) const = default;
};

struct UploadSession {
  uint16_t SchemaVersion = 0;
  Address Owner{};
  Address Agent{};       // all zero: no agent
  Address GasAccount{};  // all zero: no gas budget
  uint8_t Status = 0;
  Amount TotalLocked;
  Amount FeeRemaining;
  Amount GasBudget;
  Amount RefundedFee;
  Amount RefundedGas;
  storage::FeeSnapshot FeeSnapshot;
  int64_t ExpiresUnix = 0;
  int64_t CreatedAtUnix = 0;
  int64_t ClosedAtUnix = 0;
  uint32_t IntentCount = 0;
  uint32_t OpenIntents = 0;
  uint32_t PlannedIntents = 0;
  Hash ClientRefHash{};
  bool HasClientRef = false;

  bool operator==(const UploadSession&) const = default;
};

// Errors: "fee snapshot schema version %d, want %d" (the field is checked, not overwritten),
// "u128 overflow".
core::Result<core::Bytes> EncodeFeeSnapshot(const FeeSnapshot& s);
// Errors: "fee snapshot schema version %d, want %d", "truncated canonical value",
// "fee snapshot value has %d trailing bytes".
core::Result<FeeSnapshot> DecodeFeeSnapshot(core::ByteView value);

// Errors, in this order: "upload session schema version %d, want %d", "session fee snapshot
// schema version %d, want %d", the snapshot's encode errors, "u128 overflow".
core::Result<core::Bytes> EncodeUploadSession(const UploadSession& s);
// Errors: "upload session schema version %d, want %d", the snapshot's decode errors (a value
// too short to hold the snapshot fails with its schema version error showing 0),
// "canonical boolean must be 0 or 1", "truncated canonical value",
// "upload session value has %d trailing bytes".
core::Result<UploadSession> DecodeUploadSession(core::ByteView value);

// The account holding a session's gas budget: the first 20 bytes of
// SHA-256("ostrel/storage/session-gas" | 0x00 | session id).
Address UploadSessionGasAccount(const Hash& session_id);

}  // namespace zelk::storage
