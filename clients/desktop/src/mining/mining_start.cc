// `mining_start`: the checks, in order, that a start passes before the miner is launched, the
// launch with the key on standard input, and the recording of the new child. A refusal leaves
// the state unchanged; a child that was launched but cannot be recorded is ended at once, so
// no miner ever runs with the wallet's key unsupervised.
#include <filesystem>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/command/size_text.h"
#include "clients/desktop/src/mining/config/data_dir.h"
#include "clients/desktop/src/mining/config/disk_lock.h"
#include "clients/desktop/src/mining/config/listen_port.h"
#include "clients/desktop/src/mining/config/miner_args.h"
#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/config/validate_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "clients/desktop/src/mining/start_steps.h"
#include "clients/desktop/src/mining/status_json.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::mining {
namespace {


// The refusals a person reads, each a said error: its English text and the interface's key.
core::Error NeedWallet() {
  return SaidError("min_err_need_wallet", nlohmann::json::object(),
                   "choose a local wallet before starting to mine");
}

core::Error BadMinerAddress() {
  return SaidError("min_err_miner_address", nlohmann::json::object(), "malformed miner address");
}

// What step 4 of a start finds: nothing in the way, a status to answer, or a refusal.
core::Result<std::optional<nlohmann::json>> CheckNothingElseRuns(MiningManager::Shared& s,
                                                                 const nlohmann::json& config) {
  // The address is copied out so that the comparison below runs without the state lock. The order
  // matters: a recorded or adopted miner is looked at before a clean-up or a pending restart.
  std::string running_address;
  {
    core::MutexLock lock(s.mu);
    MiningState& st = s.state;
    if (st.child) {
      running_address = st.miner_address;
    } else if (st.adopted) {
      running_address = st.adopted->miner_address;
    } else if (st.cleanup_child) {
      return core::Fail(SaidError("min_cleanup_running", nlohmann::json::object(),
                                  "a clean-up of local shards runs: wait for it or stop it first"));
    } else if (st.restart_pending) {
      return core::Fail(SaidError("min_err_restart_pending", nlohmann::json::object(),
                                  "the miner waits to restart by itself: stop mining first"));
    } else {
      // An empty optional lets the start go on; a filled one is returned to the caller as the
      // answer.
      return std::optional<nlohmann::json>();
    }
  }
  const std::string wanted = NormalizeMinerAddress(ConfigText(config, "minerAddress"));
  const std::string running = NormalizeMinerAddress(running_address);
  // Starting again for the same address is no error and answers with the present status. The same
  // answer is given when either address normalizes to nothing, as the two cannot then be told
  // apart; only two usable, different addresses are refused.
  if (wanted.empty() || running.empty() || wanted == running) {
    core::MutexLock lock(s.mu);
    return std::optional<nlohmann::json>(MiningStatusJson(s.state));
  }
  return core::Fail(
      SaidError("min_err_other_wallet_running", {{"owner", running_address}},
                "mining runs for " + running_address + ": stop it before switching the address"));
}

// Runs under the operation lock from the first check to the final status. Each check returns on
// failure, so the order decides which refusal a person sees when several apply. No field of the
// new miner is recorded until its process exists.
core::Result<nlohmann::json> StartLocked(const SharedPtr& sp, const nlohmann::json& config,
                                         const KeyText& key) {
  MiningManager::Shared& s = *sp;
  // Comes first so that a leftover miner is dealt with before the data folder, disk and port are
  // examined. It does nothing when a miner, a clean-up or a restart is on record.
  ReapStaleMiner(s);
  ASSIGN_OR_RETURN(std::optional<nlohmann::json> answer, CheckNothingElseRuns(s, config));
  if (answer) return *answer;

  ASSIGN_OR_RETURN(CheckedMiningConfig checked, ValidateMiningConfig(config));
  if (GatewayRefused(config)) return core::Fail("mining gateway must be http(s)");
  // An empty listen address would reach the miner as an empty -addr value.
  if (checked.listen.empty()) return core::Fail(kListenMessage);
  const bool mainnet = IsMainnet(config);
  const std::string data_dir = StartDataDir(s, config);
  const std::string address = NormalizeMinerAddress(ConfigText(config, "minerAddress"));
  if (address.empty()) return core::Fail(BadMinerAddress());
  const EnvMap env = s.options.environment();
  RETURN_IF_ERROR(CheckDiskLock(data_dir, env));
  const DataDirInfo info = ReadDataDirOwner(data_dir, address);
  // Blocked without an owner and blocked with one are separate refusals, because only the second
  // can name whose shards are there. This test must stay first: the next one dereferences
  // info.owner.
  if (info.blocked && !info.owner) {
    return core::Fail(
        SaidError("min_err_datadir_unowned", {{"dir", data_dir}},
                  "the mining data directory " + data_dir + " holds shards but records no owner"));
  }
  if (info.blocked) {
    return core::Fail(SaidError("min_err_datadir_foreign",
                                {{"dir", data_dir}, {"owner", *info.owner}},
                                "the mining data directory " + data_dir + " belongs to " +
                                    *info.owner + " and still holds its shards"));
  }
  std::error_code ec;
  // The folder is made before the free space is asked for, so that the question is about a path
  // that exists. One that is already there is not an error, and the error_code form reports
  // failure without throwing.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return core::Fail("create mining data dir: " + ec.message());
  auto free_bytes = s.options.free_space(data_dir);
  if (!free_bytes) return core::Fail("disk space: " + free_bytes.error().Text());
  const uint64_t floor = mainnet ? s.options.mainnet_free_disk_floor : s.options.testnet_free_disk_floor;
  // Free space exactly at the floor passes; one byte less is refused. The same floor is handed to
  // the miner's arguments below.
  if (*free_bytes < floor) {
    const std::string free = SizeText(*free_bytes);
    const std::string least = SizeText(floor);
    return core::Fail(SaidError("min_err_disk_min", {{"free", free}, {"min", least}},
                                "free disk " + free + " is below the " +
                                    (mainnet ? "mainnet" : "testnet") + " mining floor of " +
                                    least));
  }
  // A key can be found and still be blank. Checked before ClaimDataDir, so a start refused here or
  // earlier has not claimed the folder for this address.
  if (core::TrimSpace(key.text).empty()) return core::Fail(NeedWallet());
  RETURN_IF_ERROR(ClaimDataDir(data_dir, address));

  ASSIGN_OR_RETURN(PickedListen listen, PickListenAddress(checked.listen));
  // Takes both the requested and the picked listen address, since the two differ when the port was
  // changed. The log line below tells the user that the port was in use, which address replaced it
  // and which outside address stays.
  const std::string endpoint = EndpointOrDerived(checked.endpoint, checked.listen, listen.addr);
  if (listen.changed) {
    PushLog(s, "监听端口被占用，已自动改用 " + listen.addr + "；对外地址保持 " + endpoint);
  }
  ASSIGN_OR_RETURN(MinerProgram program, FindMinerProgram(config, env, s.options.shipped_miners));

  MinerLaunch launch;
  launch.program = program.program;
  launch.args = program.initial_args;
  const std::vector<std::string> args =
      MinerArgs(config, checked, {GatewayOf(config), listen.addr, data_dir, endpoint, floor});
  // The program's own initial arguments stay in front of the mining options.
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.working_dir = program.working_dir;
  launch.env = BuildChildEnv(env);
  // The key has its own field and must stay out of launch.args, which are written to the log a few
  // lines down.
  launch.key = key.text;
  launch.addr = listen.addr;
  launch.endpoint = endpoint;
  launch.miner_address = address;
  launch.data_dir = data_dir;
  launch.output_file = s.OutputPath();
  PushLog(s, "starting mining node: " + CommandLineText(launch.program, launch.args));

  ASSIGN_OR_RETURN(ChildProcess child, SpawnMinerProcess(launch));
  // Read before the child is moved into the state; the hook and the pid record both need it.
  const pid_t pid = child.Pid();
  if (s.options.before_record) {
    if (core::Status st = s.options.before_record(pid); !st) {
      // The child already runs but no record names it, so nothing else could stop it later.
      DiscardChild(child);
      return core::Fail("mining state poisoned");
    }
  }
  {
    // All fields change under one hold of the lock, so a status read sees either the earlier
    // record or the whole new one. What was learned about the previous miner (reachability, peer
    // id, exit code) is cleared, and the restart count begins again at 0.
    core::MutexLock lock(s.mu);
    MiningState& st = s.state;
    st.child = std::move(child);
    ++st.child_serial;
    st.child_recording = true;
    st.addr = launch.addr;
    st.endpoint = launch.endpoint;
    st.reachability.clear();
    st.peer_id.clear();
    st.miner_address = address;
    st.started_at = NowUnixSeconds();
    st.last_exit_code.reset();
    st.restart_attempts = 0;
    st.last_stop_by_user = false;
    st.stopping = false;
    st.restart_pending = false;
    // Copied rather than moved, because the pid record and the poller below still read `launch`.
    st.launch = launch;
  }
  // Written outside the state lock, so a status read does not wait for the disk. The time is in
  // milliseconds, unlike started_at, because ReapStaleMiner compares it with NowUnixMs().
  process::MinerPidRecord record{static_cast<uint32_t>(pid), NowUnixMs(), address, launch.addr,
                                 launch.endpoint, data_dir};
  (void)process::WriteMinerPidFile(s.PidPath(), record);
  {
    // Cleared whether or not the pid file could be written: the mark only holds back the handling
    // of the child's end.
    core::MutexLock lock(s.mu);
    s.state.child_recording = false;
  }
  // Needs the child on record, since the pumps take their pipes from the state.
  StartMinerOutputPumps(sp);
  StartMinerStatusPoller(sp, launch.addr);
  EmitMiningStatus(s);
  // Taken only now because EmitMiningStatus locks `mu` itself. The answer is a fresh snapshot, so
  // it can differ from the event just sent if the child changed in between.
  core::MutexLock lock(s.mu);
  return MiningStatusJson(s.state);
}

}  // namespace

// The key is looked up before the operation lock, so a locked wallet is refused without waiting
// for another operation. It also means that a start which would only answer with the status needs
// the key.
core::Result<nlohmann::json> MiningManager::Start(const nlohmann::json& config) {
  KeyText key;
  std::optional<std::string> found = LookUpKey(*shared_, config);
  if (!found) return core::Fail(NeedWallet());
  key.text = std::move(*found);
  // Moving a short string may leave its characters behind in the source, so what remains is wiped
  // too.
  ZeroizeString(*found);
  core::MutexLock op(shared_->operation);
  return StartLocked(shared_, config, key);
}

}  // namespace zelk::desktop::mining
