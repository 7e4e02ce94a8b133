// The ledger report: the fee pool's balance and a count of active keys and unreadable rows.
#include "platform/chain/context.h"
#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey {
namespace {

// Counts the rows under `prefix` that do not decode as T; `each` sees the others.
template <typename T, typename F>
core::Result<uint32_t> CountMalformed(chain::KVStore& store, uint8_t prefix, F each) {
  uint32_t bad = 0;
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix}));
  for (; it->Valid(); it->Next()) {
    T record;
    // A row that does not decode is counted and the walk goes on, whereas IterateKeys would skip
    // it silently.
    if (!proto::UnmarshalFresh(record, it->Value())) {
      ++bad;
      continue;
    }
    each(record);
  }
  RETURN_IF_ERROR(it->Close());
  return bad;
}

}  // namespace

core::Result<LedgerReport> Keeper::BuildLedgerReport(chain::Context& ctx) const {
  // An absent bank is an error here, although chargeServiceFee treats it as nothing to do.
  if (s_.bank == nullptr || s_.fee_denom.empty()) {
    return core::Fail("agentkey ledger requires a bank keeper and fee denom");
  }
  ASSIGN_OR_RETURN(chain::Coin pool,
                   s_.bank->GetBalance(ctx, chain::ModuleAddress(kFeePoolModule), s_.fee_denom));
  if (pool.amount.IsNegative()) {
    return core::Fail("agentkey ledger: fee pool balance is negative: " + pool.amount.String());
  }
  LedgerReport r;
  r.fee_pool_balance = pool.amount;
  auto st = store(ctx);
  ASSIGN_OR_RETURN(uint32_t bad_keys,
                   CountMalformed<v1::AgentKey>(st, kKeyPrefix, [&](const v1::AgentKey& k) {
                     // Goes by the stored status alone: a key past its ExpiresAtUnix still counts
                     // while its status reads active.
                     if (k.Status == kStatusActive) ++r.active_keys;
                   }));
  // The visitor is empty because allowances are read just to find undecodable rows.
  ASSIGN_OR_RETURN(uint32_t bad_allowances,
                   CountMalformed<v1::Allowance>(st, kAllowancePrefix, [](const v1::Allowance&) {}));
  r.malformed_rows = bad_keys + bad_allowances;
  // Says that both kinds of rows decode, nothing about amounts. One bad key and two bad allowances
  // give 3 malformed rows and false.
  r.balanced = r.malformed_rows == 0;
  return r;
}

}  // namespace zelk::agentkey
