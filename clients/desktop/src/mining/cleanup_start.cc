// `mining_start_cleanup`: the miner in its clean-up-only mode, which removes this wallet's
// shards of finished deals and exits by itself once nothing is left for 20 s. It refuses
// while the mining daemon runs, and neither claims the folder, checks free space, probes
// ports, writes a pid file nor keeps a launch record.
#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/mining/config/data_dir.h"
#include "clients/desktop/src/mining/config/disk_lock.h"
#include "clients/desktop/src/mining/config/miner_args.h"
#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/config/validate_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "clients/desktop/src/mining/start_steps.h"
#include "clients/desktop/src/mining/status_json.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::mining {
namespace {

// Entered with `operation` held by StartCleanup. The state lock `mu` is taken only for short reads
// and writes of the state, and is free during validation, the folder checks and the spawn. Each
// refusal returns before the spawn, so a refused request leaves the clean-up fields as they were.
core::Result<nlohmann::json> StartCleanupLocked(const SharedPtr& sp, const nlohmann::json& config,
                                                const KeyText& key) {
  MiningManager::Shared& s = *sp;
  ReapStaleMiner(s);
  {
    core::MutexLock lock(s.mu);
    MiningState& st = s.state;
    // A pending restart refuses too, since a miner could otherwise come up beside the clean-up.
    if (st.Running() || st.restart_pending) {
      return core::Fail(SaidError("min_cleanup_stop_mining_first", nlohmann::json::object(),
                                  "mining runs: stop it before a clean-up"));
    }
    // A second request while a clean-up child is held starts nothing: it gets the current status,
    // and its `config` is not looked at.
    if (st.cleanup_child) return CleanupStatusJson(st);
  }
  ASSIGN_OR_RETURN(CheckedMiningConfig checked, ValidateMiningConfig(config));
  const std::string data_dir = StartDataDir(s, config);
  const std::string address = NormalizeMinerAddress(ConfigText(config, "minerAddress"));
  if (address.empty()) {
    return core::Fail(
        SaidError("min_err_miner_address", nlohmann::json::object(), "malformed miner address"));
  }
  // StartCleanup refuses only a key that is not found; one that is found but blank ends here.
  if (core::TrimSpace(key.text).empty()) {
    return core::Fail(SaidError("min_err_need_wallet", nlohmann::json::object(),
                                "choose a local wallet before a clean-up"));
  }
  if (GatewayRefused(config)) return core::Fail("cleanup gateway must be http(s)");
  // Only a folder with shards can be blocked. One without shards passes even when its record names
  // another wallet.
  const DataDirInfo info = ReadDataDirOwner(data_dir, address);
  if (info.blocked && info.owner) {
    return core::Fail(
        SaidError("min_cleanup_datadir_foreign", {{"dir", data_dir}, {"owner", *info.owner}},
                  "the mining data directory " + data_dir + " belongs to " + *info.owner +
                      ", and a clean-up removes this wallet's shards only"));
  }
  // Reached only without a usable owner: shards are there, but the record is absent or its address
  // does not normalise.
  if (info.blocked) {
    return core::Fail(
        SaidError("min_cleanup_datadir_unowned", {{"dir", data_dir}},
                  "the mining data directory " + data_dir + " holds shards but records no owner"));
  }
  const EnvMap env = s.options.environment();
  RETURN_IF_ERROR(CheckDiskLock(data_dir, env));
  ASSIGN_OR_RETURN(MinerProgram program, FindMinerProgram(config, env, s.options.shipped_miners));

  MinerLaunch launch;
  launch.program = program.program;
  launch.args = program.initial_args;
  // The program's own initial arguments stay in front of the clean-up ones. The key goes in a
  // separate field and is not given to CleanupArgs, whose result is logged below.
  const std::vector<std::string> args = CleanupArgs(GatewayOf(config), data_dir);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.working_dir = program.working_dir;
  launch.env = BuildChildEnv(env);
  launch.key = key.text;
  launch.addr = checked.listen;
  launch.miner_address = address;
  launch.data_dir = data_dir;
  PushLog(s, "starting mining cleanup: " + CommandLineText(launch.program, launch.args));

  // A failed spawn returns here, so the previous run's exit code and serial stay in the state.
  ASSIGN_OR_RETURN(ChildProcess child, SpawnMinerProcess(launch));
  {
    core::MutexLock lock(s.mu);
    MiningState& st = s.state;
    // The new child and the reset of the last run's results go in under one lock, so a reader
    // holding `mu` never sees this child with an older exit code.
    st.cleanup_child = std::move(child);
    ++st.cleanup_serial;
    st.cleanup_started_at = NowUnixSeconds();
    st.cleanup_last_exit_code.reset();
    st.cleanup_last_stop_by_user = false;
    st.cleanup_stopping = false;
  }
  StartCleanupOutputPumps(sp);
  EmitCleanupStatus(s);
  core::MutexLock lock(s.mu);
  return CleanupStatusJson(s.state);
}

}  // namespace

// The key is looked up before `operation` is taken, so a missing wallet is reported even while
// mining runs.
core::Result<nlohmann::json> MiningManager::StartCleanup(const nlohmann::json& config) {
  KeyText key;
  std::optional<std::string> found = LookUpKey(*shared_, config);
  if (!found) {
    return core::Fail(SaidError("min_err_need_wallet", nlohmann::json::object(),
                                "choose a local wallet before a clean-up"));
  }
  key.text = std::move(*found);
  core::MutexLock op(shared_->operation);
  return StartCleanupLocked(shared_, config, key);
}

}  // namespace zelk::desktop::mining
