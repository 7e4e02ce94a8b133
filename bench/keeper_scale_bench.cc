// The chain at a real network's size: a steady network (steady_network.h) of 1,000 miners
// holding 100,000 intents and one of 10,000 miners holding 1,000,000, each intent a one-segment
// deal of six shard slots with their receipts, made through the storage keeper's own message
// handlers, its owners a hundred intents each. On both the same work is laid out before a
// window of blocks:
//
//   64 deals committed for automatic finalisation,    the automatic finalisation
//   8 in each of the window's first 8 blocks
//   64 deals terminated by their owners               the purge, and the delete tasks
//   2 miners that stop answering their challenges     the challenge expiry, which opens the
//                                                     repairs of every slot they hold
//   320 repair tasks opened while the epoch's budget  the expiry's funding walk, which gives
//   was empty                                         them their rewards, 64 a block
//   64 freezes and 64 report payloads that expire,    the moderation sweeps
//   8 of each in each of 8 blocks
//
// and the window runs until two epochs have closed (their reward distributions included), a
// solvency check has run and the retention sweep (closed records kept 300 s) has removed
// challenges that closed in it. Every block entry's processor time is taken (block_entry_clock.h),
// with the units of work its step did (block_work.h). After the window, with the same inputs on
// both: a block's probe generation replayed twice on the same state (the window's figure pays
// for the store pages its reads touch first; the second replay gives the steps' own cost), the
// repairs of the silent miners' slots and the others open claimed and completed by other miners
// (the repair projection), a new intent through the keeper's own assignment, and the queries
// the gateway and the miners ask most.
//
// The work of the steps that would otherwise do it all in one block is spread over 8, so that a
// window gives each of them more than one block's figure. The table gives, for each end-of-block
// step, the mean and the slowest block at both sizes, the cost per unit of its work and the
// storage store's accesses a unit beside it (point reads, walk seeks and steps: where a step
// makes as many at both sizes, what grew is what one access costs); the goals: at the large size no step above 100 ms in any block,
// and each step's cost per unit within 1.5 times the small size's. A line names every step and
// query that misses one.
//
//   keeper_scale_bench [--small=1000x100000] [--large=10000x1000000] [--store=lmdb|memory]
//                      [--dir=/tmp] [--only=small|large] [--state=DIR]
//
// The large network takes about 8 GB of LMDB file (pages the kernel may write out and drop) and
// half an hour to build; --store=memory keeps the state in the process (about 20 GB at the large
// size). --state=DIR saves each size's state, as built, into DIR/<size>-<miners>x<intents>
// (saved_state.h) and a later run with the same DIR mounts a copy of it instead of building it
// again, when its stamp (the revision of the sources that shape the state, the sizes, the
// options) is the run's; a state of another stamp is refused, never used.
#include <lmdb.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/zelk_app.h"
#include "bench/block_work.h"
#include "bench/lmdb_store.h"
#include "bench/round_spread.h"
#include "bench/saved_state.h"
#include "bench/steady_network.h"
#include "platform/chain/any.h"
#include "platform/chain/context_branch.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/keeper/keeper.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "x/ostrel/types/names.h"
#include "x/storage/keeper/assurance/challenges/challenge_build.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/assurance/repairs/auto_repair.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/rules/shard_hash.h"

namespace {

using namespace zelk;
using bench::BlockCost;
using bench::Robust;
using bench::RobustOf;
using bench::Spread;
using bench::SteadyNetwork;
using Duration = BlockCost::Duration;
namespace keeper = storage::keeper;

constexpr uint32_t kIntentsPerOwner = 100;
constexpr uint32_t kAutoFinalized = 64;
constexpr uint32_t kTerminated = 64;
constexpr uint32_t kSilentMiners = 2;
constexpr uint32_t kFreezes = 64;
constexpr uint32_t kReports = 64;
// The blocks the automatic finalisations, the freezes and the payload expiries are spread over.
constexpr uint32_t kSpreadBlocks = 8;
constexpr uint32_t kRepairs = 32;
constexpr uint32_t kUnpaidRepairs = 320;
constexpr int kProbeReplayBlocks = 20;
constexpr int kCallsPerRound = 20;  // a query's calls in one round
constexpr uint64_t kWindowBlocks = 20'000;
constexpr double kStepLimitMs = 100;
constexpr double kPerUnitLimit = 1.5;
constexpr std::string_view kSweepStep = "storagev2.end/SweepRetainedChallenges";
constexpr uint64_t kSweepBlocks = 32;
// The storage store's address space, where it is an LMDB file.
constexpr uint64_t kMapBytes = uint64_t{64} << 30;
// How long a closed challenge or task is kept: the sweep removes, within the window, challenges
// that closed in it.
constexpr int64_t kRetentionSeconds = 300;

struct Size {
  std::string name;
  uint32_t miners = 0;
  uint32_t intents = 0;
};

struct Flags {
  Size small{"small", 1000, 100'000};
  Size large{"large", 10'000, 1'000'000};
  bool lmdb = true;
  std::string dir = "/tmp";
  std::string only;
  std::string state;  // where each size's state is saved and mounted again from
  int windows = 1;    // window rounds, each on its own copy of the saved state
  int rounds = 7;     // rounds of the queries and messages
};

double Ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

uint64_t PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<uint64_t>(u.ru_maxrss) / 1024;
}

// The process's own memory now (anonymous pages, not the store file's mapped pages), in MiB.
uint64_t AnonRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtoull(line.c_str() + 8, nullptr, 10) / 1024;
  }
  return 0;
}

// The page faults the calling thread has taken: those the kernel served from pages it held
// (minor) and those it had to read in (major).
struct Faults {
  uint64_t minor = 0, major = 0;
};
Faults ThreadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {static_cast<uint64_t>(u.ru_minflt), static_cast<uint64_t>(u.ru_majflt)};
}

// What one end-of-block step cost over the window.
struct StepStats {
  uint64_t blocks = 0;
  Duration total{};
  Duration max{};
  uint64_t units = 0;
  uint64_t working_blocks = 0;  // blocks in which the step did metered work
  Duration working{};           // their time
  uint64_t accesses = 0;        // the storage store's accesses over all blocks
  uint64_t working_accesses = 0;  // over the working blocks
  Duration idle{};              // the time of the blocks in which it did none
};

// The retained-challenge sweep's working blocks apart: those that pruned challenges (their
// proofs and the block's markers with them) and those that pruned markers only.
struct SweepSplit {
  uint64_t blocks = 0;
  uint64_t units = 0;
  Duration time{};
  uint64_t accesses = 0;
};

// One timed operation outside the blocks: a query or a message on the committed state.
struct OpStats {
  Duration mean{};
  uint64_t rows = 0;  // rows of the answer, or units of the message's work
  std::string note;
  uint64_t gas = 0;  // a message's gas, where taken
  double accesses = 0;  // the storage store's reads, seeks and steps a call (an LMDB store's)
};

// One window's figures: every step's over its blocks, and the retained-challenge sweep's split.
struct WindowFigures {
  std::map<std::string, StepStats> steps;
  SweepSplit sweep_challenges, sweep_markers;
  uint64_t window_blocks = 0;
  uint64_t epoch_blocks = 0;  // the blocks of the one epoch the window saw whole
};

// The storage store's B+ tree, where it is an LMDB file: what a one-row read descends.
struct TreeShape {
  uint64_t depth = 0, branch_pages = 0, leaf_pages = 0, page_bytes = 0;
};

