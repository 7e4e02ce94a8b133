/*
 * Checks, writes and reads the record of an epoch payout in progress. The writer and the reader
 * share one Validate, run before the first byte is written and after the last is read, so a record
 * that breaks a rule is neither encoded nor returned. Failures found here wrap
 * ErrInvalidEpochDistribution, while errors from the epoch id functions pass through unchanged.
 * The bytes carry no field tags, so reads and writes must keep the same order.
 */
#include "x/storage/types/records/state_epoch_distribution.h"

#include <limits>

#include "x/storage/types/records/double_wrap.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

std::unexpected<core::Error> InvalidEpochDistribution(
    std::string_view format, std::initializer_list<std::string_view> args = {}) {
  return core::Fail(Wrapf(ErrInvalidEpochDistribution(), format, args));
}

// An unset amount passes, since Validate counts it as zero. The limit is on bit length: 2^128 - 1
// has 128 bits and passes, 2^128 has 129 and fails with an error that wraps the overflow error as
// well.
core::Status CheckAmount(const Amount& a, std::string_view name) {
  if (!a) return {};
  if (a->sign() < 0) return InvalidEpochDistribution("%s must not be negative", {name});
  if (core::BitLen(*a) > 128) {
    return core::Fail(WrapfBoth(ErrInvalidEpochDistribution(), ErrU128Overflow(), "%s %w",
                                {name, ErrU128Overflow().Text()}));
  }
  return {};
}

}  // namespace

core::Status EpochDistribution::Validate() const {
  if (SchemaVersion != kSchemaVersion) {
    return InvalidEpochDistribution("schema version %d, want %d",
                                    {Dec(SchemaVersion), Dec(kSchemaVersion)});
  }
  if (Pass == 0 || Pass > kEpochPassJudge)
    return InvalidEpochDistribution("pass %d outside 1..3", {Dec(Pass)});
  auto number = ParseEpochID(EpochID);
  if (!number) return core::Fail(number.error());
  // The qualifier is needed because the member NextEpochID hides the function of that name here.
  auto successor = storage::NextEpochID(EpochID);
  if (!successor) return core::Fail(successor.error());
  if (NextEpochID != *successor) {
    return InvalidEpochDistribution("next epoch %q, want %q", {NextEpochID, *successor});
  }
  if (JudgeEpoch != *number) {
    return InvalidEpochDistribution("judge epoch %d, want %d", {Dec(JudgeEpoch), Dec(*number)});
  }
  if (auto ok = CheckAmount(Amount, "amount"); !ok) return ok;
  if (auto ok = CheckAmount(Distributed, "distributed"); !ok) return ok;
  if (auto ok = CheckAmount(TotalWeight, "total weight"); !ok) return ok;
  // Unset amounts become zero for the comparison. With Amount 1000, Distributed may be 1000 but
  // not 1001; with Amount unset it must be zero or unset.
  const core::BigInt amount = AmountOrZero(Amount);
  const core::BigInt distributed = AmountOrZero(Distributed);
  if (distributed > amount) {
    return InvalidEpochDistribution("distributed %s exceeds amount %s",
                                    {core::ToDecimal(distributed), core::ToDecimal(amount)});
  }
  if (Weighted < Miners) {
    return InvalidEpochDistribution("miners %d exceeds weighted %d", {Dec(Miners), Dec(Weighted)});
  }
  if (BootBps > kEpochDistributionMaxBootBps) {
    return InvalidEpochDistribution("boot bps %d exceeds 10000", {Dec(BootBps)});
  }
  if (Params.empty()) return InvalidEpochDistribution("frozen params are empty");
  return {};
}

core::Result<core::Bytes> EncodeEpochDistribution(const EpochDistribution& r) {
  if (auto ok = r.Validate(); !ok) return core::Fail(ok.error());
  // Params sits behind a u32 length, which could not hold a larger size.
  if (r.Params.size() > std::numeric_limits<uint32_t>::max()) {
    return InvalidEpochDistribution("variable field exceeds length prefix");
  }
  Encoder e(kEpochDistributionFixedWidth + r.EpochID.size() + r.NextEpochID.size() +
            r.Params.size());
  e.U16(r.SchemaVersion);
  e.U8(r.Pass);
  e.Bytes16(core::AsBytes(r.EpochID));
  e.U64(r.JudgeEpoch);
  e.Bytes16(core::AsBytes(r.NextEpochID));
  e.U128(r.Amount);
  e.U128(r.Distributed);
  e.U128(r.TotalWeight);
  e.U32(r.Cursor);
  e.U64(r.Weighted);
  e.U64(r.Miners);
  e.U32(r.BootBps);
  e.I64(r.Now);
  e.U64(r.StartedAtHeight);
  e.Bytes32(r.Params);
  // Validate has bounded every amount to 128 bits, so the writer has recorded no error.
  return std::move(e).Finish();
}

core::Result<EpochDistribution> DecodeEpochDistribution(core::ByteView value) {
  // Exactly 107 bytes gets past this test but still fails later, because no room is left for the
  // params that Validate requires.
  if (value.size() < kEpochDistributionFixedWidth) {
    return InvalidEpochDistribution("width %d, want at least 107", {Dec(value.size())});
  }
  Decoder d(value);
  EpochDistribution r;
  r.SchemaVersion = d.U16();
  // Tested before the other fields are read, as their layout holds for this version only.
  if (r.SchemaVersion != kSchemaVersion) {
    return InvalidEpochDistribution("schema version %d, want %d",
                                    {Dec(r.SchemaVersion), Dec(kSchemaVersion)});
  }
  r.Pass = d.U8();
  r.EpochID = d.Text(d.U16());
  r.JudgeEpoch = d.U64();
  r.NextEpochID = d.Text(d.U16());
  r.Amount = d.U128();
  r.Distributed = d.U128();
  r.TotalWeight = d.U128();
  r.Cursor = d.U32();
  r.Weighted = d.U64();
  r.Miners = d.U64();
  r.BootBps = d.U32();
  r.Now = d.I64();
  r.StartedAtHeight = d.U64();
  r.Params = d.Bytes(d.U32());
  // A short read does not stop the sequence: later fields come back as zero and the reader keeps
  // the error. Testing it before Validate reports the truncation rather than a rule broken by a
  // zero field.
  if (const core::Error* err = d.Err())
    return InvalidEpochDistribution("decode: %v", {err->Text()});
  if (d.Remaining() != 0) return InvalidEpochDistribution("trailing bytes");
  if (auto ok = r.Validate(); !ok) return core::Fail(ok.error());
  return r;
}

}  // namespace zelk::storage
