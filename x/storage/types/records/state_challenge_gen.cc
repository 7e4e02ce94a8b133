/*
 * Stores the progress of challenge generation for an epoch, along with a small assignment marker,
 * and refuses any state whose fields contradict each other. The same Validate runs before encoding
 * and after decoding, so both directions accept the same states. It applies the rules common to
 * all phases first, collects the picked miners into a set for the rotation head check, and then
 * branches to the terminal or the running rules. Those branches rely on bounds the common rules
 * have already established, so they must not be run on their own. Refusals made here wrap
 * ErrInvalidChallengeGenState, which lets callers match them as one kind.
 */
#include "x/storage/types/records/state_challenge_gen.h"

#include <unordered_set>
#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

namespace {

using MinerSet = std::unordered_set<uint32_t>;

std::unexpected<core::Error> InvalidChallengeGen(
    std::string_view detail_format, std::initializer_list<std::string_view> args = {}) {
  return core::Fail(Wrapf(ErrInvalidChallengeGenState(), detail_format, args));
}

// The head rules: ids within the high-water mark, no miner twice, no unconsumed entry already
// picked, strictly ascending by (time, miner id).
core::Status validateRotationTop(const std::vector<ChallengeRotationPick>& head,
                                 uint32_t high_water, const MinerSet& picked, uint16_t head_pos) {
  MinerSet seen;
  seen.reserve(head.size());
  for (size_t i = 0; i < head.size(); ++i) {
    const ChallengeRotationPick& e = head[i];
    // Miner ids start at 1, so 0 is refused even when the high-water mark would admit it.
    if (e.MinerID == 0 || e.MinerID > high_water) {
      return InvalidChallengeGen("rotation miner %d outside high-water %d",
                                 {Dec(e.MinerID), Dec(high_water)});
    }
    if (!seen.insert(e.MinerID).second) {
      return InvalidChallengeGen("duplicate rotation miner %d", {Dec(e.MinerID)});
    }
    // Entries before head_pos have been consumed and may already be among the picked miners. With
    // head_pos 2, indexes 0 and 1 skip this test and index 2 onward must be new.
    if (i >= head_pos && picked.contains(e.MinerID)) {
      return InvalidChallengeGen("unconsumed rotation miner %d was already picked",
                                 {Dec(e.MinerID)});
    }
    if (i > 0) {
      const ChallengeRotationPick& prev = head[i - 1];
      // The miner id breaks ties in time, which leaves one valid order for a given set of entries:
      // (100, 7) then (100, 9) passes, while (100, 9) then (100, 7) is refused.
      const bool after =
          e.LastChallengedAtUnix > prev.LastChallengedAtUnix ||
          (e.LastChallengedAtUnix == prev.LastChallengedAtUnix && e.MinerID > prev.MinerID);
      if (!after) return InvalidChallengeGen("rotation head is not strictly sorted");
    }
  }
  return {};
}

// Checks a finished state: the draw and rotation cursors must be cleared, and the counters must
// agree with the recorded reason. Validate has to run first, because the shortfall subtraction
// needs Rotated to be no larger than RotationSlots.
core::Status ValidateTerminal(const ChallengeGenState& s) {
  const uint64_t created = s.Created();
  if (s.TerminalReason < kGenTerminalTargetReached ||
      s.TerminalReason > kGenTerminalCandidatesSpent) {
    return InvalidChallengeGen("terminal reason %d", {Dec(s.TerminalReason)});
  }
  if (s.DrawCursor != 0 || s.CumulativeWeight != 0 || s.Probing || s.Anchor != 0 || s.Wrapped ||
      s.ScanningRotation || s.RotationCursor != 0 || !s.RotationHead.empty() ||
      s.RotationHeadPos != 0) {
    return InvalidChallengeGen("terminal cursor retains active draw state");
  }
  // With 10 rotation slots and 7 rotated, the recorded shortfall must be exactly 3.
  if (s.RotationShortfall != s.RotationSlots - s.Rotated) {
    return InvalidChallengeGen("rotation shortfall %d, want %d",
                               {Dec(s.RotationShortfall), Dec(s.RotationSlots - s.Rotated)});
  }
  switch (s.TerminalReason) {
    case kGenTerminalTargetReached:
      if (created != s.EpochChallenges || s.RosterWeight == 0 || s.MinerHighWater == 0) {
        return InvalidChallengeGen(
            "target terminal created %d roster %d/%d, want %d with candidates",
            {Dec(created), Dec(s.MinerHighWater), Dec(s.RosterWeight), Dec(s.EpochChallenges)});
      }
      break;
    case kGenTerminalNoCandidates:
      // MinerHighWater is not tested here, so it may be nonzero as long as the roster carries no
      // weight.
      if (s.RosterWeight != 0 || created != 0 || s.WeightedSlot != 0 || s.Examined != 0 ||
          s.ReceiptProbes != 0) {
        return InvalidChallengeGen("no-candidate terminal retains weight or draw work");
      }
      break;
    // The range check above leaves only kGenTerminalCandidatesSpent for this branch: there was a
    // roster, yet the target was not met.
    default:
      if (s.RosterWeight == 0 || s.MinerHighWater == 0 || created >= s.EpochChallenges) {
        return InvalidChallengeGen("candidates-spent terminal has inconsistent roster/target");
      }
      break;
  }
  return {};
}

// Checks a state in a phase before the terminal one. It must have a roster, work left to do, and
// no cursor or flag set that its phase does not use.
core::Status ValidateRunning(const ChallengeGenState& s) {
  if (s.TerminalReason != 0 || s.RotationShortfall != 0) {
    return InvalidChallengeGen("nonterminal cursor retains terminal metadata");
  }
  if (s.MinerHighWater == 0 || s.RosterWeight == 0) {
    return InvalidChallengeGen("nonterminal cursor has no candidate roster");
  }
  // Validate has already refused a count above the target, so equality is the one case left to
  // catch. A state that reaches its target must be stored as terminal.
  if (s.Created() == s.EpochChallenges)
    return InvalidChallengeGen("target reached without terminal phase");
  // A cursor of 0 passes, as does one equal to the high-water mark.
  if (s.DrawCursor > s.MinerHighWater || s.Anchor > s.MinerHighWater ||
      s.RotationCursor > s.MinerHighWater) {
    return InvalidChallengeGen("cursor outside miner high-water %d", {Dec(s.MinerHighWater)});
  }
  if (s.Probing) {
    if (s.Anchor == 0 || s.CumulativeWeight == 0) {
      return InvalidChallengeGen("probing cursor lacks anchor/cumulative weight");
    }
  } else if (s.Anchor != 0 || s.Wrapped) {
    // An anchor or a wrap mark has meaning only during probing, so both must be reset when probing
    // ends.
    return InvalidChallengeGen("inactive probing cursor retains anchor/wrap state");
  }
  // With 100 challenges and 20 rotation slots, the weighted phase may hold slots 0 to 79. Slot 80
  // passes the common limit in Validate, but only a later phase may carry it.
  if (s.Phase == kGenPhaseWeighted && s.WeightedSlot >= s.EpochChallenges - s.RotationSlots) {
    return InvalidChallengeGen("weighted phase exhausted its slots");
  }
  if (s.Phase == kGenPhaseRotation) {
    // While the scan is still running, no head entry may have been consumed. Once it is done, the
    // position may go up to the head's size, which means that every entry has been used.
    if (s.ScanningRotation && s.RotationHeadPos != 0) {
      return InvalidChallengeGen("scanning rotation already consumed head entries");
    }
    if (!s.ScanningRotation && s.RotationHeadPos > s.RotationHead.size()) {
      return InvalidChallengeGen("invalid completed rotation head index");
    }
  } else if (s.ScanningRotation || s.RotationCursor != 0 || s.RotationHeadPos != 0 ||
             !s.RotationHead.empty()) {
    return InvalidChallengeGen("non-rotation phase retains rotation state");
  }
  return {};
}

core::Error WidthError(size_t got) {
  return Wrapf(ErrInvalidChallengeGenState(), "width %d, want at least %d",
               {Dec(got), Dec(kChallengeGenStateFixedBytes)});
}

// The strict flag read, its refusal wrapped in the state's base error.
core::Result<bool> ReadFlag(Decoder& d) {
  auto b = d.ReadBool();
  if (!b) return core::Fail(Wrapf(ErrInvalidChallengeGenState(), "%s", {b.error().Text()}));
  return *b;
}

}  // namespace