struct SizeRun {
  Size size;
  std::string mounted_from;  // the saved state's directory, where one was mounted
  double build_s = 0;
  uint64_t build_peak_mib = 0;  // the store file's mapped pages included
  uint64_t build_anon_mib = 0;
  uint64_t store_rows = 0;
  uint64_t store_file_mib = 0;
  std::vector<WindowFigures> windows;
  // Each query's and message's figure of every round (one for those timed once).
  std::map<std::string, std::vector<OpStats>> ops;
  TreeShape tree;
  uint64_t probe_replay_steps = 0, probe_replay_created = 0;  // of one replay
  Faults probe_replay_faults[2];                              // the first replay's, the second's
  Faults claim_faults[2];  // the repair claims' page faults, first and again, over `claims`
  uint64_t claims = 0;
  std::vector<std::string> problems;
};

uint64_t Accesses(const bench::LmdbStore* store) {
  if (store == nullptr) return 0;
  const bench::LmdbStore::Accesses a = store->Counted();
  return a.reads + a.seeks + a.steps;
}

// Times `op` over kCallsPerRound calls on its own thread's processor time, and counts the
// accesses of `store` (when there is one) it makes.
template <typename Op>
OpStats TimeOp(Op&& op, const bench::LmdbStore* store) {
  OpStats s;
  Duration total{};
  const uint64_t a0 = Accesses(store);
  for (int i = 0; i < kCallsPerRound; ++i) {
    const Duration t0 = bench::ThreadCpuTime();
    auto rows = op();
    total += bench::ThreadCpuTime() - t0;
    if (!rows) {
      s.note = rows.error().Text();
      return s;
    }
    s.rows = *rows;
  }
  s.mean = total / kCallsPerRound;
  s.accesses = double(Accesses(store) - a0) / kCallsPerRound;
  return s;
}

template <typename Response, typename Request>
core::Result<Response> Ask(SteadyNetwork& net, std::string_view path, const Request& request) {
  ASSIGN_OR_RETURN(core::Bytes bytes, request.Marshal());
  ASSIGN_OR_RETURN(core::Bytes answer, net.Query(path, bytes));
  Response r;
  RETURN_IF_ERROR(proto::UnmarshalFresh(r, answer));
  return r;
}

std::string IntentText(const storage::Hash& id) { return "intent_" + core::HexEncode(id); }

// The bytes of an id as a view writes it ("intent_<hex>", "0x<hex>" or bare hex).
std::optional<core::Bytes> IdBytes(std::string_view text) {
  if (const size_t cut = text.rfind('_'); cut != std::string_view::npos) text.remove_prefix(cut + 1);
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return std::nullopt;
  return *bytes;
}

// The address ranges ("start-end", as /proc/self/maps writes them) of the LMDB store files
// mapped into the process.
std::set<std::string> StoreMappings() {
  std::set<std::string> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/lmdb-store-") == std::string::npos) continue;
    out.insert(line.substr(0, line.find(' ')));
  }
  return out;
}

// Brings the first `bytes` of the mapping at `range` into memory and maps them: read ahead as
// one sequence, then populated (or touched a page at a time where the kernel cannot populate).
core::Status MapInWhole(const std::string& range, uint64_t bytes) {
  const size_t dash = range.find('-');
  const uintptr_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
  const uintptr_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
  const size_t length = std::min<uint64_t>(bytes, end - start);
  void* at = reinterpret_cast<void*>(start);
  (void)madvise(at, length, MADV_WILLNEED);
#ifdef MADV_POPULATE_READ
  if (madvise(at, length, MADV_POPULATE_READ) == 0) return {};
#endif
  const long page = sysconf(_SC_PAGESIZE);
  volatile const uint8_t* p = static_cast<const uint8_t*>(at);
  uint64_t sum = 0;
  for (size_t off = 0; off < length; off += static_cast<size_t>(page)) sum += p[off];
  (void)sum;
  return {};
}

class ScaleRun {
 public:
  ScaleRun(const Flags& flags, Size size) : flags_(flags) { run_.size = std::move(size); }

  // Window round `round`: the state built, or mounted where it was saved, for the first; a
  // copy of the saved state for every later one; then into the steady run, the arranged work
  // and the window.
  core::Status WindowRound(int round) {
    if (round == 0) {
      RETURN_IF_ERROR(Build());
    } else {
      if (saved_dir_.empty()) return core::Fail("a window round after the first needs --state");
      net_.reset();
      lmdb_ = nullptr;
      RETURN_IF_ERROR(Mount());
    }
    net_->CountStoreAccesses([this] { return Accesses(lmdb_); });
    RETURN_IF_ERROR(Warm());
    RETURN_IF_ERROR(Arrange());
    return Window();
  }

  // After the last window: what is timed once (what a step or a read pays the first time, the
  // repairs, which change the state), and the first round of the rest.
  core::Status AfterWindow() {
    RETURN_IF_ERROR(ProbeReplay());
    RETURN_IF_ERROR(StoreReads());
    RETURN_IF_ERROR(Repairs());
    RETURN_IF_ERROR(Messages());
    RETURN_IF_ERROR(Queries());
    if (lmdb_ != nullptr) {
      const bench::LmdbStore::Tree t = lmdb_->Shape();
      run_.tree = {t.depth, t.branch_pages, t.leaf_pages, t.page_bytes};
    }
    return OpRound();
  }

  // One more round of every query and message timed in rounds.
  core::Status OpRound() {
    for (const auto& [name, op] : repeated_) run_.ops[name].push_back(op());
    return {};
  }

  const SizeRun& Figures() const { return run_; }

 private:
  bench::SteadyNetworkOptions Options() const {
    bench::SteadyNetworkOptions o;
    o.miners = run_.size.miners;
    o.deals = run_.size.intents;
    o.owners = std::max<uint32_t>(1, run_.size.intents / kIntentsPerOwner);
    o.retention_seconds = kRetentionSeconds;
    return o;
  }

  // The state saved in saved_dir_, on a copy of its store file.
  core::Status Mount() {
    stores_.reset();
    stores_.emplace("storagev2", flags_.dir, kMapBytes);
    bench::SteadyNetworkOptions o = Options();
    o.stores = stores_->Maker(saved_dir_);
    const std::set<std::string> before = StoreMappings();
    ASSIGN_OR_RETURN(net_, SteadyNetwork::Resume(o, saved_dir_ + "/network"));
    lmdb_ = stores_->File();
    run_.mounted_from = saved_dir_;
    // A run that built its state has written and read every page of the store: they are all in
    // the page cache and mapped into the process. The copy of a saved state starts with its
    // pages wherever the kernel left them after the copy (some evicted while source and copy
    // competed for memory), and its window would pay disk reads the built run never did. So
    // its pages are brought in and mapped before anything is timed, as after a build.
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& range : StoreMappings()) {
      if (before.contains(range)) continue;
      RETURN_IF_ERROR(MapInWhole(range, lmdb_->FileBytes()));
    }
    std::fprintf(stderr, "%s: the state saved in %s mounted, its %" PRIu64 " MiB mapped in %.0f s\n",
                 run_.size.name.c_str(), saved_dir_.c_str(), lmdb_->FileBytes() >> 20,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return {};
  }

