/*
 * Encodes and decodes two small counters that share one base error and one trailing-bytes error.
 * The quota has a variable-length id, so both of its directions check the length; the advance has
 * a fixed width and its encoder cannot fail.
 */
#include "x/storage/types/records/state_free_duty.h"

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

core::Error LengthError(size_t n) {
  return Wrapf(ErrInvalidFreeDutyRecord(), "epoch id length %d", {Dec(n)});
}

core::Error FreeDutyTrailing(size_t) { return Wrapf(ErrInvalidFreeDutyRecord(), "trailing bytes"); }

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const core::Error& ErrInvalidFreeDutyRecord() {
  static const core::Error kErr = core::Error::New("invalid free-duty record");
  return kErr;
}

core::Result<core::Bytes> EncodeFreeDutyQuota(std::string_view epoch_id, uint32_t used) {
  // The same bounds as in the decoder, so no value is written that could not be read back. The id
  // "epoch_1" gives 2 + 7 + 4 = 13 bytes.
  if (epoch_id.empty() || epoch_id.size() > kFreeDutyMaxEpochID) {
    return core::Fail(LengthError(epoch_id.size()));
  }
  Encoder e(6 + epoch_id.size());
  e.Bytes16(core::AsBytes(epoch_id));
  e.U32(used);
  return std::move(e).Take();
}

core::Result<FreeDutyQuota> DecodeFreeDutyQuota(core::ByteView value) {
  Decoder d(value);
  // A value too short for the length reads length 0, which fails here rather than as a
  // truncation.
  const uint16_t n = d.U16();
  if (n == 0 || n > kFreeDutyMaxEpochID) return core::Fail(LengthError(n));
  FreeDutyQuota q;
  q.EpochID = d.Text(n);
  q.Used = d.U32();
  // Reports a value that ended early as well as one with bytes left over, so the fields count only
  // once this passes.
  if (auto ok = d.Finish(FreeDutyTrailing); !ok) return core::Fail(ok.error());
  return q;
}

core::Bytes EncodeRecoveryProofAdvance(uint64_t epoch_index, uint32_t advances) {
  Encoder e(kRecoveryProofAdvanceWidth);
  e.U64(epoch_index);
  e.U32(advances);
  return std::move(e).Take();
}

core::Result<RecoveryProofAdvance> DecodeRecoveryProofAdvance(core::ByteView value) {
  Decoder d(value);
  RecoveryProofAdvance a;
  a.EpochIndex = d.U64();
  a.Advances = d.U32();
  if (auto ok = d.Finish(FreeDutyTrailing); !ok) return core::Fail(ok.error());
  return a;
}

}  // namespace zelk::storage
