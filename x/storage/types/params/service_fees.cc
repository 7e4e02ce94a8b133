/*
 * Derives the default fees from one OST and tests whether a fee record is wholly unset, which
 * Normalize uses to choose between replacing it and completing it.
 */
#include "x/storage/types/params/service_fees.h"

#include "platform/core/bigint.h"
#include "x/storage/types/params/params_amounts.h"

namespace zelk::storage {

ServiceFees DefaultServiceFees() {
  const core::BigInt& ost = OneOst();
  ServiceFees f;
  f.Transfer = ost / 100;
  f.CreateIntent = ost / 100;
  f.BatchCommit = ost / 500;
  // Divides first: 10^15 times 3 gives 3 × 10^15.
  f.Finalize = (ost / 1000) * 3;
  f.Renew = ost / 50;
  f.Terminate = ost / 50;
  f.Settle = ost / 100;
  f.PermanentFund = ost / 50;
  f.MinerRegister = ost / 10;
  f.MinerAdjust = ost / 50;
  f.MinerDeregister = ost / 50;
  f.CollectionCreate = ost / 100;
  f.AppendRecord = ost / 100;
  return f;
}

bool IsZero(const ServiceFees& fees) {
  for (const ServiceFeeField& field : kServiceFeeFields) {
    const proto::BigIntField& fee = fees.*field.member;
    if (fee && !fee->is_zero()) return false;
  }
  return true;
}

}  // namespace zelk::storage
