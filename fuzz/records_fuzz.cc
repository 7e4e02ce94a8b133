// The storage state record decoders: the first byte picks a decoder (modulo the table's
// length), the rest is its input. Any bytes give a record or an error, never a crash, and the
// canonical rule holds both ways: an accepted input encodes back to exactly itself (a flag that
// is read leniently, as a challenge's Expired, excepted: it encodes back as 0 or 1).
//
// A new record kind is one row of kDecoders. A decoder that takes a parameter besides the
// value (a segment count, a form flag) reads it from the first byte of its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "platform/core/bytes.h"
#include "x/storage/types/records/state_challenge.h"
#include "x/storage/types/records/state_challenge_gen.h"
#include "x/storage/types/records/state_collection.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_emission_decay.h"
#include "x/storage/types/records/state_emission_pools.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/records/state_epoch.h"
#include "x/storage/types/records/state_epoch_budget.h"
#include "x/storage/types/records/state_epoch_distribution.h"
#include "x/storage/types/records/state_epoch_weight.h"
#include "x/storage/types/records/state_free_duty.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/records/state_pools.h"
#include "x/storage/types/records/state_probe_gen.h"
#include "x/storage/types/records/state_provider.h"
#include "x/storage/types/records/state_purge_progress.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/records/state_retrieval.h"
#include "x/storage/types/records/state_segment.h"
#include "x/storage/types/records/state_session.h"
#include "x/storage/types/records/state_tokens_released.h"

