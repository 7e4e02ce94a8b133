/*
 * Builds, completes and checks the module's parameters. DefaultParams gives a full set,
 * WithDefaults fills zeros in a copy, and Validate refuses the zeros and inconsistent values that
 * remain. A set with a zero key or token limit therefore passes Validate only after WithDefaults.
 */
#include "x/agentkey/types/params.h"

#include "platform/core/bigint.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

bool AbsentOrZero(const proto::BigIntField& v) { return !v || v->is_zero(); }
bool Negative(const proto::BigIntField& v) { return v && v->sign() < 0; }

}  // namespace

core::BigInt OneToken() {
  core::BigInt v = 1;
  for (int i = 0; i < 18; ++i) v *= 10;
  return v;
}

v1::ServiceFees DefaultServiceFees() {
  v1::ServiceFees fees;
  // In wei, registering costs 10^18 / 10 = 10^17 and updating 10^18 / 50 = 2 * 10^16; both
  // divisions are exact.
  fees.Register = OneToken() / 10;
  fees.Revoke = core::BigInt(0);
  fees.Update = OneToken() / 50;
  return fees;
}

bool IsZero(const v1::ServiceFees& fees) {
  return AbsentOrZero(fees.Register) && AbsentOrZero(fees.Revoke) && AbsentOrZero(fees.Update);
}

v1::Params DefaultParams() {
  v1::Params p;
  p.MaxPermissions = kDefaultMaxPermissions;
  p.ServiceFees = DefaultServiceFees();
  p.MaxKeysPerMaster = kDefaultMaxKeysPerMaster;
  p.MaxTokensPerKey = kDefaultMaxTokensPerKey;
  p.MaxTokenEntriesPerMaster = kDefaultMaxTokenEntriesPerMaster;
  return p;
}

v1::Params WithDefaults(const v1::Params& params) {
  v1::Params p = params;
  if (p.MaxKeysPerMaster == 0) p.MaxKeysPerMaster = kDefaultMaxKeysPerMaster;
  if (p.MaxTokensPerKey == 0) p.MaxTokensPerKey = kDefaultMaxTokensPerKey;
  if (p.MaxTokenEntriesPerMaster == 0)
    p.MaxTokenEntriesPerMaster = kDefaultMaxTokenEntriesPerMaster;
  // Fees are replaced only as a group. With Register 0 and Update 5 the set is not zero, so the
  // zero Register is kept as a free registration.
  if (IsZero(p.ServiceFees)) p.ServiceFees = DefaultServiceFees();
  return p;
}

core::Status Validate(const v1::Params& params) {
  if (params.MaxPermissions == 0) return ReasonFail(Reason::kMaxPermissionsZero);
  if (params.MaxKeysPerMaster == 0) return ReasonFail(Reason::kMaxKeysPerMasterZero);
  if (params.MaxTokensPerKey == 0) return ReasonFail(Reason::kMaxTokensPerKeyZero);
  if (params.MaxTokenEntriesPerMaster == 0) {
    return ReasonFail(Reason::kMaxTokenEntriesPerMasterZero);
  }
  // Equal values pass: 2048 tokens per key with 2048 entries per master is valid, 2049 with 2048
  // is not.
  if (params.MaxTokenEntriesPerMaster < params.MaxTokensPerKey) {
    return ReasonFail(Reason::kTokensPerKeyAboveEntries);
  }
  const v1::ServiceFees& f = params.ServiceFees;
  // An absent fee does not count as negative, so a partly filled fee set passes.
  if (Negative(f.Register) || Negative(f.Revoke) || Negative(f.Update)) {
    return ReasonFail(Reason::kNegativeServiceFee);
  }
  return {};
}

}  // namespace zelk::agentkey
