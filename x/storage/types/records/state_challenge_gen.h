// The resumable cursor of one epoch's challenge generation (ChallengeGenState, one record for
// the module) and the marker of a resolved assignment slot (ChallengeAssignment). Both run
// their validation on every encode and decode, so a state that breaks a rule can neither be
// written nor read back. Every error wraps ErrInvalidChallengeGenState.
//
// ChallengeAssignment value := schema u16 (=2) | Outcome u8 (=1)      (exactly 00 02 01)
// ChallengeGenState value := schema u16 | EpochIndex u64 | EpochSeed u64 |
//   EpochStartedAtUnix i64 | EpochChallenges u32 | RotationSlots u32 |
//   ProofDeadlineSeconds i64 | RewardCapacityBytesPerOst u64 | MinerHighWater u32 |
//   RosterWeight u64 | Phase u8 | WeightedSlot u32 | WeightedCreated u32 | Rotated u32 |
//   FillCreated u32 | Examined u64 | ReceiptProbes u64 | DrawCursor u32 |
//   CumulativeWeight u64 | Probing bool | Anchor u32 | Wrapped bool | p = len(Picked) u16 |
//   h = len(RotationHead) u16 | TerminalReason u8 | RotationShortfall u32 |
//   ScanningRotation bool | RotationCursor u32 | RotationHeadPos u16 | Picked u32 x p |
//   (MinerID u32 | LastChallengedAtUnix i64) x h             (exactly 129 + 4p + 12h bytes)
// From offset 113 on the bytes do not follow the declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kChallengeAssignmentBytes = 3;
inline constexpr size_t kChallengeGenStateFixedBytes = 129;
inline constexpr uint32_t kMaxEpochChallenges = 1024;

// Generation phases and terminal reasons.
inline constexpr uint8_t kGenPhaseWeighted = 1;
inline constexpr uint8_t kGenPhaseRotation = 2;
inline constexpr uint8_t kGenPhaseFill = 3;
inline constexpr uint8_t kGenPhaseTerminal = 4;
inline constexpr uint8_t kGenTerminalTargetReached = 1;
inline constexpr uint8_t kGenTerminalNoCandidates = 2;
inline constexpr uint8_t kGenTerminalCandidatesSpent = 3;

// "invalid challenge generation state": the base of every error of these two records.
const core::Error& ErrInvalidChallengeGenState();

struct ChallengeAssignment {
  uint16_t SchemaVersion = 0;
  uint8_t Outcome = 0;  // 1: the slot is resolved

  // "%w: assignment marker schema/outcome %d/%d" unless the version is 2 and the outcome 1.
  core::Status Validate() const;
  bool operator==(const ChallengeAssignment&) const = default;
};

struct ChallengeRotationPick {
  uint32_t MinerID = 0;
  // Seconds since 1970; a never challenged miner is entered with the smallest value.
  int64_t LastChallengedAtUnix = 0;

  bool operator==(const ChallengeRotationPick&) const = default;
};

struct ChallengeGenState {
  uint16_t SchemaVersion = 0;
  uint64_t EpochIndex = 0;
  uint64_t EpochSeed = 0;
  int64_t EpochStartedAtUnix = 0;
  uint32_t EpochChallenges = 0;
  uint32_t RotationSlots = 0;
  int64_t ProofDeadlineSeconds = 0;
  uint64_t RewardCapacityBytesPerOst = 0;
  uint32_t MinerHighWater = 0;
  uint64_t RosterWeight = 0;
  uint8_t Phase = 0;
  uint32_t WeightedSlot = 0;
  uint32_t WeightedCreated = 0;
  uint32_t Rotated = 0;
  uint32_t FillCreated = 0;
  uint64_t Examined = 0;
  uint64_t ReceiptProbes = 0;
  uint32_t DrawCursor = 0;
  uint64_t CumulativeWeight = 0;
  bool Probing = false;
  uint32_t Anchor = 0;
  bool Wrapped = false;
  std::vector<uint32_t> Picked;
  bool ScanningRotation = false;
  uint32_t RotationCursor = 0;
  std::vector<ChallengeRotationPick> RotationHead;
  uint16_t RotationHeadPos = 0;
  uint8_t TerminalReason = 0;
  uint32_t RotationShortfall = 0;

  // WeightedCreated + Rotated + FillCreated.
  uint64_t Created() const {
    return uint64_t{WeightedCreated} + uint64_t{Rotated} + uint64_t{FillCreated};
  }
  // No error for a consistent state, else the first rule broken.
  core::Status Validate() const;
  bool operator==(const ChallengeGenState&) const = default;
};

core::Result<core::Bytes> EncodeChallengeAssignment(const ChallengeAssignment& a);
// "%w: assignment marker width %d, want 3", then the marker's validation.
core::Result<ChallengeAssignment> DecodeChallengeAssignment(core::ByteView value);

// Validates, then writes; the validation error unchanged.
core::Result<core::Bytes> EncodeChallengeGenState(const ChallengeGenState& s);
// Errors: "%w: width %d, want at least %d", "%w: %v" (a flag byte other than 0 or 1),
// "%w: width %d, want %d" (a length that the counts do not give), then the validation's.
core::Result<ChallengeGenState> DecodeChallengeGenState(core::ByteView value);

}  // namespace zelk::storage
