/*
 * Converts a retrieval record to and from a fixed-width value, field by field in one order that
 * both functions must share. The decoder refuses a wrong width or schema version and takes
 * counters and times as they come.
 */
#include "x/storage/types/records/state_retrieval.h"

#include <string>

namespace zelk::storage {

core::Result<core::Bytes> EncodeRetrievalState(const RetrievalState& s) {
  Encoder e;
  // A record built with version 0 therefore decodes as 2 and no longer compares equal to its
  // source.
  e.U16(kSchemaVersion);
  e.U32(s.MinerID);
  e.U64(s.RetrievalJudgeEpoch);
  e.U64(s.RetrievalWindowAssigned);
  e.U64(s.RetrievalWindowMissed);
  e.U64(s.RetrievalProbeSuccess);
  e.U64(s.RetrievalProbeBytes);
  e.U32(s.RetrievalQualityBps);
  e.U64(s.RetrievalJudgedWindows);
  e.U64(s.RetrievalBadWindows);
  e.I64(s.RetrievalSuspendUntilUnix);
  e.I64(s.LastRetrievalSlashAtUnix);
  e.U128(s.TotalRetrievalSlashed);
  e.U64(s.RetrievalProbeEpoch);
  e.U32(s.RetrievalEpochProbes);
  // The encoder keeps the error from the U128 call, so one test after the last field is enough.
  if (const core::Error* err = e.Err()) return core::Fail(*err);
  return e.BytesCopy();
}

core::Result<RetrievalState> DecodeRetrievalState(core::ByteView value) {
  // The reads below take exactly 110 bytes, so this test covers both truncated and trailing input.
  if (value.size() != kRetrievalStateWidth) {
    return core::Fail("retrieval state width " + std::to_string(value.size()) + ", want 110");
  }
  Decoder d(value);
  RetrievalState s;
  s.SchemaVersion = d.U16();
  if (s.SchemaVersion != kSchemaVersion) {
    return core::Fail("retrieval state schema version " + std::to_string(s.SchemaVersion) +
                      ", want " + std::to_string(kSchemaVersion));
  }
  s.MinerID = d.U32();
  s.RetrievalJudgeEpoch = d.U64();
  s.RetrievalWindowAssigned = d.U64();
  s.RetrievalWindowMissed = d.U64();
  s.RetrievalProbeSuccess = d.U64();
  s.RetrievalProbeBytes = d.U64();
  s.RetrievalQualityBps = d.U32();
  s.RetrievalJudgedWindows = d.U64();
  s.RetrievalBadWindows = d.U64();
  s.RetrievalSuspendUntilUnix = d.I64();
  s.LastRetrievalSlashAtUnix = d.I64();
  s.TotalRetrievalSlashed = d.U128();
  s.RetrievalProbeEpoch = d.U64();
  s.RetrievalEpochProbes = d.U32();
  return s;
}

}  // namespace zelk::storage
