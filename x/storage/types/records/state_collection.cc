/*
 * Writes a collection as its stored bytes and reads it back. Both directions run
 * validateCollection: the encoder before it writes a byte, the decoder after it has read the
 * fields, so a collection that breaks a rule is neither written nor returned. The decoder passes
 * over the value twice, first for the two lengths alone and then from the start for the fields.
 */
#include "x/storage/types/records/state_collection.h"

#include <string>

#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/utf8_text.h"

namespace zelk::storage {

core::Status validateCollection(const Collection& c) {
  if (c.SchemaVersion != kSchemaVersion) {
    return core::Fail(Errorf("collection schema version %d, want %d",
                             {Dec(c.SchemaVersion), Dec(kSchemaVersion)}));
  }
  if (AllZero(c.Owner)) return core::Fail("collection owner is zero");
  if (c.Name.empty() || c.Name.size() > kCollectionMaxName || !IsWellFormedUTF8(c.Name)) {
    return core::Fail("collection name is empty, oversized, or invalid UTF-8");
  }
  if (c.Description.size() > kCollectionMaxDescription || !IsWellFormedUTF8(c.Description)) {
    return core::Fail("collection description is oversized or invalid UTF-8");
  }
  // Zero counts as missing, so creation needs at least 1. An update in the same second as the
  // creation passes, an earlier one does not.
  if (c.CreatedAtUnix <= 0 || c.UpdatedAtUnix < c.CreatedAtUnix) {
    return core::Fail("collection timestamps are invalid");
  }
  return {};
}

core::Result<core::Bytes> EncodeCollection(const Collection& c) {
  if (auto ok = validateCollection(c); !ok) return core::Fail(ok.error());
  Encoder e(kCollectionHeadWidth + c.Name.size() + c.Description.size());
  e.U16(c.SchemaVersion);
  e.Bytes(c.Owner);
  e.I64(c.CreatedAtUnix);
  e.I64(c.UpdatedAtUnix);
  // Neither cast can cut a length short, since the validation above has capped them at 128 and
  // 4096.
  e.U16(static_cast<uint16_t>(c.Name.size()));
  e.U32(static_cast<uint32_t>(c.Description.size()));
  e.Bytes(core::AsBytes(c.Name));
  e.Bytes(core::AsBytes(c.Description));
  return std::move(e).Take();
}

core::Result<Collection> DecodeCollection(core::ByteView value) {
  if (value.size() < kCollectionHeadWidth) return core::Fail(ErrTruncatedCanonicalValue());
  // The u16 and the u32 fill the last 6 bytes of the head, so this decoder starts at offset 38.
  // The size test above keeps that offset inside the value.
  Decoder lengths(value.subspan(kCollectionHeadWidth - 6));
  const uint16_t n = lengths.U16();
  const uint32_t desc = lengths.U32();
  // The match is exact: lengths of 5 and 10 need 44 + 5 + 10 = 59 bytes, and a value of 58 or 60
  // fails.
  if (n > kCollectionMaxName || desc > kCollectionMaxDescription ||
      value.size() != kCollectionHeadWidth + n + desc) {
    return core::Fail(Errorf("invalid collection value width %d", {Dec(value.size())}));
  }
  Decoder d(value);
  Collection c;
  c.SchemaVersion = d.U16();
  d.Fill(c.Owner);
  c.CreatedAtUnix = d.I64();
  c.UpdatedAtUnix = d.I64();
  d.U16();  // the lengths, read above
  d.U32();
  c.Name = d.Text(n);
  c.Description = d.Text(desc);
  if (auto ok = validateCollection(c); !ok) return core::Fail(ok.error());
  return c;
}

}  // namespace zelk::storage
