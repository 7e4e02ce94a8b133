/*
 * Checks, writes and reads the cursor that generates an epoch's retrieval probes. Validate holds
 * the rules on the fields: it tests the common ones, settles the case of no miners, and passes the
 * rest to ValidateFinished or ValidateWalking according to Done. The encoder runs it before
 * writing and the decoder after reading, so neither returns success for a cursor that breaks the
 * rules. Each failure wraps ErrInvalidProbeGenState.
 */
#include "x/storage/types/records/state_probe_gen.h"

#include <string>

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

using std::to_string;

// "%w: <detail>" over the record's base error.
std::unexpected<core::Error> InvalidProbeGen(std::string_view format,
                                             std::initializer_list<std::string_view> args = {}) {
  return core::Fail(Wrapf(ErrInvalidProbeGenState(), format, args));
}

bool ScanClosed(const ProbeGenState& s) {
  return s.ScanMinerID == 0 && s.ScanLimit == 0 && s.ScanStart == 0 && s.ScanCursor == 0 &&
         !s.ScanInitialized;
}

// Runs after the range checks of Validate. The cursor must name a miner, with either a full scan
// of that miner or no scan at all.
core::Status ValidateWalking(const ProbeGenState& s) {
  if (s.Target == 0) return InvalidProbeGen("nonterminal cursor has zero target");
  if (s.NextMinerID == 0) return InvalidProbeGen("nonterminal cursor has no examined miner");
  if (s.ScanInitialized) {
    // Start and cursor must both be below the limit but are not compared with each other: with
    // limit 8, start 5 and cursor 2 pass, while cursor 8 fails.
    if (s.ScanMinerID != 0 && s.ScanMinerID == s.NextMinerID && s.ScanLimit != 0 &&
        s.ScanStart < s.ScanLimit && s.ScanCursor < s.ScanLimit) {
      return {};
    }
    return InvalidProbeGen("initialized scan miner " + to_string(s.ScanMinerID) + " limit " +
                           to_string(s.ScanLimit) + " start " + to_string(s.ScanStart) +
                           " cursor " + to_string(s.ScanCursor));
  }
  if (ScanClosed(s)) return {};
  return InvalidProbeGen("inactive scan retains miner/geometry");
}

core::Status ValidateFinished(const ProbeGenState& s) {
  // A finished cursor may have created fewer probes than Target, even none, but with a nonzero
  // Target it must have examined something.
  if (s.Target != 0 && s.Examined == 0)
    return InvalidProbeGen("terminal cursor has no examined work");
  if (s.NextMinerID == 0 && ScanClosed(s)) return {};
  return InvalidProbeGen("terminal cursor retains active scan state");
}

}  // namespace

const core::Error& ErrInvalidProbeGenState() {
  static const core::Error kErr = core::Error::New("invalid retrieval probe generation state");
  return kErr;
}