  core::Status Build() {
    bench::SteadyNetworkOptions o = Options();
    std::string stamp;
    bool saved = false;
    if (!flags_.state.empty()) {
      saved_dir_ = flags_.state + "/" + run_.size.name + "-" + std::to_string(run_.size.miners) +
                   "x" + std::to_string(run_.size.intents);
      stamp = Stamp(o);
      ASSIGN_OR_RETURN(saved, bench::HoldsSavedState(saved_dir_, stamp));
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (saved) {
      RETURN_IF_ERROR(Mount());
      std::ifstream built(saved_dir_ + "/built");
      built >> run_.build_s;
    } else {
      if (flags_.lmdb) {
        stores_.emplace("storagev2", flags_.dir, kMapBytes);
        o.stores = stores_->Maker();
      }
      auto last = t0;
      o.progress = [&](uint64_t deals) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::seconds(30) && deals != run_.size.intents) return;
        last = now;
        std::fprintf(stderr,
                     "%s: %" PRIu64 " of %u intents after %.0f s, %" PRIu64 " MiB of own memory\n",
                     run_.size.name.c_str(), deals, run_.size.intents,
                     std::chrono::duration<double>(now - t0).count(), AnonRssMiB());
      };
      ASSIGN_OR_RETURN(net_, SteadyNetwork::Start(o));
      run_.build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    run_.build_peak_mib = PeakRssMiB();
    run_.build_anon_mib = AnonRssMiB();
    if (!saved && !saved_dir_.empty()) {
      const auto s0 = std::chrono::steady_clock::now();
      RETURN_IF_ERROR(stores_->Save(saved_dir_, stamp, [&](const std::string& dir) -> core::Status {
        RETURN_IF_ERROR(net_->Save(dir + "/network"));
        std::ofstream built(dir + "/built");
        built << run_.build_s << "\n";
        if (!built.flush()) return core::Fail("cannot write " + dir + "/built");
        return {};
      }));
      std::fprintf(stderr, "%s: the state saved into %s in %.0f s\n", run_.size.name.c_str(),
                   saved_dir_.c_str(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
    }
    // After the save, which commits: the file's pages as a run mounting the state sees them.
    if (stores_) {
      lmdb_ = stores_->File();
      run_.store_rows = lmdb_->Rows();
      run_.store_file_mib = lmdb_->FileBytes() >> 20;
    }
    return {};
  }

  // What makes the state this run builds: the sources, the store, the size and the options.
  static std::string Stamp(const bench::SteadyNetworkOptions& o) {
    int major = 0, minor = 0, patch = 0;
    mdb_version(&major, &minor, &patch);
    return bench::StampText({
        {"sources", bench::StateSourcesRevision()},
        {"lmdb", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch)},
        {"miners", std::to_string(o.miners)},
        {"intents", std::to_string(o.deals)},
        {"owners", std::to_string(o.owners)},
        {"shard bytes", std::to_string(o.shard_bytes)},
        {"deals a block", std::to_string(o.deals_per_block)},
        {"block seconds", std::to_string(o.block_seconds)},
        {"epoch seconds", std::to_string(o.epoch_seconds)},
        {"proof deadline seconds", std::to_string(o.proof_deadline_seconds)},
        {"epoch challenges", std::to_string(o.epoch_challenges)},
        {"probe deadline seconds", std::to_string(o.probe_deadline_seconds)},
        {"retention seconds", std::to_string(o.retention_seconds)},
        {"deal seconds", std::to_string(o.deal_seconds)},
        {"genesis time", std::to_string(o.genesis_time)},
    });
  }

  core::Status Step(const bench::StepOptions& o = {}) {
    ASSIGN_OR_RETURN(BlockCost cost, net_->Step(o));
    (void)cost;
    return {};
  }

  // Into the steady run: until the next epoch opens, and a few blocks more.
  core::Status Warm() {
    const uint64_t epoch = net_->Epoch();
    while (net_->Epoch() == epoch) RETURN_IF_ERROR(Step());
    for (int i = 0; i < 5; ++i) RETURN_IF_ERROR(Step());
    return {};
  }

  core::Status Arrange() {
    terminations_.clear();
    silent_.clear();
    for (uint32_t d = 0; d < kTerminated; ++d) {
      storage::MsgTerminateDeal m;
      m.Signer = net_->OwnerOf(d);
      const storage::Hash& id = net_->Deals()[d];
      m.IntentId.assign(id.begin(), id.end());
      terminations_.push_back(chain::Tx{{fakenet::nodetest::Packed(m)}, 50'000'000});
    }
    // Two challenges each for the silent miners, built by the keeper's own challenge builder as
    // an epoch's draws build them: a network of ten thousand miners challenges each one about
    // once in forty epochs, so the window would otherwise wait that long for their failures.
    const std::vector<uint32_t> ids = net_->MinerIds();
    chain::Context ctx = net_->Committed();
    for (uint32_t i = 0; i < kSilentMiners && i < ids.size(); ++i) {
      silent_.insert(ids[i]);
      for (uint64_t slot = 1; slot <= 2; ++slot) {
        ASSIGN_OR_RETURN(auto made, keeper::GenerateChallenges(net_->Keeper(), ctx, ids[i],
                                                               0x5CA1E, slot, 20));
        if (made.empty()) return core::Fail("no challenge could be built for a silent miner");
      }
    }
    RETURN_IF_ERROR(Moderation());
    RETURN_IF_ERROR(UnpaidRepairs());
    return {};
  }

  // Automatic repair tasks of shards spread over the network, opened as a failed challenge
  // opens them in an epoch's first blocks, before its distribution has filled the mining
  // budget: without a reward, listed for the expiry's funding walk, which the window's first
  // blocks then run.
  core::Status UnpaidRepairs() {
    const keeper::Keeper& k = net_->Keeper();
    chain::Context ctx = net_->Committed();
    ASSIGN_OR_RETURN(storage::keeper::EconomicsKeeper * economics, k.requireEconomics());
    ASSIGN_OR_RETURN(storage::EpochMiningBudget budget, economics->GetEpochMiningBudget(ctx));
    storage::EpochMiningBudget empty = budget;
    empty.Remaining = core::BigInt(0);
    RETURN_IF_ERROR(economics->SetEpochMiningBudget(ctx, empty));
    const auto& deals = net_->Deals();
    uint32_t opened = 0;
    for (uint64_t i = 0; opened < kUnpaidRepairs && i < 4 * kUnpaidRepairs; ++i) {
      // Past the deals the other arrangements use, and apart from those the store reads take.
      const uint32_t deal = static_cast<uint32_t>(500 + (i * 104'729) % (deals.size() - 500));
      const uint8_t shard = static_cast<uint8_t>(i % 6);
      ASSIGN_OR_RETURN(auto receipt, keeper::GetReceipt(k, ctx, deals[deal], shard));
      if (!receipt.found || silent_.contains(receipt.value.MinerID)) continue;
      ASSIGN_OR_RETURN(auto ref, keeper::GetShardRef(k, ctx, receipt.value.MinerID, deals[deal],
                                                     receipt.value.ShardHash));
      if (!ref.found) continue;
      const keeper::AutomaticRepairSlot slot{deals[deal], 0, shard, receipt.value.MinerID,
                                             receipt.value.ShardHash, ref.value.ShardSize};
      ASSIGN_OR_RETURN(keeper::AutomaticRepairOutcome outcome,
                       keeper::openAutomaticRepair(k, ctx, slot, keeper::kRepairReasonProofTimeout,
                                                   false));
      if (outcome == keeper::AutomaticRepairOutcome::kOpened) ++opened;
    }
    if (opened < kUnpaidRepairs) {
      return core::Fail("only " + std::to_string(opened) + " unpaid repair tasks could be opened");
    }
    return economics->SetEpochMiningBudget(ctx, budget);
  }

  // The deals committed for automatic finalisation before window block `block`: a share of them
  // before each of its first blocks.
  core::Status AutoFinalized(uint64_t block) {
    if (block >= kSpreadBlocks) return {};
    const uint32_t owners = std::max<uint32_t>(1, run_.size.intents / kIntentsPerOwner);
    for (uint32_t i = 0; i < kAutoFinalized / kSpreadBlocks; ++i) {
      const uint32_t n = static_cast<uint32_t>(block) * (kAutoFinalized / kSpreadBlocks) + i;
      ASSIGN_OR_RETURN(uint32_t deal, net_->AddDeal({.owner = n % owners, .finalize = false,
                                                     .auto_finalize = true}));
      (void)deal;
    }
    return {};
  }

  // Freezes by an operator of the moderation module and withdrawn reports whose payloads expire,
  // due a minute into the window, a share of them in each of as many blocks.
  core::Status Moderation() {
    app::ZelkApp& app = net_->App();
    const ostrel::Keeper& mod = app.Moderation().keeper();
    chain::Context ctx = net_->Committed();
    const std::string op = net_->MinerAccount(net_->MinerIds().back());
    ASSIGN_OR_RETURN(moderation::v1::Params p, mod.GetParams(ctx));
    moderation::v1::Operator who;
    who.Address = op;
    who.Enabled = true;
    who.Permissions = {std::string(ostrel::kPermissionFreeze)};
    p.Operators.push_back(who);
    RETURN_IF_ERROR(mod.SetParams(ctx, p));
    const int64_t due = net_->Time() + 60;
    for (uint32_t i = 0; i < kFreezes; ++i) {
      const storage::Hash& id = net_->Deals()[200 + i];
      auto frozen = mod.Freeze(ctx, op, core::HexEncode(id), "reason", Due(due, i));
      if (!frozen) return core::Fail("freeze refused: " + frozen.error().Text());
    }
    for (uint32_t i = 0; i < kReports; ++i) {
      moderation::v1::Report q;
      q.ReportId = "rep_scale_" + std::to_string(i);
      q.Reporter = op;
      q.IntentId = core::HexEncode(net_->Deals()[300 + i]);
      q.Status = "withdrawn";
      q.EncryptedReason = {1, 2, 3};
      q.PayloadExpiresAtUnix = Due(due, i);
      RETURN_IF_ERROR(mod.SetReport(ctx, q));
      RETURN_IF_ERROR(mod.stagePayloadExpiry(ctx, q));
    }
    return {};
  }

  // When the `i`th of a kind falls due, from `first` on: one block's share a block.
  int64_t Due(int64_t first, uint32_t i) const {
    return first + static_cast<int64_t>(i % kSpreadBlocks) * Options().block_seconds;
  }

  core::Status Window() {
    WindowFigures& w = run_.windows.emplace_back();
    const uint64_t first_epoch = net_->Epoch();
    const int64_t first_height = net_->Height();
    bool solvency = false;
    bench::BlockWork work;
    work.WatchPurges(std::vector<storage::Hash>(net_->Deals().begin(),
                                                net_->Deals().begin() + kTerminated));
    uint64_t epoch = first_epoch;
    std::vector<int64_t> epoch_starts;
    for (uint64_t block = 0;; ++block) {
      if (net_->Epoch() != epoch) {
        epoch = net_->Epoch();
        epoch_starts.push_back(net_->Height());
      }
      // And until the retained-challenge sweep has removed challenges in a few dozen blocks, not
      // only markers: a challenge is kept for the retention after it closed, which may be
      // longer than two epochs, and a pruned challenge costs a few times a marker.
      if (net_->Epoch() >= first_epoch + 2 && solvency &&
          w.sweep_challenges.blocks >= kSweepBlocks) {
        break;
      }
      // An epoch's challenge draws walk the roster, so at ten thousand miners an epoch takes
      // thousands of blocks.
      if (block > kWindowBlocks) {
        return core::Fail("the window did not close two epochs in " +
                          std::to_string(kWindowBlocks) + " blocks");
      }
      if (block % 500 == 0) {
        std::fprintf(stderr, "%s: window block %" PRIu64 ", epoch %" PRIu64 " (from %" PRIu64
                     ")\n", run_.size.name.c_str(), block, net_->Epoch(), first_epoch);
      }
      bench::StepOptions o;
      o.silent_miners = silent_;
      if (block == 0) o.txs = terminations_;
      RETURN_IF_ERROR(AutoFinalized(block));
      work.Before(*net_);
      ASSIGN_OR_RETURN(BlockCost cost, net_->Step(o));
      if (block == 0) {
        for (size_t i = cost.proofs; i < net_->LastBlock().txs.size(); ++i) {
          if (!net_->LastBlock().txs[i].Ok()) {
            return core::Fail("termination refused: " + net_->LastBlock().txs[i].log);
          }
        }
      }
      const std::map<std::string, uint64_t> done = work.After(*net_);
      for (const auto& [path, d] : cost.steps) {
        if (!path.starts_with("storagev2.end/") && !path.starts_with("ostrel.begin/")) continue;
        StepStats& s = w.steps[path];
        const uint64_t accesses = cost.accesses[path];
        ++s.blocks;
        s.total += d;
        s.max = std::max(s.max, d);
        s.accesses += accesses;
        if (auto it = done.find(path); it != done.end() && it->second > 0) {
          s.units += it->second;
          ++s.working_blocks;
          s.working += d;
          s.working_accesses += accesses;
        } else {
          s.idle += d;
        }
        if (path == kSweepStep && done.at(path) > 0) {
          const bool challenges =
              bench::Events(net_->LastBlock(), "ostrel.storage_challenge_retention_pruned",
                            "challenges") > 0;
          SweepSplit& split = challenges ? w.sweep_challenges : w.sweep_markers;
          ++split.blocks;
          split.units += done.at(path);
          split.time += d;
          split.accesses += accesses;
        }
      }
      if (net_->Height() % keeper::kSolvencyCheckInterval == 0) solvency = true;
    }
    w.window_blocks = static_cast<uint64_t>(net_->Height() - first_height);
    if (epoch_starts.size() >= 2) {
      w.epoch_blocks = static_cast<uint64_t>(epoch_starts[1] - epoch_starts[0]);
    }
    return {};
  }

  // The probe generation of the epoch the window ended in, from its seeded start (the same
  // start miner and scans as the window's), for a few blocks' budgets, twice, each time in a
  // branch that is dropped: the first replay pays, as the window did, for the store pages its
  // reads touch first where the caches no longer hold them; the second gives the steps' own
  // cost on the same reads. Its unit is the step, as in the window.
  core::Status ProbeReplay() {
    ASSIGN_OR_RETURN(OpStats first, ReplayProbes(false));
    run_.ops["Probe generation (a block's steps replayed; first)"].push_back(first);
    repeated_.emplace_back("Probe generation (a block's steps replayed; again)", [this] {
      auto again = ReplayProbes(true);
      if (!again) return OpStats{.note = again.error().Text()};
      return *again;
    });
    return {};
  }

  core::Result<OpStats> ReplayProbes(bool again) {
    const keeper::Keeper& k = net_->Keeper();
    chain::Context committed = net_->Committed();
    ASSIGN_OR_RETURN(auto state, keeper::GetProbeGenState(k, committed));
    if (!state.found) return core::Fail("no probe generation ran in the window");
    ASSIGN_OR_RETURN(storage::Params params, keeper::GetParams(k, committed));
    const uint32_t budget = params.RetrievalProbeBudgetPerBlock;
    chain::Context ctx = net_->Committed();
    chain::GasMeter meter(10'000'000'000);
    chain::Context metered = ctx.WithGasMeter(meter);
    auto dropped = metered.Branch();
    Duration total{};
    uint64_t steps = 0, calls = 0, created = 0;
    const Faults f0 = ThreadFaults();
    const uint64_t a0 = Accesses(lmdb_);
    for (int b = 0; b < kProbeReplayBlocks; ++b) {
      const Duration t0 = bench::ThreadCpuTime();
      // The next epoch's index: a fresh cursor and fresh per-miner counts, with the seed of
      // the one the window ran.
      auto r = keeper::AdvanceRetrievalProbeGen(k, dropped->Ctx(), state.value.EpochIndex + 1,
                                                state.value.Seed, budget);
      total += bench::ThreadCpuTime() - t0;
      if (!r) return core::Fail("probe replay: " + r.error().Text());
      ++calls;
      steps += r->Examined;
      created += r->Created;
      if (r->Done) break;
    }
    if (steps == 0) return core::Fail("the probe replay took no step");
    const Faults f1 = ThreadFaults();
    run_.probe_replay_faults[again ? 1 : 0] = {f1.minor - f0.minor, f1.major - f0.major};
    run_.probe_replay_created = created;
    run_.probe_replay_steps = steps;
    return OpStats{.mean = total / calls,
                   .rows = steps / calls,
                   .note = {},
                   .gas = meter.Consumed() / calls,
                   .accesses = double(Accesses(lmdb_) - a0) / double(calls)};
  }

  // The repair tasks of the silent miners' slots: claimed by another miner that can take the
  // slot, and completed with the shard's one leaf. Each claim builds the repair projection as a
  // dry run; each completion builds and writes it.
  core::Status Repairs() {
    storage::QueryRepairTasksRequest ask;
    ask.Status = "pending";
    ask.Limit = 200;
    ASSIGN_OR_RETURN(auto open, (Ask<storage::QueryRepairTasksResponse>(
                                    *net_, "/zelk.storage.Query/RepairTasks", ask)));
    const keeper::Keeper& k = net_->Keeper();
    const std::vector<uint32_t> ids = net_->MinerIds();
    Duration claims{}, warm_claims{}, completions{};
    uint64_t claim_accesses = 0, warm_accesses = 0, completion_accesses = 0;
    uint64_t claim_gas = 0;
    uint64_t done = 0;
    std::string last_refusal;
    for (const storage::RepairTaskView& t : open.Tasks) {
      if (done == kRepairs) break;
      auto intent = IdBytes(t.IntentId);
      if (!intent || intent->size() != 32) {
        last_refusal = "unreadable intent " + t.IntentId;
        continue;
      }
      storage::Hash intent_id{};
      std::copy(intent->begin(), intent->end(), intent_id.begin());
      const storage::Hash task_hash = storage::RepairTaskID(
          intent_id, static_cast<uint16_t>(t.SegmentIndex), static_cast<uint8_t>(t.ShardIndex));
      const core::Bytes task_id(task_hash.begin(), task_hash.end());
      const auto& deals = net_->Deals();
      const auto deal = std::find(deals.begin(), deals.end(), intent_id);
      if (deal == deals.end()) {
        last_refusal = "a task of an intent not made here: " + t.IntentId;
        continue;
      }
      const std::string shard =
          net_->ShardOf(static_cast<uint32_t>(deal - deals.begin()), t.ShardIndex);
      // The first miner, counting from one past the task, that the chain lets claim it.
      for (size_t m = 0; m < ids.size(); ++m) {
        const uint32_t claimant = ids[(done * 7919 + m + kSilentMiners) % ids.size()];
        if (silent_.contains(claimant)) continue;
        chain::Context ctx = net_->Committed();
        auto branch = ctx.Branch();
        storage::MsgClaimRepair claim;
        claim.Signer = net_->MinerAccount(claimant);
        claim.TaskId = task_id;
        const uint64_t a0 = Accesses(lmdb_);
        const Faults f0 = ThreadFaults();
        const Duration t0 = bench::ThreadCpuTime();
        auto claimed = keeper::ClaimRepair(k, branch->Ctx(), claim);
        const Duration t1 = bench::ThreadCpuTime();
        const Faults f1 = ThreadFaults();
        const uint64_t a1 = Accesses(lmdb_);
        if (!claimed) {
          last_refusal = claimed.error().Text();
          continue;
        }
        // The same claim again on the same committed state, its branch dropped: the first one
        // brought the task's records from the store's file into the caches, as the first of a
        // query's rounds below does; this one gives what the claim's own reads cost, and its gas.
        {
          chain::Context again = net_->Committed();
          chain::GasMeter meter(100'000'000);
          chain::Context metered = again.WithGasMeter(meter);
          auto dropped = metered.Branch();
          const uint64_t w_a = Accesses(lmdb_);
          const Faults w_f = ThreadFaults();
          const Duration w0 = bench::ThreadCpuTime();
          auto second = keeper::ClaimRepair(k, dropped->Ctx(), claim);
          warm_claims += bench::ThreadCpuTime() - w0;
          const Faults w_f1 = ThreadFaults();
          run_.claim_faults[1].minor += w_f1.minor - w_f.minor;
          run_.claim_faults[1].major += w_f1.major - w_f.major;
          warm_accesses += Accesses(lmdb_) - w_a;
          if (!second) return core::Fail("the same claim again refused: " + second.error().Text());
          claim_gas += meter.Consumed();
        }
        storage::MsgCompleteRepair complete;
        complete.Signer = claim.Signer;
        complete.TaskId = task_id;
        const storage::Hash root = storage::ShardHash(core::AsBytes(shard));
        complete.Completion.ShardHash.assign(root.begin(), root.end());
        complete.Completion.ShardSize = shard.size();
        complete.Completion.ProofLeafIndex = 0;
        const std::string leaf = core::Base64Encode(core::AsBytes(shard));
        complete.Completion.ProofLeafPayloadBase64.assign(leaf.begin(), leaf.end());
        const uint64_t a2 = Accesses(lmdb_);
        const Duration t2 = bench::ThreadCpuTime();
        auto completed = keeper::CompleteRepair(k, branch->Ctx(), complete);
        const Duration t3 = bench::ThreadCpuTime();
        completion_accesses += Accesses(lmdb_) - a2;
        if (!completed) return core::Fail("repair completion refused: " + completed.error().Text());
        branch->Write();
        claims += t1 - t0;
        claim_accesses += a1 - a0;
        run_.claim_faults[0].minor += f1.minor - f0.minor;
        run_.claim_faults[0].major += f1.major - f0.major;
        completions += t3 - t2;
        ++done;
        break;
      }
    }
    if (done == 0) {
      run_.problems.push_back("no repair could be claimed (" + std::to_string(open.Tasks.size()) +
                              " pending; last refusal: " + last_refusal + ")");
      return {};
    }
    const auto per_claim = [&](uint64_t n) { return double(n) / double(done); };
    run_.claims = done;
    run_.ops["MsgClaimRepair (projection, dry run; first)"].push_back(
        {claims / done, 1, "", 0, per_claim(claim_accesses)});
    run_.ops["MsgClaimRepair (projection, dry run; again)"].push_back(
        {warm_claims / done, 1, "", claim_gas / done, per_claim(warm_accesses)});
    run_.ops["MsgCompleteRepair (projection, written)"].push_back(
        {completions / done, 1, "", 0, per_claim(completion_accesses)});
    return {};
  }

  // A new intent through the keeper's own assignment, which reads every miner record, and the
  // same with the candidates given: each in a branch that is dropped.
  core::Status Messages() {
    std::vector<std::string> shards;
    for (uint32_t s = 0; s < 6; ++s) shards.push_back(net_->ShardOf(999'999'999, s));
    auto owner = fakenet::nodetest::DealOwner();
    storage::MsgCreateIntent m = fakenet::nodetest::CreateIntentOf(owner, shards);
    m.Signer = owner.bech32;
    m.DurationSeconds = 30 * 86'400;
    // The placement is defined over every miner record (the eligible candidates and their
    // count set each segment's window of holders), so its unit is the miner record read.
    const uint64_t records = net_->MinerIds().size();
    repeated_.emplace_back("MsgCreateIntent (per miner record read)", [this, m, records] {
      const keeper::Keeper& k = net_->Keeper();
      uint64_t gas = 0;
      OpStats create = TimeOp(
          [&]() -> core::Result<uint64_t> {
            chain::Context committed = net_->Committed();
            chain::GasMeter meter(1'000'000'000);
            chain::Context ctx = committed.WithGasMeter(meter);
            auto branch = ctx.Branch();
            ASSIGN_OR_RETURN(auto made, keeper::CreateStorageIntent(k, branch->Ctx(), m));
            (void)made;
            gas = meter.Consumed();
            return records;
          },
          lmdb_);
      create.gas = gas;
      return create;
    });
    return {};
  }

  // The store itself: one intent record read, for a thousand intents spread over the network
  // that nothing read since the build, and the same thousand again. What a step reads for the
  // first time costs the first figure; the store's depth and the file's pages the caches hold
  // set it, whatever the step.
  core::Status StoreReads() {
    const auto& deals = net_->Deals();
    constexpr uint64_t kReads = 1000;
    std::vector<storage::Hash> picked;
    for (uint64_t i = 0; i < kReads; ++i) {
      picked.push_back(deals[(1000 + i * 7919) % deals.size()]);
    }
    const auto read = [this, picked]() -> core::Result<OpStats> {
      const keeper::Keeper& k = net_->Keeper();
      chain::Context ctx = net_->Committed();
      Duration total{};
      const uint64_t a0 = Accesses(lmdb_);
      for (const storage::Hash& id : picked) {
        const Duration t0 = bench::ThreadCpuTime();
        auto intent = keeper::GetIntent(k, ctx, id);
        total += bench::ThreadCpuTime() - t0;
        if (!intent || !intent->found) return core::Fail("an intent of the build is not stored");
      }
      return OpStats{.mean = total / picked.size(),
                     .rows = 1,
                     .note = {},
                     .gas = 0,
                     .accesses = double(Accesses(lmdb_) - a0) / double(picked.size())};
    };
    ASSIGN_OR_RETURN(OpStats first, read());
    run_.ops["Store read (an intent record, first touch)"].push_back(first);
    repeated_.emplace_back("Store read (an intent record, again)", [read] {
      auto again = read();
      if (!again) return OpStats{.note = again.error().Text()};
      return *again;
    });
    return {};
  }

  template <typename Op>
  void Repeat(std::string name, Op op) {
    repeated_.emplace_back(std::move(name), [this, op] { return TimeOp(op, lmdb_); });
  }

  core::Status Queries() {
    const uint32_t miner = net_->MinerIds()[net_->MinerIds().size() / 2];
    const std::string account = net_->MinerAccount(miner);
    const storage::Hash intent = net_->Deals()[net_->Deals().size() / 2];
    const std::string owner = net_->OwnerOf(static_cast<uint32_t>(net_->Deals().size() / 2));
    Repeat("Challenges (a miner's open ones)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryChallengesRequest r;
      r.MinerAddress = account;
      r.OnlyOpen = true;
      r.Limit = 100;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryChallengesResponse>(
                                   *net_, "/zelk.storage.Query/Challenges", r)));
      return uint64_t{a.Challenges.size()};
    });
    Repeat("IntentView", [=, this]() -> core::Result<uint64_t> {
      storage::QueryIntentViewRequest r;
      r.IntentId = IntentText(intent);
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryIntentViewResponse>(
                                   *net_, "/zelk.storage.Query/IntentView", r)));
      return uint64_t{a.Intent.Assignments.size()};
    });
    Repeat("Receipts (an intent's shards)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryReceiptsRequest r;
      r.IntentId = IntentText(intent);
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryReceiptsResponse>(
                                   *net_, "/zelk.storage.Query/Receipts", r)));
      return uint64_t{a.Receipts.size()};
    });
    Repeat("MinerView", [=, this]() -> core::Result<uint64_t> {
      storage::QueryMinerViewRequest r;
      r.MinerAddress = account;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryMinerViewResponse>(
                                   *net_, "/zelk.storage.Query/MinerView", r)));
      (void)a;
      return uint64_t{1};
    });
    for (const bool last : {false, true}) {
      const std::string name = last ? "Miners (the last page of 200)" : "Miners (the first page of 200)";
      Repeat(name, [=, this]() -> core::Result<uint64_t> {
        storage::QueryMinersRequest r;
        r.Limit = 200;
        r.Offset = last ? static_cast<uint32_t>(net_->MinerIds().size() - 200) : 0;
        ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryMinersResponse>(
                                     *net_, "/zelk.storage.Query/Miners", r)));
        return uint64_t{a.Miners.size()};
      });
    }
    Repeat("RepairTasks (pending, a page of 200)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryRepairTasksRequest r;
      r.Status = "pending";
      r.Limit = 200;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryRepairTasksResponse>(
                                   *net_, "/zelk.storage.Query/RepairTasks", r)));
      return uint64_t{a.Tasks.size()};
    });
    Repeat("DeleteTasks (a miner's pending)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryDeleteTasksRequest r;
      r.MinerAddress = account;
      r.Status = "pending";
      r.Limit = 200;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryDeleteTasksResponse>(
                                   *net_, "/zelk.storage.Query/DeleteTasks", r)));
      return uint64_t{a.Tasks.size()};
    });
    Repeat("UserIntents (an owner's 100)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryUserIntentsRequest r;
      r.User = owner;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryUserIntentsResponse>(
                                   *net_, "/zelk.storage.Query/UserIntents", r)));
      return uint64_t{a.Intents.size()};
    });
    Repeat("MiningRewards (a miner's)", [=, this]() -> core::Result<uint64_t> {
      storage::QueryMiningRewardsRequest r;
      r.MinerAddress = account;
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryMiningRewardsResponse>(
                                   *net_, "/zelk.storage.Query/MiningRewards", r)));
      (void)a;
      return uint64_t{1};
    });
    Repeat("Epoch", [=, this]() -> core::Result<uint64_t> {
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryEpochResponse>(
                                   *net_, "/zelk.storage.Query/Epoch", storage::QueryEpochRequest{})));
      (void)a;
      return uint64_t{1};
    });
    Repeat("ChainStats", [=, this]() -> core::Result<uint64_t> {
      ASSIGN_OR_RETURN(auto a, (Ask<storage::QueryChainStatsResponse>(
                                   *net_, "/zelk.storage.Query/ChainStats",
                                   storage::QueryChainStatsRequest{})));
      (void)a;
      return uint64_t{1};
    });
    return {};
  }

  const Flags& flags_;
  SizeRun run_;
  std::unique_ptr<SteadyNetwork> net_;
  std::optional<bench::StateStores> stores_;
  std::string saved_dir_;
  bench::LmdbStore* lmdb_ = nullptr;
  // The queries and messages timed in rounds, by name: each call times one round.
  std::vector<std::pair<std::string, std::function<OpStats()>>> repeated_;
  std::vector<chain::Tx> terminations_;
  std::set<uint32_t> silent_;
};

