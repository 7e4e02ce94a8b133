// Intent: the chain's record of one stored file, kept per 32-byte intent id.
//
// Intent value := schema u16 (=2) | Owner [20] | FileName len u16 (<=512) | FileName |
//   FileSize u64 | SegmentSize u32 | SegmentCount u16 | FileRoot [32] | DataShards u8 |
//   ParityShards u8 | LeafSize u32 | CommitMode u8 | Policy (16) | EncryptionAlgorithm u8 |
//   KeyEnvelopeID [32] | ContentHash [32] | KeyHash [32] | HasCollection bool |
//   CollectionID [32] | DeadlineUnix i64 | CreatedHeight u64 | ReadyAtUnix i64 | Status u8 |
//   StorageStatus u8 | AccessStatus u8 | AccessReason u8 | ExpiresAtUnix i64 |
//   FinalizedAtUnix i64 | FinalizedAtHeight u64 | FinalizeSource u8 | TerminatedAtUnix i64 |
//   TransferNonce u64 | ReleaseTrancheCount u32 | LockedFee amount | PaidFee amount |
//   RefundedFee amount | BurnedFee amount | ServiceFeePaid bool | HasSession bool |
//   SessionID [32] | AutoFinalize bool                       (395 + len(FileName) bytes)
// Policy := DurationSeconds u32 | PermanentReserveBPS u16 | CancellationFeeBPS u16 |
//   VoluntaryCancellationFeeBPS u16 | EarlyTerminationFeeBPS u16 | Flags u16 | Reserved [2]
// The bools are read strictly; the coded bytes (statuses, modes, sources, algorithm, rates)
// are carried unchecked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kMaxIntentFileNameBytes = 512;
inline constexpr size_t kIntentFixedBytes = 395;
inline constexpr size_t kPolicyBytes = 16;

// Intent status values.
inline constexpr uint8_t kIntentStatusPending = 1;
inline constexpr uint8_t kIntentStatusCommitting = 2;
inline constexpr uint8_t kIntentStatusUploaded = 4;
inline constexpr uint8_t kIntentStatusFinalized = 5;
inline constexpr uint8_t kIntentStatusExpired = 6;
inline constexpr uint8_t kIntentStatusTerminated = 7;
inline constexpr uint8_t kIntentStatusSettled = 8;
// Storage status values.
inline constexpr uint8_t kStorageStatusAwaitingUpload = 1;
inline constexpr uint8_t kStorageStatusCommitted = 2;
inline constexpr uint8_t kStorageStatusActive = 3;
inline constexpr uint8_t kStorageStatusExpired = 4;
inline constexpr uint8_t kStorageStatusTerminating = 5;
inline constexpr uint8_t kStorageStatusDeleted = 6;
// Access status values.
inline constexpr uint8_t kAccessStatusPublic = 1;
inline constexpr uint8_t kAccessStatusPrivate = 2;
// Access reasons (0: none).
inline constexpr uint8_t kAccessReasonGovernanceFreeze = 1;
inline constexpr uint8_t kAccessReasonGovernanceBlock = 2;
inline constexpr uint8_t kAccessReasonGovernanceDelete = 3;
inline constexpr uint8_t kAccessReasonUploadExpired = 4;
inline constexpr uint8_t kAccessReasonBillingExpired = 5;
inline constexpr uint8_t kAccessReasonOwnerDeleted = 6;
inline constexpr uint8_t kAccessReasonRetentionClosed = 7;
// Commit modes: under mode 1 the segment records carry the pinned shard hashes.
inline constexpr uint8_t kCommitModePinned = 1;
inline constexpr uint8_t kCommitModeUnpinned = 2;
// Finalize sources (0: not finalized).
inline constexpr uint8_t kFinalizeSourceOwner = 1;
inline constexpr uint8_t kFinalizeSourceAutoFinalize = 2;
// Encryption algorithms (0: none).
inline constexpr uint8_t kEncryptionAes256Gcm = 1;

// The names queries show for the coded values; empty for a value without a name.
std::string_view IntentStatusName(uint8_t v);
std::string_view StorageStatusName(uint8_t v);
std::string_view AccessStatusName(uint8_t v);
std::string_view AccessReasonName(uint8_t v);
std::string_view EncryptionAlgorithmName(uint8_t v);

struct Policy {
  uint32_t DurationSeconds = 0;  // 0: a permanent deal
  uint16_t PermanentReserveBPS = 0;
  uint16_t CancellationFeeBPS = 0;
  uint16_t VoluntaryCancellationFeeBPS = 0;
  uint16_t EarlyTerminationFeeBPS = 0;
  uint16_t Flags = 0;
  std::array<uint8_t, 2> Reserved{};

  bool operator==(const Policy&) const = default;
};

struct Intent {
  uint16_t SchemaVersion = 0;
  Address Owner{};
  std::string FileName;
  uint64_t FileSize = 0;
  uint32_t SegmentSize = 0;
  uint16_t SegmentCount = 0;
  Hash FileRoot{};
  uint8_t DataShards = 0;
  uint8_t ParityShards = 0;
  uint32_t LeafSize = 0;
  uint8_t CommitMode = 0;
  storage::Policy Policy;
  uint8_t EncryptionAlgorithm = 0;
  Hash KeyEnvelopeID{};
  Hash ContentHash{};
  Hash KeyHash{};
  bool HasCollection = false;
  Hash CollectionID{};
  int64_t DeadlineUnix = 0;
  uint64_t CreatedHeight = 0;
  int64_t ReadyAtUnix = 0;
  uint8_t Status = 0;
  uint8_t StorageStatus = 0;
  uint8_t AccessStatus = 0;
  uint8_t AccessReason = 0;
  int64_t ExpiresAtUnix = 0;
  int64_t FinalizedAtUnix = 0;
  uint64_t FinalizedAtHeight = 0;
  uint8_t FinalizeSource = 0;
  int64_t TerminatedAtUnix = 0;
  uint64_t TransferNonce = 0;
  uint32_t ReleaseTrancheCount = 0;
  Amount LockedFee;
  Amount PaidFee;
  Amount RefundedFee;
  Amount BurnedFee;
  bool ServiceFeePaid = false;
  bool HasSession = false;
  Hash SessionID{};
  bool AutoFinalize = false;

  bool operator==(const Intent&) const = default;
};

// The 16 policy bytes, appended to / read from a record's writer or reader (a short reader
// leaves zero fields and holds the truncation error).
void encodePolicy(Encoder& e, const Policy& p);
Policy decodePolicy(Decoder& d);

// Errors: "file name length %d exceeds %d bytes", "u128 overflow".
core::Result<core::Bytes> EncodeIntent(const Intent& intent);
// Errors: "intent schema version %d, want %d", "file name length %d exceeds %d bytes",
// "canonical boolean must be 0 or 1", "truncated canonical value",
// "intent value has %d trailing bytes". A decoded intent has SchemaVersion 2.
core::Result<Intent> DecodeIntent(core::ByteView value);

}  // namespace zelk::storage