// The error is built on the first call and the same object is returned from then on, so the
// reference stays valid for wrapping and matching.
const core::Error& ErrInvalidChallengeGenState() {
  static const core::Error e = core::Error::New("invalid challenge generation state");
  return e;
}

core::Status ChallengeAssignment::Validate() const {
  if (SchemaVersion != kSchemaVersion || Outcome != 1) {
    return InvalidChallengeGen("assignment marker schema/outcome %d/%d",
                               {Dec(SchemaVersion), Dec(Outcome)});
  }
  return {};
}

core::Result<core::Bytes> EncodeChallengeAssignment(const ChallengeAssignment& a) {
  // Validating before writing keeps the encoder from producing a marker that the decoder would
  // refuse.
  RETURN_IF_ERROR(a.Validate());
  Encoder e(kChallengeAssignmentBytes);
  e.U16(a.SchemaVersion);
  e.U8(a.Outcome);
  return std::move(e).Take();
}

core::Result<ChallengeAssignment> DecodeChallengeAssignment(core::ByteView value) {
  // The exact width is settled first, two bytes of version and one of outcome, so neither read can
  // run short and no trailing bytes can remain.
  if (value.size() != kChallengeAssignmentBytes) {
    return InvalidChallengeGen("assignment marker width %d, want 3", {Dec(value.size())});
  }
  Decoder d(value);
  ChallengeAssignment a;
  a.SchemaVersion = d.U16();
  a.Outcome = d.U8();
  RETURN_IF_ERROR(a.Validate());
  return a;
}