// The size of the processor's last-level cache, as the kernel tells it (0 where it does not).
double LastLevelCacheMiB() {
  double best = 0;
  for (int index = 0; index < 8; ++index) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
    std::string size;
    if (!(in >> size)) break;
    const double n = std::strtod(size.c_str(), nullptr);
    const double mib = size.ends_with("M") ? n : size.ends_with("K") ? n / 1024 : n / (1 << 20);
    best = std::max(best, mib);
  }
  return best;
}

// What one store access costs at the large size against the small, from each size's cost and
// accesses (of a call, a unit, a row), where both made some.
double PerAccess(double cost_a, double accesses_a, double cost_b, double accesses_b) {
  if (accesses_a <= 0 || accesses_b <= 0 || cost_a <= 0) return 0;
  return (cost_b / accesses_b) / (cost_a / accesses_a);
}

// Said of a missed goal whose work (store accesses a `what`) is the same at both sizes: then only
// what one access costs grew (the tree's depth, the share of it the caches hold). Empty otherwise.
std::string SameAccesses(std::string_view what, double cost_a, double accesses_a, double cost_b,
                         double accesses_b) {
  if (accesses_a <= 0 || accesses_b <= 0 || std::abs(accesses_b / accesses_a - 1) > 0.02) return "";
  char note[200];
  std::snprintf(note, sizeof note,
                " (as many store accesses a %.*s at both sizes, %.1f and %.1f: each access %.2f "
                "times the small size's)",
                static_cast<int>(what.size()), what.data(), accesses_a, accesses_b,
                PerAccess(cost_a, accesses_a, cost_b, accesses_b));
  return note;
}

