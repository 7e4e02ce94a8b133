/*
 * Builds the store layer's errors from one constant table that pairs each reason with its message
 * text.
 */
#include "platform/chain/store/store_errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::chain {
namespace {

using R = core::ReasonText<StoreReason>;

// Callers pass arguments as text, even for %d, in placeholder order: for kKeyTooShort,
// KeyReader::Take gives the field, offset, width and bytes left.
constexpr core::ReasonTable kReasons{
    kStoreCodespace,
    std::array{
        R{StoreReason::kEmptyKey, "store key is empty"},
        R{StoreReason::kKeyTooShort, "key is too short: %s at offset %d needs %d bytes, %d left"},
        R{StoreReason::kKeyPrefixMismatch, "key does not start with prefix %s"},
        R{StoreReason::kKeyTrailingBytes, "key has %d bytes after its last field"},
        R{StoreReason::kKeyFieldTooLong, "key field of %d bytes is longer than 255"},
    }};

}  // namespace

core::ErrorKind StoreErrorKind(StoreReason reason) { return kReasons.Kind(reason); }

core::Error StoreError(StoreReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::chain
