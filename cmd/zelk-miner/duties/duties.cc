/*
 * Connects the miner's Duties interface to the code that does each duty. BuiltInDuties keeps no
 * state: each call builds the worker it needs around the given Miner and runs it, so whatever a
 * worker remembers lasts for that call only. The helpers above it supply the auto-claim with its
 * amounts, from the chain node when there is a query client and from the gateway's JSON otherwise.
 */
#include "cmd/zelk-miner/core/duties.h"

#include <thread>
#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/announce/announce_loop.h"
#include "cmd/zelk-miner/duties/claim/auto_claim.h"
#include "cmd/zelk-miner/duties/delete/cleanup_only.h"
#include "cmd/zelk-miner/duties/delete/delete_tasks.h"
#include "cmd/zelk-miner/duties/prove/prove_loop.h"
#include "cmd/zelk-miner/duties/repair/repair_loop.h"
#include "cmd/zelk-miner/service/status_loop.h"
#include "cmd/zelk-miner/text/amount_text.h"
#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

// GET of a gateway path into a record. Errors: the transport's, unchanged; "GET %s: HTTP %d";
// "GET %s: %w" for a body that does not decode.
core::Result<core::GoRecord> GetJSON(const Context& ctx, const Miner& m, const std::string& path,
                                 std::string_view type_name) {
  ASSIGN_OR_RETURN(GatewayReply reply, m.Get(ctx, path));
  if (reply.status != 200) {
    return core::Fail("GET " + path + ": HTTP " + std::to_string(reply.status));
  }
  auto rec = core::GoRecord::Parse(reply.body, type_name);
  if (!rec) return core::Fail(core::Error::Wrap("GET " + path, rec.error()));
  return rec;
}

// A record's decimal wei text; "<key> %q is not a decimal wei string" otherwise.
core::Result<core::BigInt> WeiField(const core::GoRecord& rec, const char* key) {
  // The amount travels as JSON text and is parsed into a BigInt, so wei values beyond 64 bits keep
  // their precision.
  std::string text;
  RETURN_IF_ERROR(rec.String(key, text));
  auto v = ParseWeiString(text);
  if (!v) return core::Fail(std::string(key) + " " + core::Quote(text) + " is not a decimal wei string");
  return *v;
}

// What a pass of the auto-claim reads of the miner record.
AutoClaimSources SourcesOf(Miner& m) {
  // The lambdas hold the miner by reference, so it must outlive the returned sources. They ask for
  // DutyQueries() on each call instead of fixing the choice of source here.
  AutoClaimSources s;
  s.claimable = [&m](const Context& ctx) -> core::Result<core::BigInt> {
    // A failed node query is returned as an error; the gateway is asked only when there is no
    // client, not as a second try.
    if (ChainQueryClient* node = m.DutyQueries()) {
      auto v = node->MiningRewardsWei(ctx.Token(), m.address);
      if (!v) return core::Fail(core::Error::Wrap("node rewards query failed", v.error()));
      return *v;
    }
    ASSIGN_OR_RETURN(core::GoRecord rec, GetJSON(ctx, m, "/miners/" + m.address_hex + "/rewards",
                                             "main.claimRewardsView"));
    return WeiField(rec, "claimable_wei");
  };
  s.liquid_balance = [&m](const Context& ctx) -> core::Result<core::BigInt> {
    if (ChainQueryClient* node = m.DutyQueries()) {
      auto v = node->BankBalanceWei(ctx.Token(), m.address, m.Tx().Denom());
      if (!v) return core::Fail(core::Error::Wrap("node balance query failed", v.error()));
      return *v;
    }
    ASSIGN_OR_RETURN(core::GoRecord rec,
                     GetJSON(ctx, m, "/accounts/" + m.address_hex, "main.claimAccountView"));
    return WeiField(rec, "balance_wei");
  };
  s.tx = &m.Tx();
  s.evm = m.evm;
  s.log = m.Log();
  return s;
}

// The duties of this build: the auto-claim, proving, repair, deletion with the cleanup-only
// mode and the provider announcement.
class BuiltInDuties final : public Duties {
 public:
  BuiltInDuties() = default;
  void AutoClaimLoop(const Context& ctx, Miner& m, const ClaimSettings& s) override {
    // The temporary worker lives until the end of the full expression, so it outlasts its own
    // loop.
    AutoClaim(SourcesOf(m), s).Loop(ctx);
  }
  void ProveLoop(const Context& ctx, Miner& m, Duration interval) override {
    Prover(m).Loop(ctx, interval);
  }
  void DeleteLoop(const Context& ctx, Miner& m, Duration interval) override {
    DeleteTasks(m, SystemWallClock(), WaitOrDone).DeleteLoop(ctx, interval);
  }
  void RepairLoop(const Context& ctx, Miner& m, const RepairSettings& s) override {
    RunRepairLoop(ctx, m, s);
  }
  void AnnounceLoop(const Context& ctx, Miner& m) override {
    ProviderAnnouncer announcer(m, SystemWallClock(), WaitOrDone);
    // The store watch runs beside the announcements on the same announcer, which the thread holds
    // by reference. Both loops get the same context, so ending it is the signal for both.
    std::thread watch([&] { announcer.StoreWatchLoop(ctx, kStoreProbeEvery); });
    announcer.AnnounceLoop(ctx);
    // Must come before the announcer goes out of scope: the thread still uses it, and destroying a
    // joinable std::thread terminates the process.
    watch.join();
  }
  void AnnounceAfterReconnect(const Context& ctx, Miner& m) override {
    // The callback lets the announcer ask for the mining status with a context of its choosing.
    ProviderAnnouncer(m, SystemWallClock(), WaitOrDone)
        .AnnounceAfterReconnect(ctx, [&m](const Context& c) { return MiningStatusOnce(c, m); });
  }
  core::Status RunCleanupOnly(const Context& ctx, Miner& m, Duration idle) override {
    DeleteTasks tasks(m, SystemWallClock(), WaitOrDone);
    // The miner:: qualifier is needed because this member function hides the namespace function of
    // the same name; without it the call would look up the member.
    return miner::RunCleanupOnly(ctx, m, tasks, idle, SystemWallClock(), WaitOrDone);
  }
};

}  // namespace

// BuiltInDuties is local to this source, so callers get it only through the Duties interface, and
// they own the object.
std::unique_ptr<Duties> NewDuties() {
  return std::make_unique<BuiltInDuties>();
}

}  // namespace zelk::miner
