/*
 * Maps the four pool remainders onto the shared ledger codec. The form that encoding and decoding
 * share describes a record of amounts alone, without a leading index.
 */
#include "x/storage/types/records/state_emission_pools.h"

#include "x/storage/types/records/ledger_codec.h"

namespace zelk::storage {
namespace {

const internal::LedgerForm& EmissionPoolsForm() {
  // The width is 2 bytes of version and 4 x 16 of amounts, 66 in all. The false goes with the 0
  // and the nullptr that the two calls below pass in place of an index.
  static const internal::LedgerForm kForm{ErrInvalidEmissionPools(), false, 4, "width %d, want 66"};
  return kForm;
}

}  // namespace

const core::Error& ErrInvalidEmissionPools() {
  static const core::Error kErr = core::Error::New("invalid emission pools");
  return kErr;
}

EmissionPools ZeroEmissionPools() {
  // The zeros are spelled out because an Amount can also be unset, which is not the same as 0.
  return {core::BigInt(0), core::BigInt(0), core::BigInt(0), core::BigInt(0)};
}

core::Result<core::Bytes> EncodeEmissionPools(const EmissionPools& p) {
  return internal::EncodeLedger(EmissionPoolsForm(), 0,
                                {{p.StoragePoolRemaining, "storage_pool_remaining"},
                                 {p.ValidatorPoolRemaining, "validator_pool_remaining"},
                                 {p.FoundationPoolRemaining, "foundation_pool_remaining"},
                                 {p.RetrievalPoolRemaining, "retrieval_pool_remaining"}});
}

core::Result<EmissionPools> DecodeEmissionPools(core::ByteView value) {
  EmissionPools p;
  // The pointers must follow the order of the amounts in EncodeEmissionPools. All four have one
  // type, so a swap would compile and exchange two pools.
  if (auto ok = internal::DecodeLedger(EmissionPoolsForm(), value, nullptr,
                                       {&p.StoragePoolRemaining, &p.ValidatorPoolRemaining,
                                        &p.FoundationPoolRemaining, &p.RetrievalPoolRemaining});
      !ok) {
    return core::Fail(ok.error());
  }
  return p;
}

}  // namespace zelk::storage
