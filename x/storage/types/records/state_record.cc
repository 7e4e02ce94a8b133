/*
 * Checks, writes and reads records that end in two variable texts. validateRecord guards both
 * directions: before the encoder writes and after the decoder has filled a Record. The lengths of
 * the texts sit at the end of the fixed head, so the decoder reads them first, settles the exact
 * width, and only then reads the fields.
 */
#include "x/storage/types/records/state_record.h"

#include <string>

#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/utf8_text.h"

namespace zelk::storage {

core::Status validateRecord(const Record& r) {
  if (r.SchemaVersion != kSchemaVersion) {
    return core::Fail(
        Errorf("record schema version %d, want %d", {Dec(r.SchemaVersion), Dec(kSchemaVersion)}));
  }
  // The deal, parent record, file root and manifest root may be zero, as they are not tested here.
  if (AllZero(r.CollectionID) || AllZero(r.IntentID) || AllZero(r.Owner)) {
    return core::Fail("record collection, intent, and owner must be nonzero");
  }
  if (r.Kind.size() > kRecordMaxKind || !IsWellFormedUTF8(r.Kind)) {
    return core::Fail("record kind is oversized or invalid UTF-8");
  }
  if (r.Key.size() > kRecordMaxKey || !IsWellFormedUTF8(r.Key)) {
    return core::Fail("record key is oversized or invalid UTF-8");
  }
  if (r.CreatedAtUnix <= 0) return core::Fail("record creation time must be positive");
  return {};
}

core::Result<core::Bytes> EncodeRecord(const Record& r) {
  if (auto ok = validateRecord(r); !ok) return core::Fail(ok.error());
  Encoder e(kRecordHeadWidth + r.Kind.size() + r.Key.size());
  e.U16(r.SchemaVersion);
  e.Bytes(r.CollectionID);
  e.Bytes(r.Owner);
  e.Bytes(r.IntentID);
  e.Bytes(r.DealID);
  e.Bytes(r.ParentRecord);
  e.Bytes(r.FileRoot);
  e.Bytes(r.ManifestRoot);
  e.I64(r.CreatedAtUnix);
  // The narrowing casts rely on validateRecord having capped both sizes.
  e.U16(static_cast<uint16_t>(r.Kind.size()));
  e.U32(static_cast<uint32_t>(r.Key.size()));
  e.Bytes(core::AsBytes(r.Kind));
  e.Bytes(core::AsBytes(r.Key));
  return std::move(e).Take();
}

core::Result<Record> DecodeRecord(core::ByteView value) {
  if (value.size() < kRecordHeadWidth) return core::Fail(ErrTruncatedCanonicalValue());
  // The two lengths are the last 2 + 4 = 6 bytes of the head, which the check above guarantees are
  // present.
  Decoder lengths(value.subspan(kRecordHeadWidth - 6));
  const uint16_t kind_len = lengths.U16();
  const uint32_t key_len = lengths.U32();
  // The caps are tested before the sum. With lengths 4 and 10 the value must be exactly 14 bytes
  // longer than the head, so the reads below need no Finish.
  if (kind_len > kRecordMaxKind || key_len > kRecordMaxKey ||
      value.size() != kRecordHeadWidth + kind_len + key_len) {
    return core::Fail(Errorf("invalid record value width %d", {Dec(value.size())}));
  }
  Decoder d(value);
  Record r;
  r.SchemaVersion = d.U16();
  d.Fill(r.CollectionID);
  d.Fill(r.Owner);
  d.Fill(r.IntentID);
  d.Fill(r.DealID);
  d.Fill(r.ParentRecord);
  d.Fill(r.FileRoot);
  d.Fill(r.ManifestRoot);
  r.CreatedAtUnix = d.I64();
  d.U16();  // the lengths, read above
  d.U32();
  r.Kind = d.Text(kind_len);
  r.Key = d.Text(key_len);
  if (auto ok = validateRecord(r); !ok) return core::Fail(ok.error());
  return r;
}

}  // namespace zelk::storage
