#include "cmd/zelk-miner/daemon/daemon.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/cli/key_source.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/daemon/ensure_registered.h"
#include "cmd/zelk-miner/daemon/lifecycle.h"
#include "cmd/zelk-miner/daemon/mining_gates.h"
#include "cmd/zelk-miner/duties/capacity/capacity_scale.h"
#include "cmd/zelk-miner/gateway/gateway_reads.h"
#include "cmd/zelk-miner/service/status_loop.h"
#include "cmd/zelk-miner/text/amount_text.h"
#include "cmd/zelk-miner/text/text_parts.h"
#include "config/network_constants.h"
#include "platform/core/duration_text.h"
#include "platform/core/strconv.h"
#include "platform/encoding/address_blocked.h"
#include "platform/os/heap_reuse.h"

namespace zelk::miner {
namespace {

using std::chrono::seconds;

constexpr Duration kDrainTimeout = seconds(15);
// The drain's two waits of kDrainTimeout and a margin: past it the signal's backstop ends the
// process.
constexpr int kSignalBackstopSeconds = 35;
// How often the free part of the heap goes back to the system.
constexpr Duration kHeapReturnInterval = seconds(2);

// A fatal stop: the message is logged and the daemon gives status 1 without its exit steps.
struct Stop {
  std::string message;
};

std::string GB(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return buf;
}

// An amount flag: an optionally signed decimal integer of at most 256 bits, nothing around it.
std::optional<core::BigInt> ParseAmountFlag(const std::string& text) {
  if (text.empty() || core::TrimSpace(text) != text) return std::nullopt;
  return ParseWeiString(text);
}

// A flag's comma-separated list, empty pieces included (the shard network skips those).
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view piece : SplitAt(text, ',')) out.emplace_back(piece);
  return out;
}

int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Everything the daemon owns. Workers hold it by shared pointer, so a worker that outlives the
// start-up (after a fatal stop, or past the drain's time-out) never sees it destroyed.
struct Daemon : std::enable_shared_from_this<Daemon> {
  ProgramIo io;
  Config cfg;
  DaemonServices svc;
  core::LogFn log;
  std::shared_ptr<Context> ctx;
  std::unique_ptr<SignalContext> signals;
  ExitSteps exits;
  WorkerGroup workers;
  std::unique_ptr<ChainNode> node;
  std::unique_ptr<TxClient> tx;
  std::unique_ptr<EvmClaimClient> evm;
  std::unique_ptr<VolumeLock> user_lock, machine_lock, data_dir_lock;
  std::unique_ptr<Miner> miner;
  std::unique_ptr<DiskGuard> disk;
  std::unique_ptr<UploadService> server;

  // What the start-up's steps hand on to the later ones.
  ReconnectWindow window;
  std::string chain_id;
  core::BigInt stake, repair_min_reward;
  std::vector<encoding::Cidr> dial_allow;
  ChainMiningParams params;
  AdmissionResult admitted;
  uint64_t reserve = 0;

