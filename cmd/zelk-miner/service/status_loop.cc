/*
 * Asks the gateway for the miner's record, its rewards and the status document in turn, builds one
 * report from them and writes its lines to the miner's log. A run fails without the miner record,
 * while the other two may be missing and then show as data gaps. The clock is measured first, so
 * that the local warnings added later rest on the newest verdict. The loop repeats the run and
 * stretches its waits while runs fail.
 */
#include "cmd/zelk-miner/service/status_loop.h"

#include <chrono>
#include <string>

#include "cmd/zelk-miner/chain/chain_query_client.h"

#include "cmd/zelk-miner/service/status_report.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

// The body of a 200 answer; otherwise "" and a data gap "<what> read failed (status=%d
// err=%v)".
std::string ReadOrGap(const Context& ctx, const Miner& m, const std::string& path,
                      const char* what, std::vector<std::string>& gaps) {
  // Without a reply the gap shows status=0 and the error's text; a reply other than 200 shows its
  // code and err=<nil>, as in "rewards read failed (status=404 err=<nil>)".
  auto reply = m.Get(ctx, path);
  if (reply && reply->status == 200) return std::move(reply->body);
  const int status = reply ? reply->status : 0;
  const std::string err = reply ? "<nil>" : reply.error().Text();
  gaps.push_back(std::string(what) + " read failed (status=" + std::to_string(status) +
                 " err=" + err + ")");
  return "";
}

}  // namespace

void MeasureClockSkew(const Context& ctx, const Miner& m) {
  if (m.chain_queries == nullptr) return;
  auto block = m.chain_queries->LatestBlockTime(ctx.Token());
  if (!block) return;  // the next report tries again; the last verdict stands
  // Read after the chain has answered, so the time the query took counts as local lead.
  const int64_t local = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  if (std::string line = m.chain_clock.Observe(local, *block); !line.empty()) m.Log()(line);
}

std::vector<std::string> LocalWarnings(const Miner& m) {
  std::vector<std::string> out;
  if (const std::string skew = m.chain_clock.SkewText(); !skew.empty()) {
    out.push_back(skew + " (challenge deadlines and authorizations are judged by the chain's "
                  "time; set the system clock right)");
  }
  // One view serves the state, the reason and can_store, so the three describe the same moment.
  const StoreView store = m.StoreNow();
  if (store.state != StoreState::kOk) {
    out.push_back("shard store is " + std::string(StoreStateName(store.state)) + ": " +
                  store.reason +
                  (store.can_store ? "" : " (not taking shards; proofs of held shards go on)"));
  }
  return out;
}

core::Status MiningStatusOnce(const Context& ctx, const Miner& m) {
  MeasureClockSkew(ctx, m);
  const std::string base = "/miners/" + m.address_hex;
  auto record = m.Get(ctx, base);
  if (!record) return core::Fail(core::Error::Wrap("read miner status", record.error()));
  if (record->status != 200) {
    return core::Fail("read miner status: HTTP " + std::to_string(record->status));
  }
  std::vector<std::string> gaps;
  const std::string rewards = ReadOrGap(ctx, m, base + "/rewards", "rewards", gaps);
  const std::string status = ReadOrGap(ctx, m, "/status", "params", gaps);
  // A body that was not read arrives as "" and counts as absent; a stake or minimum that is no
  // decimal wei string ends the run before any summary line is logged.
  ASSIGN_OR_RETURN(MiningStatusReport report,
                   BuildMiningStatusReport(record->body, rewards, status, &m.stake_units));
  // Gaps and local warnings must be in the report before SummaryLines runs, because either
  // withholds the healthy line.
  report.DataGaps = std::move(gaps);
  // What the miner finds on its own machine counts as much as what the chain says of it.
  for (std::string& warning : LocalWarnings(m)) report.Warnings.push_back(std::move(warning));
  for (const auto& line : SummaryLines(report)) m.Log()(line);
  return {};
}

void MiningStatusLoop(const Context& ctx, const Miner& m, Duration interval,
                      const WaitFn& wait, const JitterFn& jitter) {
  FailureBackOff<> runs(interval, 4 * interval, jitter);
  // A false from wait ends the loop, even before the first run.
  while (wait(ctx, runs.Pause(interval))) {
    if (core::Status st = MiningStatusOnce(ctx, m); !st) {
      runs.Failed(std::chrono::steady_clock::now());
      m.Log()("mining status: " + st.error().Text());
    } else {
      runs.Succeeded();
    }
  }
}

}  // namespace zelk::miner
