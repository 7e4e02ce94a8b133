/*
 * Converts an epoch's mining budget, an id with two amounts, to and from bytes. Encoding has no
 * separate validation step and checks the signs and the id length itself before it writes.
 * Decoding checks the version, then the width that the id length calls for, and then reads the
 * fields.
 */
#include "x/storage/types/records/state_epoch_budget.h"

#include <limits>

#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

std::unexpected<core::Error> InvalidEpochBudget(std::string_view format,
                                                std::initializer_list<std::string_view> args = {}) {
  return core::Fail(Wrapf(ErrInvalidEpochMiningBudget(), format, args));
}

// An unset amount is not negative; the test for a value also keeps the sign from being read where
// there is none.
bool Negative(const Amount& a) { return a && a->sign() < 0; }

}  // namespace

const core::Error& ErrInvalidEpochMiningBudget() {
  static const core::Error kErr = core::Error::New("invalid epoch mining budget");
  return kErr;
}

EpochMiningBudget ZeroEpochMiningBudget() {
  return EpochMiningBudget{"", core::BigInt(0), core::BigInt(0)};
}

core::Result<core::Bytes> EncodeEpochMiningBudget(const EpochMiningBudget& b) {
  if (Negative(b.Remaining)) return InvalidEpochBudget("%s must not be negative", {"remaining"});
  if (Negative(b.DistributionReserved)) {
    return InvalidEpochBudget("%s must not be negative", {"distribution reserved"});
  }
  // The prefix holds at most 65535; a length of 65536 would wrap to 0 in a u16. The id is not
  // parsed here, and an empty one passes, as in the zero budget.
  if (b.EpochId.size() > std::numeric_limits<uint16_t>::max()) {
    return InvalidEpochBudget("epoch id length %d exceeds u16 length prefix",
                              {Dec(b.EpochId.size())});
  }
  Encoder e(kEpochMiningBudgetFixedWidth + b.EpochId.size());
  // The struct carries no version, so the constant is written here and decoding drops it after the
  // test.
  e.U16(kSchemaVersion);
  e.Bytes16(core::AsBytes(b.EpochId));
  e.U128(b.Remaining);
  e.U128(b.DistributionReserved);
  return std::move(e).Finish();
}

core::Result<EpochMiningBudget> DecodeEpochMiningBudget(core::ByteView value) {
  if (value.size() < kEpochMiningBudgetFixedWidth) {
    return InvalidEpochBudget("width %d, want at least 36", {Dec(value.size())});
  }
  Decoder d(value);
  const uint16_t version = d.U16();
  if (version != kSchemaVersion) {
    return InvalidEpochBudget("schema version %d, want %d", {Dec(version), Dec(kSchemaVersion)});
  }
  const uint16_t id_len = d.U16();
  // The fixed part is 2 + 2 + 16 + 16 = 36 bytes, so an id of 7 needs exactly 43. The sum is wider
  // than u16, so the largest id length does not overflow it.
  if (value.size() != kEpochMiningBudgetFixedWidth + id_len) {
    return InvalidEpochBudget(
        "width %d, want %d for epoch id length %d",
        {Dec(value.size()), Dec(kEpochMiningBudgetFixedWidth + id_len), Dec(id_len)});
  }
  EpochMiningBudget b;
  b.EpochId = d.Text(id_len);
  // The two amounts have the same width and type, so only the order of these reads, the same as in
  // encoding, keeps them apart.
  b.Remaining = d.U128();
  b.DistributionReserved = d.U128();
  return b;
}

}  // namespace zelk::storage
