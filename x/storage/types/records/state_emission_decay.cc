/*
 * Maps the emission year state onto the shared ledger codec. One form describes the record, and
 * encoding and decoding both pass it along with the year and the four budgets.
 */
#include "x/storage/types/records/state_emission_decay.h"

#include "x/storage/types/records/ledger_codec.h"

namespace zelk::storage {
namespace {

const internal::LedgerForm& EmissionDecayForm() {
  // The width is 2 bytes of version, 8 of year and 4 x 16 of amounts, 74 in all. The message
  // states it as text, so another amount means changing the count and the message together.
  static const internal::LedgerForm kForm{ErrInvalidEmissionDecayState(), true, 4,
                                          "width %d, want 74"};
  return kForm;
}

}  // namespace

const core::Error& ErrInvalidEmissionDecayState() {
  static const core::Error kErr = core::Error::New("invalid emission decay state");
  return kErr;
}

core::Result<core::Bytes> EncodeEmissionYearState(const EmissionYearState& s) {
  return internal::EncodeLedger(EmissionDecayForm(), s.YearIndex,
                                {{s.StorageBudget, "storage_budget"},
                                 {s.ValidatorBudget, "validator_budget"},
                                 {s.FoundationBudget, "foundation_budget"},
                                 {s.RetrievalBudget, "retrieval_budget"}});
}

core::Result<EmissionYearState> DecodeEmissionYearState(core::ByteView value) {
  EmissionYearState s;
  if (auto ok = internal::DecodeLedger(
          EmissionDecayForm(), value, &s.YearIndex,
          {&s.StorageBudget, &s.ValidatorBudget, &s.FoundationBudget, &s.RetrievalBudget});
      !ok) {
    return core::Fail(ok.error());
  }
  return s;
}

}  // namespace zelk::storage
