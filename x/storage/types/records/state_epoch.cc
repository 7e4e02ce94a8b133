/*
 * Validates the open epoch's record and converts it to and from bytes. The epoch number is held
 * twice, inside the id and as Index, and Validate ties the two together by parsing the id.
 * Encoding validates before writing; decoding settles the version and the width first, then reads
 * the fields and validates them.
 */
#include "x/storage/types/records/state_epoch.h"

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/epoch_id.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {
namespace {

std::unexpected<core::Error> InvalidEpoch(std::string_view format,
                                          std::initializer_list<std::string_view> args = {}) {
  return core::Fail(Wrapf(ErrInvalidEpochState(), format, args));
}

}  // namespace

const core::Error& ErrInvalidEpochState() {
  static const core::Error kErr = core::Error::New("invalid epoch state");
  return kErr;
}

core::Status EpochState::Validate() const {
  if (SchemaVersion != kSchemaVersion) {
    return InvalidEpoch("schema version %d, want %d", {Dec(SchemaVersion), Dec(kSchemaVersion)});
  }
  auto number = ParseEpochID(EpochID);
  // The id's own text names the distribution base; only the state's base stays a cause.
  if (!number) return InvalidEpoch("%v", {number.error().Text()});
  // Whoever moves to another epoch has to set EpochID and Index together, since a state with only
  // one of them changed can be neither encoded nor decoded.
  if (Index != *number) {
    return InvalidEpoch("index %d, want epoch index %d", {Dec(Index), Dec(*number)});
  }
  return {};
}

core::Result<core::Bytes> EncodeEpochState(const EpochState& s) {
  if (auto ok = s.Validate(); !ok) return core::Fail(ok.error());
  Encoder e(kEpochStateFixedWidth + s.EpochID.size());
  e.U16(s.SchemaVersion);
  e.Bytes16(core::AsBytes(s.EpochID));
  e.U64(s.Index);
  e.I64(s.StartedAtUnix);
  return std::move(e).Take();
}

core::Result<EpochState> DecodeEpochState(core::ByteView value) {
  // The 20 bytes are the version, the id's length prefix, Index and StartedAtUnix, so both u16
  // reads below have their bytes.
  if (value.size() < kEpochStateFixedWidth) {
    return InvalidEpoch("width %d, want at least 20", {Dec(value.size())});
  }
  Decoder d(value);
  EpochState s;
  s.SchemaVersion = d.U16();
  if (s.SchemaVersion != kSchemaVersion) {
    return InvalidEpoch("schema version %d, want %d", {Dec(s.SchemaVersion), Dec(kSchemaVersion)});
  }
  const uint16_t id_len = d.U16();
  // An id of 7 bytes needs exactly 27. Once this holds, the three reads below use up the value
  // with nothing missing or left over.
  if (value.size() != kEpochStateFixedWidth + id_len) {
    return InvalidEpoch("width %d, want %d for epoch ID length %d",
                        {Dec(value.size()), Dec(kEpochStateFixedWidth + id_len), Dec(id_len)});
  }
  s.EpochID = d.Text(id_len);
  s.Index = d.U64();
  s.StartedAtUnix = d.I64();
  if (auto ok = s.Validate(); !ok) return core::Fail(ok.error());
  return s;
}

}  // namespace zelk::storage