  // Starts `fn` in the worker group with the daemon kept alive.
  void Go(std::function<void(Daemon&)> fn) {
    workers.Go([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
  }

  // The start-up in its fixed order; each step that can stop it gives the stop.
  std::optional<Stop> Start();
  std::optional<Stop> ConnectToChain();
  std::optional<Stop> LockVolumes();
  std::optional<Stop> NewMinerRecord();
  std::optional<Stop> CheckStartFlags();
  void StartHousekeeping();
  std::optional<Stop> ChooseUploadAuth();
  std::optional<Stop> AdmitToMine();
  std::optional<Stop> JoinShardNetwork();
  std::optional<Stop> ImportAndRegister();
  void BoundCapacityAndGuardDisk();
  void StartServing();
  void StartDuties();
  int Run();
};

std::optional<Stop> Daemon::Start() {
  if (auto stop = ConnectToChain()) return stop;
  if (auto stop = LockVolumes()) return stop;
  if (auto stop = NewMinerRecord()) return stop;
  // The clean-up mode.
  if (cfg.cleanup_only) {
    if (auto st = svc.duties->RunCleanupOnly(*ctx, *miner, cfg.cleanup_idle); !st) {
      return Stop{"cleanup: " + st.error().Text()};
    }
    return std::nullopt;
  }
  if (auto stop = CheckStartFlags()) return stop;
  StartHousekeeping();
  if (auto stop = ChooseUploadAuth()) return stop;
  if (auto stop = AdmitToMine()) return stop;
  if (auto stop = JoinShardNetwork()) return stop;
  if (auto stop = ImportAndRegister()) return stop;
  BoundCapacityAndGuardDisk();
  StartServing();
  StartDuties();
  return std::nullopt;
}

// The reconnect window, the key, the signal context, the chain node, the chain id, the
// transaction client and the EVM claim client.
std::optional<Stop> Daemon::ConnectToChain() {
  window = ReconnectWindow{cfg.reconnect_initial, cfg.reconnect_max};
  if (auto st = window.Validate(); !st) return Stop{"reconnect window: " + st.error().Text()};
  auto key = ReadMinerKey(cfg, io);
  if (!key) return Stop{key.error().Text()};
  ctx = svc.stop ? svc.stop : std::make_shared<Context>();
  if (svc.handle_signals) {
    // The drain takes at most 15 s for the HTTP service and 15 s for the workers; should its
    // waits hold longer (a clock moved under the process), the backstop ends it.
    signals = std::make_unique<SignalContext>(*ctx, SignalBackstop{kSignalBackstopSeconds, log});
    exits.Add([this] { signals->Stop(); });
  }
  if (!core::TrimSpace(cfg.chain_rpc).empty()) node = svc.chain->NewChainNode(cfg.chain_rpc);
  chain_id = cfg.chain_id;
  if (chain_id.empty() && node) {
    if (auto id = node->ChainID(*ctx); id && !id->empty()) {
      chain_id = *id;
      log("chain id " + chain_id + " read from the node at " + node->Url());
    }
  }
  if (chain_id.empty()) {
    auto st = RetryChain(
        *ctx, "read chain id", window.initial, window.max,
        [&]() -> core::Status {
          auto id = FetchChainID(*svc.gateway_http, ctx->Token(), cfg.gateway);
          if (!id) return core::Fail(id.error());
          chain_id = *id;
          return {};
        },
        WaitOrDone, log);
    if (!st) return Stop{"read chain id: " + st.error().Text()};
  }
  auto tx_client = svc.chain->NewTxClient(TxClientParams{cfg.gateway, key->text, chain_id,
                                                         cfg.denom, cfg.gas, cfg.max_gas_price,
                                                         node.get(), svc.tx_http});
  if (!tx_client) return Stop{"tx client: " + tx_client.error().Text()};
  tx = std::move(*tx_client);
  svc.chain->RefreshGasPrice(*ctx, *tx);
  if (!core::TrimSpace(cfg.evm_rpc).empty()) {
    const std::string url(core::TrimSpace(cfg.evm_rpc));
    const uint64_t want = config::ForChainID(chain_id).EVMChainID;
    auto evm_client = svc.chain->DialEvmClaimClient(*ctx, url, tx->Key(), want);
    if (!evm_client) return Stop{"evm client: " + evm_client.error().Text()};
    evm = std::move(*evm_client);
    log("evm rpc " + url + " connected (chain id " + std::to_string(want) + ") for native claim");
  }
  return std::nullopt;
}

// The volume locks: the user's, the one inside the data directory and the machine's.
std::optional<Stop> Daemon::LockVolumes() {
  if (std::string w = svc.volume_locks->NetworkVolumeWarning(cfg.data); !w.empty()) log(w);
  auto user = svc.volume_locks->AcquireVolumeLock(cfg.data, tx->Address());
  if (!user) return Stop{"miner volume: " + user.error().Text()};
  user_lock = std::move(*user);
  exits.Add([this] { user_lock->Release(); });
  log("volume lock: " + user_lock->VolumeRoot() + " (one miner per volume)");
  // The lock that travels with the data: a miner with another home or in a container shares
  // neither of the others with this one, but it shares this.
  auto in_dir = svc.volume_locks->AcquireDataDirLock(cfg.data, user_lock->VolumeRoot(),
                                                      tx->Address());
  if (!in_dir) return Stop{"miner volume: " + in_dir.error().Text()};
  data_dir_lock = std::move(*in_dir);
  exits.Add([this] { data_dir_lock->Release(); });
  auto machine =
      svc.volume_locks->AcquireMachineVolumeLock(user_lock->VolumeRoot(), cfg.data, tx->Address());
  if (!machine && machine.error().Is(kVolumeLockHeld)) {
    return Stop{"miner volume: " + machine.error().Text()};
  }
  if (!machine) {
    log("WARN: machine-wide volume lock unavailable (" + machine.error().Text() +
        "); only the per-user lock applies, so another user on this machine could mine the "
        "same volume");
  } else {
    machine_lock = std::move(*machine);
    exits.Add([this] { machine_lock->Release(); });
    log("machine volume lock: " + machine_lock->VolumeRoot() +
        " (one miner per volume, across all users)");
  }
  return std::nullopt;
}

std::optional<Stop> Daemon::NewMinerRecord() {
  auto m = Miner::New(cfg.gateway, *tx, cfg.data, *svc.miner_http, *svc.partials, log);
  if (!m) return Stop{"miner: " + m.error().Text()};
  miner = std::move(*m);
  miner->chain = node ? node->Lookups() : nullptr;
  miner->chain_queries = node ? node->Queries() : nullptr;
  miner->duty_queries = node ? node->DutyQueries() : nullptr;
  miner->evm = evm.get();
  return std::nullopt;
}

// The flags checked before any worker or listener starts, so that a bad value never leaves a
// half-started miner behind.
std::optional<Stop> Daemon::CheckStartFlags() {
  // QUIC needs a listen address.
  if (cfg.p2p_quic && core::TrimSpace(cfg.p2p_listen).empty()) {
    return Stop{"p2p: -p2p-quic requires -p2p-listen"};
  }
  const auto stake_flag = ParseAmountFlag(cfg.stake);
  if (!stake_flag) {
    return Stop{"invalid -stake " + core::Quote(cfg.stake) + ": expected a decimal wei amount"};
  }
  stake = *stake_flag;
  const auto min_reward_flag = ParseAmountFlag(cfg.repair_min_reward);
  if (!min_reward_flag || *min_reward_flag < 0) {
    return Stop{"invalid -repair-min-reward " + core::Quote(cfg.repair_min_reward) +
                ": expected a non-negative decimal wei amount"};
  }
  repair_min_reward = *min_reward_flag;
  auto allowed = encoding::ParseDialAllowance(cfg.dial_allow);
  if (!allowed) return Stop{"invalid -dial-allow: " + allowed.error().Text()};
  dial_allow = std::move(*allowed);
  if (!dial_allow.empty()) {
    log("dial guard: repair fetches may also dial " + std::string(core::TrimSpace(cfg.dial_allow)) +
        " (-dial-allow)");
  }
  // The proving worker's period.
  if (cfg.prove_interval <= Duration::zero()) {
    return Stop{"invalid -prove-interval " + core::FormatDuration(cfg.prove_interval) +
                ": must be positive"};
  }
  return std::nullopt;
}

// Partial-file clean-up and volume-lock refresh.
void Daemon::StartHousekeeping() {
  Go([](Daemon& d) {
    d.svc.partials->CleanupPartialsLoop(*d.ctx, d.miner->shard_dir, std::chrono::hours(2),
                                        std::chrono::minutes(30));
  });
  Go([](Daemon& d) {
    d.svc.volume_locks->RefreshVolumeLocksLoop(*d.ctx, d.user_lock.get(), d.machine_lock.get(),
                                               d.data_dir_lock.get(), seconds(600));
  });
}

// The upload authorization mode and the EVM chain id its signatures are checked under.
std::optional<Stop> Daemon::ChooseUploadAuth() {
  if (node) {
    log("upload authorization: verifying assignments on chain via " + node->Url());
  } else {
    log("WARN: upload authorization trusts the gateway; set -chain-rpc to verify assignments on "
        "chain");
  }
  if (cfg.upload_auth != "off" && cfg.upload_auth != "shadow" && cfg.upload_auth != "enforce") {
    return Stop{"upload-auth: unknown mode " + core::Quote(cfg.upload_auth) +
                " (want off, shadow or enforce)"};
  }
  miner->upload_auth_mode = cfg.upload_auth;
  miner->evm_chain_id = config::ForChainID(chain_id).EVMChainID;
  if (cfg.upload_evm_chain_id != 0) miner->evm_chain_id = cfg.upload_evm_chain_id;
  if (cfg.upload_auth == "enforce") {
    if (!node) {
      return Stop{"upload-auth=enforce requires -chain-rpc: the miner cannot verify the intent "
                  "owner or Agent Key otherwise"};
    }
    if (miner->evm_chain_id == 0) {
      return Stop{"upload-auth=enforce: cannot derive the EVM chain id from chain " +
                  core::Quote(chain_id) + "; set -chain-id"};
    }
  }
  log("upload authorization mode: " + cfg.upload_auth);
  return std::nullopt;
}

// The endpoint, the free disk, the chain's mining parameters and the admission gates, which
// give the declared capacity and stake.
std::optional<Stop> Daemon::AdmitToMine() {
  std::string endpoint = cfg.endpoint;
  if (endpoint.empty()) {
    endpoint = "http://localhost" + cfg.addr;
    log("WARN: registering loopback endpoint " + endpoint +
        "; readers cannot fetch from it. Set -endpoint (or serve p2p)");
  }
  auto free_bytes = svc.disks->DiskFreeBytes(cfg.data);
  if (!free_bytes) {
    return Stop{"read free disk for " + cfg.data + ": " + free_bytes.error().Text()};
  }
  if (auto p = FetchMiningParams(*svc.gateway_http, ctx->Token(), cfg.gateway); p) {
    params = *p;
  } else {
    log("chain parameters unavailable (" + p.error().Text() + "); using the built-in floors");
  }
  auto gates =
      ApplyStartupGates(GateInputs{stake, cfg.capacity, cfg.min_free_disk, *free_bytes}, params);
  if (!gates) return Stop{"cannot start mining: " + gates.error().Text()};
  admitted = std::move(*gates);
  for (const auto& note : admitted.notes) log("admission: " + note);
  log("data dir " + cfg.data + ": " + GB(*free_bytes) + " GB free (floor " +
      GB(admitted.free_disk_floor) + " GB); declaring capacity " + GB(admitted.capacity) +
      " GB, stake " + core::ToDecimal(admitted.stake) + " wei");
  miner->endpoint = endpoint;
  miner->capacity = admitted.capacity;
  miner->stake_units = admitted.stake;
  return std::nullopt;
}

// The shard network, when it has a listen address.
std::optional<Stop> Daemon::JoinShardNetwork() {
  if (core::TrimSpace(cfg.p2p_listen).empty()) return std::nullopt;
  auto peer_id = svc.p2p->WalletPeerID(tx->Key());
  if (!peer_id) return Stop{"p2p identity from miner key: " + peer_id.error().Text()};
  P2PSettings s;
  s.listen = cfg.p2p_listen;
  s.key_path = !cfg.p2p_key.empty() ? cfg.p2p_key : miner->data_dir + "/p2p.key";
  s.priv = cfg.p2p_key.empty() ? &tx->Key() : nullptr;
  if (!core::TrimSpace(cfg.p2p_relay).empty()) {
    s.relays = SplitList(cfg.p2p_relay);
  } else {
    s.relays = FetchRelayAddrs(*svc.gateway_http, ctx->Token(), cfg.gateway);
    if (!s.relays.empty()) {
      std::string list;
      for (const auto& r : s.relays) list += (list.empty() ? "" : " ") + r;
      log("p2p: using " + std::to_string(s.relays.size()) +
          " relay(s) published by the gateway: [" + list + "]");
    }
  }
  if (cfg.p2p_quic) {
    auto quic = svc.p2p->ResolveQUICListen(cfg.p2p_listen, cfg.p2p_quic_listen);
    if (!quic) return Stop{"p2p QUIC: " + quic.error().Text()};
    s.quic_listen = *quic;
    s.enable_quic = true;
    log("p2p: QUIC listening on " + *quic);
  }
  miner->p2p_upload_disabled = !cfg.p2p_upload;
  s.disable_upload = !cfg.p2p_upload;
  s.peers = SplitList(cfg.p2p_peers);
  s.public_host = cfg.p2p_public_host;
  s.miner_addr = miner->address;
  s.wallet_peer_id = *peer_id;
  s.on_ready = [this](const std::string& id, const std::vector<std::string>& addrs) {
    miner->peer_board.Report(id, addrs, NowUnixNanos());
  };
  auto stop_p2p = svc.p2p->StartShardNetwork(*ctx, *miner, s);
  if (!stop_p2p) return Stop{"p2p: " + stop_p2p.error().Text()};
  exits.Add(std::move(*stop_p2p));
  return std::nullopt;
}

// The legacy import and the registration.
std::optional<Stop> Daemon::ImportAndRegister() {
  if (!cfg.import_dir.empty()) {
    if (auto st = svc.legacy->ImportLegacyBlocks(*ctx, *miner, cfg.import_dir); !st) {
      return Stop{"legacy import: " + st.error().Text()};
    }
  }
  if (cfg.register_miner) {
    auto st = RetryChain(
        *ctx, "register miner", window.initial, window.max,
        [this] { return EnsureRegistered(*miner, *ctx); }, WaitOrDone, log);
    if (!st) return Stop{"register miner: " + st.error().Text()};
  }
  log("miner " + miner->address + " active endpoint=" + miner->endpoint +
      " capacity=" + std::to_string(miner->capacity.load()) +
      " stake=" + core::ToDecimal(miner->stake_units) + " wei");
  return std::nullopt;
}

// The capacity bounds, the disk reserve and its guard.
void Daemon::BoundCapacityAndGuardDisk() {
  const CapacityBounds bounds =
      ComputeCapacityBounds(params, miner->stake_units, cfg.capacity_max, cfg.capacity);
  miner->capacity_floor = bounds.floor;
  miner->capacity_ceiling = bounds.ceiling;
  miner->capacity_max = bounds.max;
  reserve = DiskReserve(cfg.disk_reserve, admitted.capacity);
  if (reserve != 0) {
    disk = svc.disks->NewDiskGuard(cfg.data, reserve);
    miner->disk = disk.get();
  }
  if (disk && cfg.disk_check_interval > Duration::zero()) {
    log("disk guard: keeping " + GB(reserve) + " GB free on " + cfg.data + ", checked every " +
        core::FormatDuration(cfg.disk_check_interval));
    Go([](Daemon& d) { d.disk->Watch(*d.ctx, d.cfg.disk_check_interval); });
  }
}

// The mining status report, the heap's return, and the HTTP service.
void Daemon::StartServing() {
  if (auto st = MiningStatusOnce(*ctx, *miner); !st) log("mining status: " + st.error().Text());
  Go([](Daemon& d) { MiningStatusLoop(*d.ctx, *d.miner, seconds(60)); });
  // The heap keeps freed large blocks for the next request (main.cc); what a burst of uploads,
  // repairs or proofs left free goes back to the system soon after, or the process would stay
  // at its busiest size in every allocator arena.
  Go([](Daemon& d) {
    while (!d.ctx->WaitFor(kHeapReturnInterval)) (void)os::ReturnFreeHeap();
  });
  server = svc.new_upload_server(*miner, svc.build);
  Go([](Daemon& d) {
    ServeUploadWithRetry(
        *d.ctx, d.cfg.addr, [&d](const std::string& a) { return d.server->ListenAndServe(a); },
        WaitOrDone, d.log);
  });
  log("upload/shard service starting on " + cfg.addr + " (bind failures retry automatically)");
}

// The duties: claims, proofs, deletes, repairs, capacity scaling, announcements.
void Daemon::StartDuties() {
  miner->on_restore = [this](const Context& c) { svc.duties->AnnounceAfterReconnect(c, *miner); };
  const ClaimSettings claim{cfg.claim, cfg.claim_interval, core::BigInt(cfg.claim_min),
                            cfg.claim_gas_buffer, cfg.claim_gas};
  Go([claim](Daemon& d) { d.svc.duties->AutoClaimLoop(*d.ctx, *d.miner, claim); });
  Go([](Daemon& d) { d.svc.duties->ProveLoop(*d.ctx, *d.miner, d.cfg.prove_interval); });
  Go([](Daemon& d) { d.svc.duties->DeleteLoop(*d.ctx, *d.miner, seconds(60)); });
  if (cfg.repair) {
    const RepairSettings repair{true, cfg.repair_interval, cfg.repair_concurrency,
                                repair_min_reward, cfg.repair_task_timeout, dial_allow};
    Go([repair](Daemon& d) { d.svc.duties->RepairLoop(*d.ctx, *d.miner, repair); });
  }
  Go([](Daemon& d) {
    CapacityScaleLoop(*d.ctx, *d.miner, *d.svc.disks, d.cfg.capacity_scale_interval, d.reserve);
  });
  Go([](Daemon& d) { d.svc.duties->AnnounceLoop(*d.ctx, *d.miner); });
}

int Daemon::Run() {
  if (auto stop = Start()) {
    log(stop->message);
    // Workers already started end with the context; the exit steps do not run.
    if (ctx) ctx->Cancel();
    return 1;
  }
  if (cfg.cleanup_only) {
    exits.Run();
    return 0;
  }
  ctx->Wait();
  log("shutting down");
  GracefulDrain(
      [this](std::chrono::steady_clock::time_point deadline) {
        return server->Shutdown(deadline);
      },
      workers, kDrainTimeout, log);
  // With every worker ended, joining their threads is immediate; past the drain's time-out the
  // workers are left to end with the process (each keeps the daemon alive meanwhile).
  if (workers.Running() == 0) workers.Close();
  exits.Run();
  return 0;
}

}  // namespace

int RunDaemonWith(const Config& config, const ProgramIo& io, DaemonServices services) {
  auto d = std::make_shared<Daemon>();
  d->io = io;
  d->cfg = config;
  d->svc = std::move(services);
  // The daemon outlives every worker that logs, so its own copy of the streams serves them.
  d->log = [d = d.get()](std::string_view line) { d->io.Log(line); };
  return d->Run();
}

}  // namespace zelk::miner
