/*
 * Stores the slot at which a purge resumes as four bytes. Both directions apply the same upper
 * bound, and the decoder checks the width and the version before the slot.
 */
#include "x/storage/types/records/state_purge_progress.h"

#include <string>

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

const core::Error& ErrInvalidPurgeProgress() {
  static const core::Error kErr = core::Error::New("invalid purge progress");
  return kErr;
}

core::Result<core::Bytes> EncodePurgeProgress(const PurgeProgress& p) {
  // The bound itself is valid: the last slot is 149 x 6 + 5 = 899, so 900 is one past it.
  if (p.NextSlot > kPurgeProgressMaxSlot) return core::Fail(ErrInvalidPurgeProgress());
  Encoder e;
  e.U16(kSchemaVersion);
  e.U16(p.NextSlot);
  return e.BytesCopy();
}

core::Result<PurgeProgress> DecodePurgeProgress(core::ByteView value) {
  if (value.size() != 4) {
    return core::Fail(Wrapf(ErrInvalidPurgeProgress(), "width %d", {Dec(value.size())}));
  }
  Decoder d(value);
  const uint16_t version = d.U16();
  if (version != kSchemaVersion) {
    return core::Fail(Wrapf(ErrInvalidPurgeProgress(), "schema %d", {Dec(version)}));
  }
  PurgeProgress p{d.U16()};
  if (p.NextSlot > kPurgeProgressMaxSlot) return core::Fail(ErrInvalidPurgeProgress());
  return p;
}

}  // namespace zelk::storage
