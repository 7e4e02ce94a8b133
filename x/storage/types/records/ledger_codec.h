// The shared codec of the token ledger records: fixed-width values made of the schema version,
// at most one leading 8-byte number and a run of amounts.
//
// value := version u16 (2) | [head u64] | amount ...                 (fixed width)
//
// Every failure wraps the record kind's sentinel. Encoding checks the amounts in layout order
// for a negative one ("%w: <name> must not be negative"), then writes; an amount of 2^128 or
// more fails with the codec's bare "u128 overflow" (or "%w: u128 overflow" where the kind
// wraps it). Decoding checks the exact width first ("%w: <width detail>"), then the version
// ("%w: schema version %d, want %d"), then reads; with the width checked no read runs short.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::internal {

struct LedgerForm {
  const core::Error& sentinel;
  bool has_head;                  // an 8-byte number follows the version
  size_t amounts;                 // how many amounts follow
  std::string_view width_detail;  // "width %d, want 74", filled with the value's length
  bool wrap_overflow = false;     // overflow as "%w: %v" instead of the bare error
  size_t Width() const { return 2 + (has_head ? 8 : 0) + 16 * amounts; }
};

struct LedgerField {
  const Amount& value;
  std::string_view name;  // in "<name> must not be negative"
};

// `fields` holds form.amounts entries, in layout order.
[[nodiscard]] core::Result<core::Bytes> EncodeLedger(const LedgerForm& form, uint64_t head,
                                                     std::initializer_list<LedgerField> fields);

// Fills `head` (when the form has one) and `out` (form.amounts entries) only on success.
[[nodiscard]] core::Status DecodeLedger(const LedgerForm& form, core::ByteView value,
                                        uint64_t* head, std::initializer_list<Amount*> out);

}  // namespace zelk::storage::internal
