/*
 * Converts one weight row to and from a fixed 116-byte value. Both directions list the fields in
 * the same order, and that order is the format. The figures are carried without being compared
 * with each other.
 */
#include "x/storage/types/records/state_epoch_weight.h"

#include "platform/core/status_macros.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

core::Result<core::Bytes> EncodeEpochWeight(const EpochWeight& w) {
  Encoder e(kEpochWeightWidth);
  e.U16(kSchemaVersion);
  e.U32(w.MinerID);
  e.Bytes(w.MinerAddress);
  e.U128(w.Weight);
  e.U64(w.StoredBytes);
  e.U128(w.EffectiveBytes);
  e.U128(w.BootBytes);
  e.U128(w.BootWeightBytes);
  e.U128(w.CapacityCapBytes);
  e.Bool(w.CapacityCapEnabled);
  e.Bool(w.CapacityCapApplied);
  // An amount that does not fit 128 bits surfaces here, not at its own write.
  return std::move(e).Finish();
}

core::Result<EpochWeight> DecodeEpochWeight(core::ByteView value) {
  // The exact width stands in for truncation and trailing-byte checks: the reads below consume 2 +
  // 4 + 20 + 16 + 8 + 4 * 16 + 2 = 116 bytes.
  if (value.size() != kEpochWeightWidth) {
    return core::Fail(Errorf("epoch weight width %d, want 116", {Dec(value.size())}));
  }
  Decoder d(value);
  const uint16_t version = d.U16();
  if (version != kSchemaVersion) {
    return core::Fail(
        Errorf("epoch weight schema version %d, want %d", {Dec(version), Dec(kSchemaVersion)}));
  }
  EpochWeight w;
  w.SchemaVersion = kSchemaVersion;
  w.MinerID = d.U32();
  d.Fill(w.MinerAddress);
  w.Weight = d.U128();
  w.StoredBytes = d.U64();
  w.EffectiveBytes = d.U128();
  w.BootBytes = d.U128();
  w.BootWeightBytes = d.U128();
  w.CapacityCapBytes = d.U128();
  ASSIGN_OR_RETURN(w.CapacityCapEnabled, d.ReadBool());
  ASSIGN_OR_RETURN(w.CapacityCapApplied, d.ReadBool());
  return w;
}

}  // namespace zelk::storage
