/*
 * Pins the JSON built from a MiningState: the exact text for an idle state, and the fields worked
 * out from an adopted miner or a pending restart.
 */
#include "clients/desktop/src/mining/status_json.h"

#include <gtest/gtest.h>

namespace zelk::desktop::mining {
namespace {

TEST(StatusJsonTest, IdleAndRecordedStates) {
  MiningState idle;
  // Keys come out sorted, so the whole text can be compared; unset values are null, not left out.
  EXPECT_EQ(MiningStatusJson(idle).dump(),
            R"({"addr":"","adopted":false,"canStop":false,"endpoint":"","lastExitCode":null,)"
            R"("lastStopByUser":false,"logs":[],"minerAddress":"","peerId":"","pid":null,)"
            R"("reachability":"","restartPending":false,"running":false,"startedAt":0,)"
            R"("stopping":false})");
  EXPECT_EQ(CleanupStatusJson(idle).dump(),
            R"({"lastExitCode":null,"lastStopByUser":false,"pid":null,"running":false,)"
            R"("startedAt":0,"stopping":false})");

  MiningState s;
  // No child is set, so "running", "canStop" and the pid 4321 all come from this record.
  s.adopted = process::AdoptedMiner{":9090", "http://e", "0xabc", 17, 4321, {}};
  s.addr = ":9090";
  s.stopping = true;
  s.logs = {"a", "b"};
  // As a signed 32-bit value this is 3221225477 - 4294967296 = -1073741819.
  s.last_exit_code = static_cast<int32_t>(0xC0000005u);
  const nlohmann::json j = MiningStatusJson(s);
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["adopted"], true);
  EXPECT_EQ(j["canStop"], true);
  EXPECT_EQ(j["pid"], 4321);
  EXPECT_EQ(j["stopping"], true);
  EXPECT_EQ(j["logs"], (nlohmann::json{"a", "b"}));
  EXPECT_EQ(j["lastExitCode"].dump(), "-1073741819");

  MiningState pending;
  pending.restart_pending = true;
  const nlohmann::json p = MiningStatusJson(pending);
  EXPECT_EQ(p["running"], false);
  // A restart that is still waiting can be stopped although nothing runs.
  EXPECT_EQ(p["canStop"], true);
  EXPECT_EQ(p["restartPending"], true);
}

}  // namespace
}  // namespace zelk::desktop::mining
