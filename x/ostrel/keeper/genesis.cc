// The keeper's parameter check against the committee wallet, and genesis import and export.
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/proto/message.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {

// Guards the parameters and moves the module's state in and out of genesis. InitGenesis fills in
// and checks the parameters first, then stores records, blacklist entries, reports and deposits,
// and finishes with the indexes. ExportGenesis reads the same five parts back; the freeze queue
// and payload expiry are not exported, because import sets them up again from records and reports.
core::Status Keeper::validateParams(chain::Context& ctx, const v1::Params& p) const {
  RETURN_IF_ERROR(Validate(p));
  if (p.Committee.empty()) return {};
  const std::string committee = core::Quote(p.Committee);
  WalletMembers wallet;
  if (s_.multisig != nullptr) wallet = s_.multisig->GetWalletMembers(ctx, p.Committee);
  if (!wallet.found) return core::Fail("committee " + committee + " is not a multisig wallet");
  if (std::string problem = CommitteeWalletProblem(wallet.members, wallet.threshold);
      !problem.empty()) {
    return core::Fail("committee " + committee + ": " + problem);
  }
  // Addresses are compared as exact text. With signers a, b and c, operator b is refused and
  // operator d passes.
  for (const auto& op : p.Operators) {
    if (op.Address == p.Committee) {
      return core::Fail("operator " + core::Quote(op.Address) + " is the committee wallet " +
                        committee + " itself; the freeze duty and the committee must be "
                        "different keys");
    }
    for (const std::string& m : wallet.members) {
      if (op.Address == m) {
        return core::Fail("operator " + core::Quote(op.Address) +
                          " is a signer of committee wallet " + committee +
                          "; the freeze duty and the committee must be different keys");
      }
    }
  }
  return {};
}

core::Status Keeper::InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const {
  // Works on a copy, so an empty authority can be filled from the keeper's services before the
  // check.
  v1::Params params = state.Params;
  if (params.Authority.empty()) params.Authority = s_.authority;
  RETURN_IF_ERROR(validateParams(ctx, params));
  RETURN_IF_ERROR(SetParams(ctx, params));
  // Every action keys an intent by its canonical (lower-case) id; an imported record, entry or
  // report keyed otherwise would never be found again.
  for (v1::ModerationRecord r : state.Records) {
    // Two imported records whose ids differ only in letter case end up under one key, and the
    // later one wins.
    r.IntentId = canonicalIntentID(r.IntentId);
    RETURN_IF_ERROR(SetRecord(ctx, r));
  }
  for (v1::BlacklistEntry e : state.Blacklist) {
    e.IntentId = canonicalIntentID(e.IntentId);
    RETURN_IF_ERROR(SetBlacklistEntry(ctx, e));
  }
  for (v1::Report r : state.Reports) {
    r.IntentId = canonicalIntentID(r.IntentId);
    // A report without a stake status gets the one its outcome implies: pending means locked,
    // rejected means forfeited, anything else refunded. A status that is present is kept.
    if (r.StakeStatus.empty()) {
      if (r.Status == kReportPending) {
        r.StakeStatus = kStakeLocked;
      } else if (r.Status == kReportRejected) {
        r.StakeStatus = kStakeForfeited;
      } else {
        r.StakeStatus = kStakeRefunded;
      }
    }
    RETURN_IF_ERROR(SetReport(ctx, r));
    RETURN_IF_ERROR(stagePayloadExpiry(ctx, r));
  }
  for (const auto& d : state.Deposits) RETURN_IF_ERROR(SetDeposit(ctx, d));
  // Runs last, once the records and reports it has to cover are stored.
  return EnsureModerationIndexes(ctx);
}

namespace {

// Appends in ascending key order. A value that does not decode is left out without an error, so
// the export can hold fewer entries than the store.
template <typename T>
core::Status Export(chain::KVStore& st, uint8_t prefix, std::vector<T>& out) {
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SingleKey(prefix)));
  for (; it->Valid(); it->Next()) {
    T record;
    if (proto::UnmarshalFresh(record, it->Value())) out.push_back(std::move(record));
  }
  return it->Close();
}

}  // namespace

// GetParams falls back to the defaults, so the export carries parameters even when none were
// stored.
core::Result<v1::GenesisState> Keeper::ExportGenesis(chain::Context& ctx) const {
  v1::GenesisState state;
  ASSIGN_OR_RETURN(state.Params, GetParams(ctx));
  auto st = store(ctx);
  RETURN_IF_ERROR(Export(st, kRecordPrefix, state.Records));
  RETURN_IF_ERROR(Export(st, kBlacklistPrefix, state.Blacklist));
  RETURN_IF_ERROR(Export(st, kReportPrefix, state.Reports));
  RETURN_IF_ERROR(Export(st, kDepositPrefix, state.Deposits));
  return state;
}

}  // namespace zelk::ostrel