// Applies the common rules in a fixed order, and the first one broken decides the error text.
// Later steps depend on earlier ones, so moving a check can make a subtraction wrap or change
// which error is reported.
core::Status ChallengeGenState::Validate() const {
  const uint64_t created = Created();
  if (SchemaVersion != kSchemaVersion) {
    return InvalidChallengeGen("schema version %d, want %d",
                               {Dec(SchemaVersion), Dec(kSchemaVersion)});
  }
  if (EpochIndex == 0) return InvalidChallengeGen("epoch index must be positive");
  if (EpochChallenges < 1 || EpochChallenges > kMaxEpochChallenges) {
    return InvalidChallengeGen("epoch challenges %d outside [1,%d]",
                               {Dec(EpochChallenges), Dec(kMaxEpochChallenges)});
  }
  if (RotationSlots >= EpochChallenges) {
    return InvalidChallengeGen("rotation slots %d must be below target %d",
                               {Dec(RotationSlots), Dec(EpochChallenges)});
  }
  if (ProofDeadlineSeconds <= 0) return InvalidChallengeGen("proof deadline must be positive");
  if (Phase < kGenPhaseWeighted || Phase > kGenPhaseTerminal) {
    return InvalidChallengeGen("phase %d outside [1,4]", {Dec(Phase)});
  }
  if (created > EpochChallenges) {
    return InvalidChallengeGen("created %d exceeds target %d",
                               {Dec(created), Dec(EpochChallenges)});
  }
  // RotationSlots is known to be below EpochChallenges by now, so this unsigned subtraction cannot
  // wrap and gives at least 1.
  const uint32_t weighted_limit = EpochChallenges - RotationSlots;
  if (WeightedCreated > WeightedSlot || WeightedSlot > weighted_limit) {
    return InvalidChallengeGen("weighted created %d slot %d limit %d",
                               {Dec(WeightedCreated), Dec(WeightedSlot), Dec(weighted_limit)});
  }
  if (Rotated > RotationSlots) {
    return InvalidChallengeGen("rotated %d exceeds floor %d", {Dec(Rotated), Dec(RotationSlots)});
  }
  if (Examined < created || ReceiptProbes < created) {
    return InvalidChallengeGen("examined %d probes %d below created %d",
                               {Dec(Examined), Dec(ReceiptProbes), Dec(created)});
  }
  // The list may be shorter than the number of created challenges, but not longer.
  if (Picked.size() > created) {
    return InvalidChallengeGen("picked count %d above created/target", {Dec(Picked.size())});
  }
  MinerSet picked;
  picked.reserve(Picked.size());
  for (uint32_t id : Picked) {
    // With a high-water mark of 0, any picked miner at all is refused.
    if (id == 0 || id > MinerHighWater) {
      return InvalidChallengeGen("picked miner %d outside high-water %d",
                                 {Dec(id), Dec(MinerHighWater)});
    }
    if (!picked.insert(id).second)
      return InvalidChallengeGen("duplicate picked miner %d", {Dec(id)});
  }
  // Even if every picked miner also sits in the head, there is room for RotationSlots others: 5
  // picked miners and 3 slots allow 8 entries.
  if (RotationHead.size() > Picked.size() + RotationSlots) {
    return InvalidChallengeGen("rotation head %d exceeds capacity %d",
                               {Dec(RotationHead.size()), Dec(Picked.size() + RotationSlots)});
  }
  // This needs the complete picked set, so it has to come after the loop that fills it.
  RETURN_IF_ERROR(validateRotationTop(RotationHead, MinerHighWater, picked, RotationHeadPos));
  return Phase == kGenPhaseTerminal ? ValidateTerminal(*this) : ValidateRunning(*this);
}