void PrintTable(const SizeRun& small, const SizeRun& large) {
  std::vector<std::string> problems;
  const double llc_mib = LastLevelCacheMiB();
  for (const SizeRun* r : {&small, &large}) {
    const std::string mounted =
        r->mounted_from.empty() ? "" : " (saved in " + r->mounted_from + ")";
    const WindowFigures last = r->windows.empty() ? WindowFigures{} : r->windows.back();
    std::printf("%s: %u miners, %u intents: built in %.0f s%s, %" PRIu64
                " MiB of own memory (peak resident %" PRIu64 " MiB with the store's mapped pages), "
                "storage store %" PRIu64 " rows in %" PRIu64 " MiB of file, %zu window(s) of %" PRIu64
                " blocks, an epoch of %" PRIu64 " blocks\n",
                r->size.name.c_str(), r->size.miners, r->size.intents, r->build_s,
                mounted.c_str(), r->build_anon_mib, r->build_peak_mib, r->store_rows,
                r->store_file_mib, r->windows.size(), last.window_blocks, last.epoch_blocks);
    const TreeShape& t = r->tree;
    if (t.depth > 0) {
      std::printf("  storage store's tree: depth %" PRIu64 " (the pages a point read or a seek "
                  "descends), %" PRIu64 " branch pages (%.1f MiB), %" PRIu64
                  " leaf pages (%.0f MiB); the processor's last-level cache %.1f MiB\n",
                  t.depth, t.branch_pages, double(t.branch_pages * t.page_bytes) / (1 << 20),
                  t.leaf_pages, double(t.leaf_pages * t.page_bytes) / (1 << 20),
                  llc_mib);
    }
    // Page faults a unit of the first time and of the time again, and those read in from disk.
    const auto faults = [](const Faults (&f)[2], uint64_t units) {
      const auto per = [&](uint64_t n) { return units ? double(n) / double(units) : 0.0; };
      char text[120];
      std::snprintf(text, sizeof text, "first %.3f (%.3f read in), again %.3f (%.3f read in)",
                    per(f[0].minor + f[0].major), per(f[0].major), per(f[1].minor + f[1].major),
                    per(f[1].major));
      return std::string(text);
    };
    std::printf("  probe generation replayed: %" PRIu64 " steps made %" PRIu64
                " probes; page faults a step, %s\n",
                r->probe_replay_steps, r->probe_replay_created,
                faults(r->probe_replay_faults, r->probe_replay_steps).c_str());
    std::printf("  repair claims (dry runs): %" PRIu64 "; page faults a claim, %s\n", r->claims,
                faults(r->claim_faults, r->claims).c_str());
    for (const std::string& p : r->problems) problems.push_back(r->size.name + ": " + p);
  }
  std::printf("\nEach figure is the median of the rounds (the windows for the steps, the rounds of "
              "calls for the queries), its spread half their range about it. acc: the storage "
              "store's accesses (point reads, walk seeks and steps; the other modules' stores are "
              "not counted) a unit, a call; us/acc: what one costs at the large size against the "
              "small.\n");
  const auto& units = bench::BlockWork::Units();
  std::printf("\n%-46s %-38s %8s %8s %8s %8s %10s %10s %7s %6s %6s %9s %9s %7s\n",
              "end-of-block step", "unit", "small ms", "max ms", "large ms", "max ms", "small us/u",
              "large us/u", "ratio", "spr s", "spr l", "acc/u s", "acc/u l", "us/acc");
  std::set<std::string> paths;
  for (const auto* r : {&small, &large}) {
    for (const WindowFigures& w : r->windows) {
      for (const auto& [p, s] : w.steps) paths.insert(p);
    }
  }
  // The retained-challenge sweep's per unit over its blocks that pruned challenges, where every
  // window of both sizes had some: a marker costs a fraction of a challenge, and the share of
  // each differs.
  bool by_challenges = true;
  for (const auto* r : {&small, &large}) {
    for (const WindowFigures& w : r->windows) by_challenges &= w.sweep_challenges.units > 0;
  }
  for (const std::string& path : paths) {
    auto unit = units.find(path);
    const bool metered = unit != units.end();
    const bool challenges = path == kSweepStep && by_challenges;
    // A metered step's cost per unit over the blocks it worked in; any other step's per block.
    const auto per_unit = [&](const WindowFigures& w, const StepStats& s) {
      if (challenges) return Us(w.sweep_challenges.time) / double(w.sweep_challenges.units);
      if (metered) return s.units == 0 ? 0.0 : Us(s.working) / double(s.units);
      return s.blocks == 0 ? 0.0 : Us(s.total) / double(s.blocks);
    };
    // The storage store's accesses a unit, over the same blocks.
    const auto accesses_per_unit = [&](const WindowFigures& w, const StepStats& s) {
      if (challenges) return double(w.sweep_challenges.accesses) / double(w.sweep_challenges.units);
      if (metered) return s.units == 0 ? 0.0 : double(s.working_accesses) / double(s.units);
      return s.blocks == 0 ? 0.0 : double(s.accesses) / double(s.blocks);
    };
    struct Side {
      Robust per_unit, mean_ms;
      double accesses = 0;  // a unit, the median of the windows
      double max_ms = 0;
      uint64_t units = 0, blocks = 0;
    };
    const auto side = [&](const SizeRun& r) {
      Side out;
      std::vector<double> per, mean, acc;
      for (const WindowFigures& w : r.windows) {
        auto it = w.steps.find(path);
        if (it == w.steps.end()) continue;
        const StepStats& s = it->second;
        per.push_back(per_unit(w, s));
        acc.push_back(accesses_per_unit(w, s));
        mean.push_back(s.blocks ? Ms(s.total) / double(s.blocks) : 0);
        out.max_ms = std::max(out.max_ms, Ms(s.max));
        out.units += s.units;
        out.blocks += s.blocks;
      }
      out.per_unit = RobustOf(per);
      out.mean_ms = RobustOf(mean);
      out.accesses = RobustOf(acc).median;
      return out;
    };
    const Side a = side(small), b = side(large);
    const double pa = a.per_unit.median, pb = b.per_unit.median;
    const double ratio = pa > 0 ? pb / pa : 0;
    std::string name = path;
    if (name.starts_with("storagev2.end/")) name = name.substr(14);
    const double per_access = PerAccess(pa, a.accesses, pb, b.accesses);
    std::printf("%-46s %-38s %8.3f %8.3f %8.3f %8.3f %10.2f %10.2f %7.2f %6s %6s %9.1f %9.1f %7.2f\n",
                name.c_str(),
                challenges ? "blocks pruning challenges: their units"
                           : metered ? unit->second.c_str() : "block",
                a.mean_ms.median, a.max_ms, b.mean_ms.median, b.max_ms, pa, pb, ratio,
                Spread(a.per_unit).c_str(), Spread(b.per_unit).c_str(), a.accesses, b.accesses,
                per_access);
    if (b.max_ms > kStepLimitMs) {
      problems.push_back(name + ": a block of " + std::to_string(b.max_ms) + " ms at the large size");
    }
    if (ratio > kPerUnitLimit && pb - pa > 1.0) {
      problems.push_back(name + ": " + std::to_string(ratio) +
                         " times the small size's cost per unit" +
                         SameAccesses("unit", pa, a.accesses, pb, b.accesses));
    }
    if (metered && (a.units == 0 || b.units == 0) && (a.blocks + b.blocks) > 0 &&
        !path.ends_with("SweepRepairTasks") && !path.ends_with("SweepDeleteTasks") &&
        !path.ends_with("SweepRetainedTasks")) {
      problems.push_back(name + ": no work measured (" + std::to_string(a.units) + " and " +
                         std::to_string(b.units) + " units)");
    }
  }
  // The retained-challenge sweep's cost apart, over all windows: its floor (a block in which it
  // pruned nothing), and its blocks that pruned challenges and those that pruned markers only.
  std::printf("\n%-52s %11s %11s %9s %9s\n", "SweepRetainedChallenges", "small us", "large us",
              "blocks", "blocks");
  const std::string sweep(kSweepStep);
  struct Pooled {
    Duration idle{};
    uint64_t idle_blocks = 0;
    SweepSplit split[2];  // challenges, markers only
  };
  const auto pooled = [&](const SizeRun& r) {
    Pooled p;
    for (const WindowFigures& w : r.windows) {
      if (auto it = w.steps.find(sweep); it != w.steps.end()) {
        p.idle += it->second.idle;
        p.idle_blocks += it->second.blocks - it->second.working_blocks;
      }
      for (int i = 0; i < 2; ++i) {
        const SweepSplit& x = i == 0 ? w.sweep_challenges : w.sweep_markers;
        p.split[i].blocks += x.blocks;
        p.split[i].units += x.units;
        p.split[i].time += x.time;
      }
    }
    return p;
  };
  const Pooled ps = pooled(small), pl = pooled(large);
  const auto floor = [](const Pooled& p) {
    return p.idle_blocks ? Us(p.idle) / double(p.idle_blocks) : 0.0;
  };
  std::printf("%-52s %11.2f %11.2f %9" PRIu64 " %9" PRIu64 "\n", "  a block pruning nothing",
              floor(ps), floor(pl), ps.idle_blocks, pl.idle_blocks);
  for (int i = 0; i < 2; ++i) {
    const auto per = [&](const Pooled& p) {
      return p.split[i].units ? Us(p.split[i].time) / double(p.split[i].units) : 0.0;
    };
    std::printf("%-52s %11.2f %11.2f %9" PRIu64 " %9" PRIu64 "   (%" PRIu64 " and %" PRIu64
                " units)\n",
                i == 1 ? "  per unit, blocks pruning markers only" : "  per unit, blocks pruning challenges",
                per(ps), per(pl), ps.split[i].blocks, pl.split[i].blocks, ps.split[i].units,
                pl.split[i].units);
  }
  // The queries and messages, with the storage store's accesses a call (point reads, seeks and
  // steps of its walks) beside their cost: where a call makes as many at both sizes, what grows
  // is what each access costs (the tree's depth and how much of it the caches hold).
  std::printf("\n%-52s %9s %9s %6s %6s %7s %6s %6s %9s %9s %7s %10s %10s\n", "query or message",
              "small us", "large us", "rows", "rows", "ratio", "spr s", "spr l", "acc s",
              "acc l", "us/acc", "small gas", "large gas");
  std::set<std::string> names;
  for (const auto* r : {&small, &large}) {
    for (const auto& [n, o] : r->ops) names.insert(n);
  }
  struct Op {
    Robust us;
    double accesses = 0;
    uint64_t rows = 0, gas = 0;
  };
  const auto op = [&](const SizeRun& r, const std::string& n) {
    Op out;
    auto it = r.ops.find(n);
    if (it == r.ops.end()) return out;
    std::vector<double> us, acc;
    for (const OpStats& o : it->second) {
      if (!o.note.empty()) {
        problems.push_back(n + ": " + o.note);
        continue;
      }
      us.push_back(Us(o.mean));
      acc.push_back(o.accesses);
      out.rows = o.rows;
      if (o.gas) out.gas = o.gas;
    }
    out.us = RobustOf(us);
    out.accesses = RobustOf(acc).median;
    return out;
  };
  for (const std::string& n : names) {
    const Op a = op(small, n), b = op(large, n);
    const double ua = a.us.median, ub = b.us.median;
    // Per row of the answer where the answers differ in length.
    const double ra = a.rows ? ua / double(a.rows) : ua, rb = b.rows ? ub / double(b.rows) : ub;
    const double ratio = ra > 0 ? rb / ra : 0;
    const double per_access = PerAccess(ua, a.accesses, ub, b.accesses);
    std::printf("%-52s %9.1f %9.1f %6" PRIu64 " %6" PRIu64 " %7.2f %6s %6s %9.1f %9.1f %7.2f %10" PRIu64
                " %10" PRIu64 "\n",
                n.c_str(), ua, ub, a.rows, b.rows, ratio, Spread(a.us).c_str(),
                Spread(b.us).c_str(), a.accesses, b.accesses, per_access, a.gas, b.gas);
    if (ratio > kPerUnitLimit && rb - ra > 1.0) {
      const double rows_a = std::max<double>(1, double(a.rows));
      const double rows_b = std::max<double>(1, double(b.rows));
      problems.push_back(n + ": " + std::to_string(ratio) + " times the small size's cost per row" +
                         SameAccesses("row", ra, a.accesses / rows_a, rb, b.accesses / rows_b));
    }
  }
  std::printf("\ngoals: %s\n", problems.empty() ? "all met" : "NOT MET:");
  for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
}