namespace {

using zelk::core::Bytes;
using zelk::core::ByteView;
namespace storage = zelk::storage;

// The bytes of an encoder's result; an accepted record that cannot be encoded again breaks the
// canonical rule.
Bytes Encoded(zelk::core::Result<Bytes> r) {
  if (!r.has_value()) std::abort();
  return std::move(*r);
}
Bytes Encoded(Bytes b) { return b; }

bool Same(const Bytes& b, ByteView in) {
  return b.size() == in.size() && std::equal(b.begin(), b.end(), in.begin());
}

// Decodes `in`; when it is accepted, its encoding must be `in` again.
template <auto Decode, auto Encode>
bool Canonical(ByteView in) {
  auto r = Decode(in);
  return !r.has_value() || Same(Encoded(Encode(*r)), in);
}

// The commit summary of as many segments as the first byte says.
bool CanonicalCommitSummary(ByteView in) {
  if (in.empty()) return true;
  auto r = storage::DecodeCommitSummary(in.subspan(1), in[0]);
  return !r.has_value() || Same(Encoded(storage::EncodeCommitSummary(*r)), in.subspan(1));
}

// The segment state in the form the first byte's low bit names (1: pinned).
bool CanonicalSegmentState(ByteView in) {
  if (in.empty()) return true;
  const bool pinned = (in[0] & 1) != 0;
  auto r = storage::DecodeSegmentState(in.subspan(1), pinned);
  return !r.has_value() || Same(storage::EncodeSegmentState(pinned, *r), in.subspan(1));
}

// A record whose flag byte at `flag_at` is read leniently: it encodes back to its input with
// that byte written as 0 or 1.
bool SameWithFlag(const Bytes& b, ByteView in, size_t flag_at) {
  if (flag_at >= in.size()) std::abort();
  Bytes normal(in.begin(), in.end());
  normal[flag_at] = normal[flag_at] != 0 ? 1 : 0;
  return b == normal;
}

bool CanonicalChallenge(ByteView in) {
  auto r = storage::DecodeChallenge(in);
  return !r.has_value() ||
         SameWithFlag(Encoded(storage::EncodeChallenge(*r)), in, storage::kChallengeExpiredOffset);
}

bool CanonicalProof(ByteView in) {
  auto r = storage::DecodeProof(in);
  return !r.has_value() ||
         SameWithFlag(Encoded(storage::EncodeProof(*r)), in, storage::ProofSuccessOffset(*r));
}

// The free-duty counters are encoded from their fields.
bool CanonicalFreeDutyQuota(ByteView in) {
  auto r = storage::DecodeFreeDutyQuota(in);
  return !r.has_value() || Same(Encoded(storage::EncodeFreeDutyQuota(r->EpochID, r->Used)), in);
}

bool CanonicalRecoveryProofAdvance(ByteView in) {
  auto r = storage::DecodeRecoveryProofAdvance(in);
  return !r.has_value() ||
         Same(storage::EncodeRecoveryProofAdvance(r->EpochIndex, r->Advances), in);
}

// A tranche in the legacy layout (no release step) reads with step 0 and is written only in
// the current layout: given a step, its encoding less the step's 8 bytes is the input again.
bool CanonicalDealReleaseTranche(ByteView in) {
  auto r = storage::DecodeDealReleaseTranche(in);
  if (!r.has_value()) return true;
  const bool legacy = r->ReleaseEpochSeconds == 0;
  if (legacy) r->ReleaseEpochSeconds = 1;
  Bytes b = Encoded(storage::EncodeDealReleaseTranche(*r));
  if (legacy) b.erase(b.begin() + 18, b.begin() + 26);
  return Same(b, in);
}

struct RecordDecoder {
  const char* name;
  bool (*canonical)(ByteView in);  // false: an accepted input that does not encode to itself
};

constexpr RecordDecoder kDecoders[] = {
    {"intent", Canonical<storage::DecodeIntent, storage::EncodeIntent>},
    {"receipt", Canonical<storage::DecodeReceipt, storage::EncodeReceipt>},
    {"pending activation",
     Canonical<storage::DecodePendingActivation, storage::EncodePendingActivation>},
    {"miner intent aggregate",
     Canonical<storage::DecodeMinerIntentAggregate, storage::EncodeMinerIntentAggregate>},
    {"shard ref", Canonical<storage::DecodeShardRef, storage::EncodeShardRef>},
    {"commit summary", CanonicalCommitSummary},
    {"segment state", CanonicalSegmentState},
    {"fee snapshot", Canonical<storage::DecodeFeeSnapshot, storage::EncodeFeeSnapshot>},
    {"upload session", Canonical<storage::DecodeUploadSession, storage::EncodeUploadSession>},
    {"miner", Canonical<storage::DecodeMiner, storage::EncodeMiner>},
    {"provider", Canonical<storage::DecodeProvider, storage::EncodeProvider>},
    {"challenge", CanonicalChallenge},
    {"proof", CanonicalProof},
    {"challenge assignment",
     Canonical<storage::DecodeChallengeAssignment, storage::EncodeChallengeAssignment>},
    {"challenge generation state",
     Canonical<storage::DecodeChallengeGenState, storage::EncodeChallengeGenState>},
    {"probe generation state",
     Canonical<storage::DecodeProbeGenState, storage::EncodeProbeGenState>},
    {"retrieval state", Canonical<storage::DecodeRetrievalState, storage::EncodeRetrievalState>},
    {"repair task", Canonical<storage::DecodeRepairTask, storage::EncodeRepairTask>},
    {"delete task", Canonical<storage::DecodeDeleteTask, storage::EncodeDeleteTask>},
    {"purge progress", Canonical<storage::DecodePurgeProgress, storage::EncodePurgeProgress>},
    {"collection", Canonical<storage::DecodeCollection, storage::EncodeCollection>},
    {"record", Canonical<storage::DecodeRecord, storage::EncodeRecord>},
    {"envelope", Canonical<storage::DecodeEnvelope, storage::EncodeEnvelope>},
    {"epoch state", Canonical<storage::DecodeEpochState, storage::EncodeEpochState>},
    {"epoch mining budget",
     Canonical<storage::DecodeEpochMiningBudget, storage::EncodeEpochMiningBudget>},
    {"epoch distribution",
     Canonical<storage::DecodeEpochDistribution, storage::EncodeEpochDistribution>},
    {"epoch weight", Canonical<storage::DecodeEpochWeight, storage::EncodeEpochWeight>},
    {"emission year state",
     Canonical<storage::DecodeEmissionYearState, storage::EncodeEmissionYearState>},
    {"emission pools", Canonical<storage::DecodeEmissionPools, storage::EncodeEmissionPools>},
    {"mining reward bucket",
     Canonical<storage::DecodeMiningRewardBucket, storage::EncodeMiningRewardBucket>},
    {"vesting liability",
     Canonical<storage::DecodeVestingLiability, storage::EncodeVestingLiability>},
    {"reward pools", Canonical<storage::DecodeRewardPools, storage::EncodeRewardPools>},
    {"tokens released", Canonical<storage::DecodeTokensReleased, storage::EncodeTokensReleased>},
    {"free-duty quota", CanonicalFreeDutyQuota},
    {"recovery-proof advance", CanonicalRecoveryProofAdvance},
    {"deal release tranche", CanonicalDealReleaseTranche},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const RecordDecoder& d = kDecoders[data[0] % std::size(kDecoders)];
  if (!d.canonical(ByteView(data + 1, size - 1))) std::abort();
  return 0;
}
