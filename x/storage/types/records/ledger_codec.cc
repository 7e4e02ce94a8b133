/*
 * Writes and reads ledger values whose layout is described by a LedgerForm, so one pair of
 * functions serves different record kinds.
 */
#include "x/storage/types/records/ledger_codec.h"

#include "platform/core/check.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::internal {

core::Result<core::Bytes> EncodeLedger(const LedgerForm& form, uint64_t head,
                                       std::initializer_list<LedgerField> fields) {
  // Width() is computed from form.amounts, so a different number of fields would not fit the
  // declared layout.
  ZELK_CHECK(fields.size() == form.amounts);
  for (const LedgerField& f : fields) {
    if (f.value && f.value->sign() < 0) {
      return core::Fail(Wrapf(form.sentinel, "%s must not be negative", {f.name}));
    }
  }
  Encoder e(form.Width());
  e.U16(kSchemaVersion);
  if (form.has_head) e.U64(head);
  for (const LedgerField& f : fields) e.U128(f.value);
  if (const core::Error* err = e.Err(); err && form.wrap_overflow) {
    return core::Fail(Wrapf(form.sentinel, "%v", {err->Text()}));
  }
  return std::move(e).Finish();
}

core::Status DecodeLedger(const LedgerForm& form, core::ByteView value, uint64_t* head,
                          std::initializer_list<Amount*> out) {
  ZELK_CHECK(out.size() == form.amounts);
  // A form with a head and four amounts needs 2 + 8 + 64 = 74 bytes.
  if (value.size() != form.Width()) {
    return core::Fail(Wrapf(form.sentinel, form.width_detail, {Dec(value.size())}));
  }
  Decoder d(value);
  const uint16_t version = d.U16();
  if (version != kSchemaVersion) {
    return core::Fail(
        Wrapf(form.sentinel, "schema version %d, want %d", {Dec(version), Dec(kSchemaVersion)}));
  }
  const uint64_t h = form.has_head ? d.U64() : 0;
  // For a form without a head, a non-null pointer receives 0. All failures return above this line,
  // so outputs stay untouched on error.
  if (head) *head = h;
  for (Amount* a : out) *a = d.U128();
  return {};
}

}  // namespace zelk::storage::internal
