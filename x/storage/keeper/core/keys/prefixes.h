// The prefix bytes of the storage module's one flat store. Every key begins with one prefix
// byte between 0x80 and 0xBE, or 0xC8 to 0xCB; the families 0x91, 0x92, 0x96, 0x97, 0x98,
// 0x99, 0xA8, 0xBD and 0xBE put a sub-kind byte after it. The sub-kinds 0x91 0x00, 0x92 0x00 and 0x99 0x03 are free.
// The key builders (*_keys.h beside this file) are the only writers of these bytes.
#pragma once

#include <cstdint>

namespace zelk::storage::keeper::prefix {

inline constexpr uint8_t kIntent = 0x80;
inline constexpr uint8_t kSlotReceipt = 0x81;
inline constexpr uint8_t kCommitSummary = 0x82;
inline constexpr uint8_t kMinerIntentAggregate = 0x83;
inline constexpr uint8_t kMiner = 0x84;
inline constexpr uint8_t kMinerAddress = 0x85;
inline constexpr uint8_t kForwardActive = 0x86;
inline constexpr uint8_t kMinerSlot = 0x87;
inline constexpr uint8_t kAutoFinalizeQueue = 0x88;
inline constexpr uint8_t kIntentCounter = 0x89;
inline constexpr uint8_t kMinerHighWater = 0x8A;
inline constexpr uint8_t kOwnerIntents = 0x8B;
inline constexpr uint8_t kUploadDeadline = 0x8C;
inline constexpr uint8_t kSegmentState = 0x8D;
inline constexpr uint8_t kPurgeQueue = 0x8E;
inline constexpr uint8_t kAutoFinalizeCursor = 0x8F;
inline constexpr uint8_t kShardRef = 0x90;
inline constexpr uint8_t kRepairTasks = 0x91;
inline constexpr uint8_t kDeleteTasks = 0x92;
inline constexpr uint8_t kChallenge = 0x93;
inline constexpr uint8_t kProof = 0x94;
inline constexpr uint8_t kProvider = 0x95;
inline constexpr uint8_t kUploadSessions = 0x96;
inline constexpr uint8_t kCollections = 0x97;
inline constexpr uint8_t kDataRecords = 0x98;
inline constexpr uint8_t kKeyEnvelopes = 0x99;
inline constexpr uint8_t kDeferredRelease = 0x9A;
inline constexpr uint8_t kPermanentSubsidy = 0x9B;
inline constexpr uint8_t kPendingActivation = 0x9C;
inline constexpr uint8_t kReleaseTranche = 0x9D;
inline constexpr uint8_t kReverseActive = 0x9E;
inline constexpr uint8_t kBillingExpiry = 0x9F;
inline constexpr uint8_t kRedemptionQueue = 0xA0;
inline constexpr uint8_t kParams = 0xA1;
inline constexpr uint8_t kRewardPools = 0xA2;
inline constexpr uint8_t kMiningRewardBucket = 0xA3;
inline constexpr uint8_t kVestingLiability = 0xA4;
inline constexpr uint8_t kVestingPrune = 0xA5;
inline constexpr uint8_t kEpochMiningBudget = 0xA6;
inline constexpr uint8_t kEmissionPools = 0xA7;
inline constexpr uint8_t kTokenomicsAddresses = 0xA8;
inline constexpr uint8_t kEmissionDecayAnchor = 0xA9;
inline constexpr uint8_t kEmissionYearState = 0xAA;
inline constexpr uint8_t kEmissionRampStart = 0xAB;
inline constexpr uint8_t kNetworkStoredBytes = 0xAC;
inline constexpr uint8_t kCapacityDay = 0xAD;
inline constexpr uint8_t kRetrievalState = 0xAE;
inline constexpr uint8_t kEpochDistribution = 0xAF;
inline constexpr uint8_t kEpochWeight = 0xB0;
inline constexpr uint8_t kTokensReleased = 0xB1;
inline constexpr uint8_t kEpochState = 0xB2;
inline constexpr uint8_t kChallengeDeadline = 0xB3;
inline constexpr uint8_t kProbeGenState = 0xB4;
inline constexpr uint8_t kAuditWeight = 0xB5;
inline constexpr uint8_t kChallengeGenState = 0xB6;
inline constexpr uint8_t kChallengeAssignment = 0xB7;
inline constexpr uint8_t kFreeProofQuota = 0xB8;
inline constexpr uint8_t kFreeAnnounceQuota = 0xB9;
inline constexpr uint8_t kFreeMaintenanceQuota = 0xBA;
inline constexpr uint8_t kPendingFreeDuty = 0xBB;
inline constexpr uint8_t kRecoveryProofAdvance = 0xBC;
inline constexpr uint8_t kChallengeIndexes = 0xBD;
inline constexpr uint8_t kIntentIndexes = 0xBE;
// The back-off and the parked rows of end-of-block queue entries that failed
// (state/entry_backoff.h).
inline constexpr uint8_t kEntryBackoff = 0xC8;
inline constexpr uint8_t kParkedEntry = 0xC9;
// The number of miner records (state/counters.h).
inline constexpr uint8_t kMinerCount = 0xCA;
// The running totals of intents (state/intent_totals.h).
inline constexpr uint8_t kIntentTotals = 0xCB;

// Sub-kinds.
inline constexpr uint8_t kRecord = 0x01;
inline constexpr uint8_t kRepairDue = 0x02;
inline constexpr uint8_t kRepairRetention = 0x03;
inline constexpr uint8_t kHolderRepairs = 0x04;
inline constexpr uint8_t kHolderSweeps = 0x05;
inline constexpr uint8_t kUnpaidRepairs = 0x06;
inline constexpr uint8_t kDeleteDue = 0x02;
inline constexpr uint8_t kDeleteRetention = 0x03;
inline constexpr uint8_t kDeleteLatestGeneration = 0x04;
inline constexpr uint8_t kDeleteGenerationCounter = 0x05;
inline constexpr uint8_t kDeletesByMiner = 0x06;
inline constexpr uint8_t kDeletesIndexedByMiner = 0x07;
inline constexpr uint8_t kSessionClientRef = 0x02;
inline constexpr uint8_t kSessionDue = 0x03;
inline constexpr uint8_t kSessionGasAccount = 0x04;
inline constexpr uint8_t kSessionAgent = 0x05;
inline constexpr uint8_t kSessionOwner = 0x06;
inline constexpr uint8_t kOwnerCollections = 0x02;
inline constexpr uint8_t kRecordsByIntent = 0x02;
inline constexpr uint8_t kRecordChildren = 0x03;
inline constexpr uint8_t kRecordsByCollection = 0x04;
inline constexpr uint8_t kEnvelopesByIntent = 0x02;
inline constexpr uint8_t kDelegatedRevocation = 0x04;
inline constexpr uint8_t kVestingMarker = 0x01;
inline constexpr uint8_t kFoundationAddress = 0x01;
inline constexpr uint8_t kRetrievalAddress = 0x02;
inline constexpr uint8_t kAirdropAddress = 0x03;
inline constexpr uint8_t kTokenomicsMarker = 0x04;
inline constexpr uint8_t kChallengesByMiner = 0x01;
inline constexpr uint8_t kOpenChallengesByMiner = 0x02;
inline constexpr uint8_t kOpenChallenges = 0x03;
inline constexpr uint8_t kClosedChallenges = 0x04;
inline constexpr uint8_t kIntentsByRoot = 0x01;
inline constexpr uint8_t kReceiptsByShard = 0x02;
inline constexpr uint8_t kForwardByIntent = 0x03;
inline constexpr uint8_t kOpenIntents = 0x04;
inline constexpr uint8_t kMovedReleaseRows = 0x05;

// The value of a marker row; any other value under a marker key is malformed.
inline constexpr uint8_t kMarker = 0x01;

}  // namespace zelk::storage::keeper::prefix