bool ParseSize(std::string_view text, Size& size) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  size.miners = static_cast<uint32_t>(std::strtoul(std::string(text.substr(0, x)).c_str(), nullptr, 10));
  size.intents = static_cast<uint32_t>(std::strtoul(std::string(text.substr(x + 1)).c_str(), nullptr, 10));
  return size.miners >= 10 && size.intents >= 1000;
}

bool ReadFlags(int argc, char** argv, Flags& f) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (!a.starts_with(name)) return std::nullopt;
      return a.substr(name.size());
    };
    if (auto v = value("--small=")) {
      if (!ParseSize(*v, f.small)) return false;
    } else if (auto v = value("--large=")) {
      if (!ParseSize(*v, f.large)) return false;
    } else if (auto v = value("--store=")) {
      if (*v != "lmdb" && *v != "memory") return false;
      f.lmdb = *v == "lmdb";
    } else if (auto v = value("--dir=")) {
      f.dir = std::string(*v);
    } else if (auto v = value("--only=")) {
      f.only = std::string(*v);
    } else if (auto v = value("--state=")) {
      f.state = std::string(*v);
    } else if (auto v = value("--windows=")) {
      f.windows = std::atoi(std::string(*v).c_str());
    } else if (auto v = value("--rounds=")) {
      f.rounds = std::atoi(std::string(*v).c_str());
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!ReadFlags(argc, argv, flags) || (!flags.state.empty() && !flags.lmdb) ||
      flags.windows < 1 || flags.rounds < 1 || (flags.windows > 1 && flags.state.empty())) {
    std::fprintf(stderr,
                 "usage: keeper_scale_bench [--small=MINERSxINTENTS] [--large=MINERSxINTENTS] "
                 "[--store=lmdb|memory] [--dir=DIR] [--only=small|large] [--state=DIR (lmdb)] "
                 "[--windows=N (more than one needs --state)] [--rounds=N]\n");
    return 2;
  }
  // Both sizes in turn at every stage, so that what else the machine does falls on both alike:
  // each window round (the last one followed by what is timed once), then the rounds of calls.
  std::vector<std::unique_ptr<ScaleRun>> runs;
  std::vector<ScaleRun*> active;
  for (const Size* size : {&flags.small, &flags.large}) {
    runs.push_back(std::make_unique<ScaleRun>(flags, *size));
    if (flags.only.empty() || flags.only == size->name) active.push_back(runs.back().get());
  }
  const auto failed = [](const ScaleRun& r, const core::Error& e) {
    std::fprintf(stderr, "%s: %s\n", r.Figures().size.name.c_str(), e.Text().c_str());
    return 1;
  };
  for (int w = 0; w < flags.windows; ++w) {
    for (ScaleRun* r : active) {
      if (auto done = r->WindowRound(w); !done) return failed(*r, done.error());
      if (w + 1 == flags.windows) {
        if (auto done = r->AfterWindow(); !done) return failed(*r, done.error());
      }
    }
  }
  for (int round = 1; round < flags.rounds; ++round) {
    for (ScaleRun* r : active) {
      if (auto done = r->OpRound(); !done) return failed(*r, done.error());
    }
  }
  PrintTable(runs[0]->Figures(), runs[1]->Figures());
  return 0;
}