core::Result<core::Bytes> EncodeChallengeGenState(const ChallengeGenState& s) {
  RETURN_IF_ERROR(s.Validate());
  // Each picked miner takes 4 bytes, and each head entry takes 12, an id of 4 and a time of 8.
  Encoder e(kChallengeGenStateFixedBytes + 4 * s.Picked.size() + 12 * s.RotationHead.size());
  e.U16(s.SchemaVersion);
  e.U64(s.EpochIndex);
  e.U64(s.EpochSeed);
  e.I64(s.EpochStartedAtUnix);
  e.U32(s.EpochChallenges);
  e.U32(s.RotationSlots);
  e.I64(s.ProofDeadlineSeconds);
  e.U64(s.RewardCapacityBytesPerOst);
  e.U32(s.MinerHighWater);
  e.U64(s.RosterWeight);
  e.U8(s.Phase);
  e.U32(s.WeightedSlot);
  e.U32(s.WeightedCreated);
  e.U32(s.Rotated);
  e.U32(s.FillCreated);
  e.U64(s.Examined);
  e.U64(s.ReceiptProbes);
  e.U32(s.DrawCursor);
  e.U64(s.CumulativeWeight);
  e.Bool(s.Probing);
  e.U32(s.Anchor);
  e.Bool(s.Wrapped);
  // Both counts belong to the fixed part, ahead of the lists, so the decoder can work out the full
  // width before it reads a single entry.
  e.U16(static_cast<uint16_t>(s.Picked.size()));
  e.U16(static_cast<uint16_t>(s.RotationHead.size()));
  e.U8(s.TerminalReason);
  e.U32(s.RotationShortfall);
  e.Bool(s.ScanningRotation);
  e.U32(s.RotationCursor);
  e.U16(s.RotationHeadPos);
  for (uint32_t id : s.Picked) e.U32(id);
  for (const ChallengeRotationPick& p : s.RotationHead) {
    e.U32(p.MinerID);
    e.I64(p.LastChallengedAtUnix);
  }
  return std::move(e).Take();
}

core::Result<ChallengeGenState> DecodeChallengeGenState(core::ByteView value) {
  // This minimum covers the whole fixed part, so the reads up to the exact width check cannot run
  // short.
  if (value.size() < kChallengeGenStateFixedBytes) return core::Fail(WidthError(value.size()));
  Decoder d(value);
  ChallengeGenState s;
  s.SchemaVersion = d.U16();
  s.EpochIndex = d.U64();
  s.EpochSeed = d.U64();
  s.EpochStartedAtUnix = d.I64();
  s.EpochChallenges = d.U32();
  s.RotationSlots = d.U32();
  s.ProofDeadlineSeconds = d.I64();
  s.RewardCapacityBytesPerOst = d.U64();
  s.MinerHighWater = d.U32();
  s.RosterWeight = d.U64();
  s.Phase = d.U8();
  s.WeightedSlot = d.U32();
  s.WeightedCreated = d.U32();
  s.Rotated = d.U32();
  s.FillCreated = d.U32();
  s.Examined = d.U64();
  s.ReceiptProbes = d.U64();
  s.DrawCursor = d.U32();
  s.CumulativeWeight = d.U64();
  // A refused flag returns at once, so a value with both a bad flag and a wrong total width
  // reports the flag.
  ASSIGN_OR_RETURN(s.Probing, ReadFlag(d));
  s.Anchor = d.U32();
  ASSIGN_OR_RETURN(s.Wrapped, ReadFlag(d));
  const uint16_t picked = d.U16();
  const uint16_t head = d.U16();
  s.TerminalReason = d.U8();
  s.RotationShortfall = d.U32();
  ASSIGN_OR_RETURN(s.ScanningRotation, ReadFlag(d));
  s.RotationCursor = d.U32();
  s.RotationHeadPos = d.U16();
  // Three picked miners and two head entries add 12 + 24 = 36 bytes to the fixed part. Both lists
  // are sized only after this width matches, so a large count in a short value allocates nothing,
  // and no trailing bytes can follow the lists.
  const size_t want = kChallengeGenStateFixedBytes + 4 * size_t{picked} + 12 * size_t{head};
  if (value.size() != want) {
    return InvalidChallengeGen("width %d, want %d", {Dec(value.size()), Dec(want)});
  }
  s.Picked.resize(picked);
  for (uint32_t& id : s.Picked) id = d.U32();
  s.RotationHead.resize(head);
  for (ChallengeRotationPick& p : s.RotationHead) {
    p.MinerID = d.U32();
    p.LastChallengedAtUnix = d.I64();
  }
  // The bytes may have the right shape and still hold contradictory fields, so the state is
  // returned only after the full check.
  RETURN_IF_ERROR(s.Validate());
  return s;
}

}  // namespace zelk::storage