core::Status ProbeGenState::Validate() const {
  if (SchemaVersion != kSchemaVersion) {
    return InvalidProbeGen("schema version " + to_string(SchemaVersion) + ", want " +
                           to_string(kSchemaVersion));
  }
  if (EpochIndex == 0) return InvalidProbeGen("epoch index must be positive");
  if (DeadlineSeconds <= 0) return InvalidProbeGen("deadline seconds must be positive");
  if (PerMinerCap == 0) return InvalidProbeGen("per-miner cap must be positive");
  if (Phase > 1) return InvalidProbeGen("phase " + to_string(Phase) + " outside [0,1]");
  // Created may not pass the smaller of the two counts: with Target 5 and Examined 3, Created 3
  // passes and 4 fails.
  if (Created > Target || Created > Examined) {
    return InvalidProbeGen("created " + to_string(Created) + " target " + to_string(Target) +
                           " examined " + to_string(Examined));
  }
  // With no miners the only valid cursor is a finished one. The return here bypasses
  // ValidateFinished, so Target may be nonzero with nothing examined.
  if (MinerHighWater == 0) {
    if (Done && StartMinerID == 0 && NextMinerID == 0 && ScanClosed(*this)) return {};
    return InvalidProbeGen("zero miner high-water requires an empty terminal cursor");
  }
  if (StartMinerID == 0 || StartMinerID > MinerHighWater) {
    return InvalidProbeGen("miner high-water " + to_string(MinerHighWater) + " start " +
                           to_string(StartMinerID));
  }
  if (NextMinerID > MinerHighWater || ScanMinerID > MinerHighWater) {
    return InvalidProbeGen("cursor miner outside high-water: next " + to_string(NextMinerID) +
                           " scan " + to_string(ScanMinerID) + " high " +
                           to_string(MinerHighWater));
  }
  // Phase 0 allows the start miner up to the high-water mark, phase 1 the IDs below the start.
  // With high-water 10 and start 7, that is 7 to 10 and 1 to 6. Zero is let through here because a
  // finished cursor carries it.
  if (Phase == 0 && NextMinerID != 0 && NextMinerID < StartMinerID) {
    return InvalidProbeGen("phase zero next miner " + to_string(NextMinerID) + " is below start " +
                           to_string(StartMinerID));
  }
  // With start 1, phase 1 has no miner to name, so NextMinerID can only be 0 and the cursor must
  // be Done.
  if (Phase == 1 && NextMinerID >= StartMinerID) {
    return InvalidProbeGen("phase one next miner " + to_string(NextMinerID) + " reached start " +
                           to_string(StartMinerID));
  }
  return Done ? ValidateFinished(*this) : ValidateWalking(*this);
}

core::Result<core::Bytes> EncodeProbeGenState(const ProbeGenState& s) {
  if (auto ok = s.Validate(); !ok) return core::Fail(ok.error());
  Encoder e;
  e.U16(s.SchemaVersion);
  e.U64(s.EpochIndex);
  e.U64(s.Seed);
  e.U32(s.MinerHighWater);
  e.U32(s.StartMinerID);
  e.U32(s.NextMinerID);
  e.U32(s.ScanMinerID);
  e.U32(s.Target);
  e.U32(s.PerMinerCap);
  e.I64(s.DeadlineSeconds);
  e.U64(s.Created);
  e.U64(s.Examined);
  e.U8(s.Phase);
  e.Bool(s.ScanInitialized);
  e.U64(s.ScanLimit);
  e.U64(s.ScanStart);
  e.U64(s.ScanCursor);
  e.Bool(s.Done);
  return e.BytesCopy();
}

core::Result<ProbeGenState> DecodeProbeGenState(core::ByteView value) {
  // An exact width also rules out trailing bytes, so no Finish call follows the reads.
  if (value.size() != kProbeGenStateWidth) {
    return InvalidProbeGen("width " + to_string(value.size()) + ", want 93");
  }
  // The width is checked, so no read below runs short; only a boolean can fail.
  Decoder d(value);
  ProbeGenState s;
  s.SchemaVersion = d.U16();
  s.EpochIndex = d.U64();
  s.Seed = d.U64();
  s.MinerHighWater = d.U32();
  s.StartMinerID = d.U32();
  s.NextMinerID = d.U32();
  s.ScanMinerID = d.U32();
  s.Target = d.U32();
  s.PerMinerCap = d.U32();
  s.DeadlineSeconds = d.I64();
  s.Created = d.U64();
  s.Examined = d.U64();
  s.Phase = d.U8();
  // Keeps the text of the codec's error but puts it under this record's base error.
  auto bool_error = [](const core::Error& e) {
    return core::Fail(Wrapf(ErrInvalidProbeGenState(), "%v", {e.Text()}));
  };
  auto scan_initialized = d.ReadBool();
  if (!scan_initialized) return bool_error(scan_initialized.error());
  s.ScanInitialized = *scan_initialized;
  s.ScanLimit = d.U64();
  s.ScanStart = d.U64();
  s.ScanCursor = d.U64();
  auto done = d.ReadBool();
  if (!done) return bool_error(done.error());
  s.Done = *done;
  if (auto ok = s.Validate(); !ok) return core::Fail(ok.error());
  return s;
}

}  // namespace zelk::storage
