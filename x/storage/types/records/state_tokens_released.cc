/*
 * Turns the running total of released tokens into its 18-byte record and back by passing one
 * shared form and a single amount to the ledger codec.
 */
#include "x/storage/types/records/state_tokens_released.h"

#include "x/storage/types/records/ledger_codec.h"

namespace zelk::storage {
namespace {

const internal::LedgerForm& TokensReleasedForm() {
  // Built on the first call, so the sentinel it takes is ready whatever the order of static
  // initialization.
  static const internal::LedgerForm kForm{ErrInvalidTokensReleased(), false, 1, "width %d, want 18",
                                          true};
  return kForm;
}

}  // namespace

const core::Error& ErrInvalidTokensReleased() {
  static const core::Error kErr = core::Error::New("invalid tokens released");
  return kErr;
}

core::Result<core::Bytes> EncodeTokensReleased(const Amount& released) {
  return internal::EncodeLedger(TokensReleasedForm(), 0, {{released, "released"}});
}

core::Result<core::BigInt> DecodeTokensReleased(core::ByteView value) {
  Amount released;
  if (auto ok = internal::DecodeLedger(TokensReleasedForm(), value, nullptr, {&released}); !ok) {
    return core::Fail(ok.error());
  }
  // Reached only after a successful decode.
  return *released;
}

}  // namespace zelk::storage
