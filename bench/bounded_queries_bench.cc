// The index-walking list queries on a store with 10^4 and one with 10^6 rows of unrelated state,
// the measured rows the same in both:
//   storage: a miner's open challenges (Challenges), one file root's intents (IntentsByRoot),
//     one user's upload sessions (UserUploadSessions) and one shard's receipts
//     (ReceiptsByShard), each a page of 100; the unrelated rows are challenges of other miners,
//     intents of other roots, sessions of other users and receipts of other shards, a quarter
//     each, their ids interleaved with the measured ones;
//   moderation: the newest 100 active records (ListRecords), the newest 100 reports
//     (ListReports) and one reporter's reports (ReportsByReporter); the unrelated rows are older
//     records and reports of other reporters, half each. Two references time the store's own
//     part of these lists: the 100 point reads of the answered records' and reports' rows,
//     straight from the module's store.
//   active index check: one deal's 100 active rows (validateActiveIndexes, run before every
//     activation and deactivation); the unrelated rows are the same miner's active rows of
//     other deals.
// Each query walks only the index rows of its answer, so its time must not grow with the
// unrelated rows: every benchmark reports both times and "large_over_small" (goal: below 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/small_large_timing.h"
#include "bench/spread_ids.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/context.h"
#include "platform/chain/errors_registry.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/store_keys.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/keeper/upload/sessions/tests/session_sample.h"

namespace {

namespace keeper = zelk::storage::keeper;
namespace storage = zelk::storage;
namespace chain = zelk::chain;

constexpr uint32_t kPage = 100;
constexpr uint32_t kSmall = 10'000;
constexpr uint32_t kLarge = 1'000'000;

storage::Hash IdOf(uint32_t n, uint8_t kind) { return zelk::bench::SpreadId(n, kind); }
storage::Address AddrOf(uint32_t n) { return zelk::bench::SpreadAddress(n); }

// The measured rows are numbers 0, step, 2 step, ... (kPage of them); every other number
// below the total is an unrelated row.
struct Spread {
  uint32_t unrelated;
  uint32_t step() const { return unrelated / kPage + 1; }
  uint32_t total() const { return unrelated + kPage; }
  bool Measured(uint32_t n) const { return n % step() == 0 && n / step() < kPage; }
};

struct StorageStore {
  keeper::fakes::KeeperHarness h;
  chain::ErrorRegistry errors;
  keeper::StorageQueryServer server{h.keeper};
  chain::GrpcQueryRouter router{errors};
  bool ok = true;

  static constexpr uint32_t kMiner = 1;
  static constexpr uint32_t kOwner = 1;

  void Check(const zelk::core::Status& s, const char* what) {
    if (!s) {
      std::fprintf(stderr, "%s: %s\n", what, s.error().Text().c_str());
      ok = false;
    }
  }

  explicit StorageStore(uint32_t unrelated) {
    Check(keeper::RegisterStorageQueryServer(router, server), "register");
    Check(h.registry.SetMiner(h.ctx, keeper::fakes::NewActiveMiner(kMiner, AddrOf(kMiner), 1 << 30)),
          "miner");
    // A quarter of the unrelated rows of each kind.
    const Spread spread{unrelated / 4};
    const storage::Hash root = IdOf(0, 0x0f);
    const storage::Hash shard = IdOf(0, 0x5a);
    for (uint32_t n = 0; n < spread.total() && ok; ++n) {
      const bool mine = spread.Measured(n);
      storage::Challenge c;
      c.SchemaVersion = 2;
      c.ChallengeID = IdOf(n, 0xc4);
      c.MinerID = mine ? kMiner : 2 + n % 1000;
      c.DeadlineUnix = 1'700'000'600;
      Check(keeper::SetChallenge(h.keeper, h.ctx, c), "challenge");
      storage::Intent in;
      in.SchemaVersion = 2;
      in.Owner = AddrOf(kOwner);
      in.Status = 1;
      in.SegmentCount = 1;
      in.FileRoot = mine ? root : IdOf(n, 0x0e);
      Check(keeper::SetIntent(h.keeper, h.ctx, IdOf(n, 0x1a), in), "intent");
      if (mine) {
        // The intent view reads the segment row of each measured intent.
        Check(keeper::SetSegmentState(h.keeper, h.ctx, IdOf(n, 0x1a), 0, false, {}), "segment");
      }
      storage::Receipt r;
      r.MinerID = kMiner;
      r.ShardHash = mine ? shard : IdOf(n, 0x5b);
      auto put = keeper::PutReceipt(h.keeper, h.ctx, IdOf(n, 0x1a), 0, r);
      Check(put ? zelk::core::Status() : std::unexpected(put.error()), "receipt");
      Check(keeper::SetUploadSession(h.keeper, h.ctx, IdOf(n, 0x5e),
                                     keeper::SampleSession(AddrOf(mine ? kOwner : 2 + n % 1000), 1'700'000'000)),
            "session");
    }
  }

  template <typename Resp, typename Req>
  size_t Ask(const char* method, const Req& req, const std::function<size_t(const Resp&)>& n) {
    auto a = router.Query(h.ctx, std::string("/zelk.storage.Query/") + method, *req.Marshal());
    Resp r;
    if (a.code != 0 || !r.Unmarshal(a.value)) return 0;
    return n(r);
  }

  // The rows each query answered; kPage each when all is well.
  size_t Challenges() {
    storage::QueryChallengesRequest req;
    req.MinerAddress = zelk::encoding::AccountAddressToBech32(AddrOf(kMiner));
    req.OnlyOpen = true;
    req.Limit = kPage;
    return Ask<storage::QueryChallengesResponse>(
        "Challenges", req, [](const auto& r) { return r.Challenges.size(); });
  }
  size_t IntentsByRoot() {
    storage::QueryIntentsByRootRequest req;
    req.FileRoot = zelk::core::HexEncode(IdOf(0, 0x0f));
    req.Limit = kPage;
    return Ask<storage::QueryIntentsByRootResponse>(
        "IntentsByRoot", req, [](const auto& r) { return r.Intents.size(); });
  }
  size_t UserUploadSessions() {
    storage::QueryUserUploadSessionsRequest req;
    req.User = zelk::encoding::AccountAddressToBech32(AddrOf(kOwner));
    req.Limit = kPage;
    return Ask<storage::QueryUserUploadSessionsResponse>(
        "UserUploadSessions", req, [](const auto& r) { return r.Sessions.size(); });
  }
  size_t ReceiptsByShard() {
    storage::QueryReceiptsByShardRequest req;
    req.ShardHash = zelk::core::HexEncode(IdOf(0, 0x5a));
    req.Limit = kPage;
    return Ask<storage::QueryReceiptsResponse>(
        "ReceiptsByShard", req, [](const auto& r) { return r.Receipts.size(); });
  }
};

struct ModerationStore {
  chain::RootMultiStore root;
  chain::EventManager events;
  chain::GasMeter meter = chain::GasMeter::Infinite();
  chain::CapturingLogger logger;
  chain::Context ctx{root, events, meter, logger,
                     chain::BlockInfo{10, 1'700'000'000, "ostrel-bench-1", {}}};
  zelk::ostrel::Keeper keeper;
  std::vector<zelk::core::Bytes> record_keys;  // of the measured rows
  std::vector<zelk::core::Bytes> report_keys;
  bool ok = true;

  explicit ModerationStore(uint32_t unrelated) {
    root.Mount(chain::StoreKey(std::string(zelk::ostrel::kStoreName)));
    // The unrelated rows are older than every measured one and of other reporters.
    const Spread spread{unrelated / 2};
    for (uint32_t n = 0; n < spread.total() && ok; ++n) {
      const bool mine = spread.Measured(n);
      const int64_t created = mine ? 1'800'000'000 + n : 1'600'000'000 + n;
      zelk::moderation::v1::ModerationRecord rec;
      rec.IntentId = zelk::core::HexEncode(IdOf(n, 0x1a));
      rec.Action = "block";
      rec.Status = "active";
      rec.CreatedAtUnix = created;
      ok &= keeper.SetRecord(ctx, rec).has_value();
      zelk::moderation::v1::Report rep;
      rep.ReportId = "rep_" + std::to_string(n);
      rep.Reporter = mine ? "reporter-0" : "reporter-" + std::to_string(1 + n % 1000);
      rep.IntentId = rec.IntentId;
      rep.Status = "pending";
      rep.CreatedAtUnix = created;
      ok &= keeper.SetReport(ctx, rep).has_value();
      if (mine) {
        record_keys.push_back(zelk::ostrel::TextKey(zelk::ostrel::kRecordPrefix, rec.IntentId));
        report_keys.push_back(zelk::ostrel::TextKey(zelk::ostrel::kReportPrefix, rep.ReportId));
      }
    }
    if (!ok) std::fprintf(stderr, "moderation setup failed\n");
  }

  // The store's own part of the lists: the point reads of the answered records, straight from
  // the module's store (no gas, no decoding).
  size_t Reads(const std::vector<zelk::core::Bytes>& keys) {
    chain::KVStore& st = root.Store(chain::StoreKey(std::string(zelk::ostrel::kStoreName)));
    size_t found = 0;
    for (const zelk::core::Bytes& key : keys) {
      auto v = st.Get(key);
      found += v && v->has_value() ? 1 : 0;
    }
    return found;
  }
  size_t RecordReads() { return Reads(record_keys); }
  size_t ReportReads() { return Reads(report_keys); }

  size_t ListRecords() {
    auto r = keeper.ListRecords(ctx, "active", kPage);
    return r ? r->size() : 0;
  }
  size_t ListReports() {
    auto r = keeper.ListReports(ctx, "", kPage);
    return r ? r->size() : 0;
  }
  size_t ReportsByReporter() {
    auto r = keeper.ReportsByReporter(ctx, "reporter-0", 0);
    return r ? r->size() : 0;
  }
};

// The active-index check that runs before every activation and deactivation of a deal: one
// intent's 100 active rows with one miner, who holds the unrelated rows for other intents.
struct ActiveStore {
  keeper::fakes::KeeperHarness h;
  storage::Intent intent;
  bool ok = true;

  static constexpr uint32_t kMiner = 1;

  explicit ActiveStore(uint32_t unrelated) {
    const storage::Hash id = IdOf(0, 0xac);
    intent.SegmentCount = 17;  // 102 slots
    const uint64_t rows = uint64_t{unrelated} + kPage;
    ok &= h.registry
              .SetMiner(h.ctx, [&] {
                storage::Miner m = keeper::fakes::NewActiveMiner(kMiner, AddrOf(kMiner), 1 << 30);
                m.ActiveNextSeq = rows + 1;
                return m;
              }())
              .has_value();
    ok &= keeper::SetMinerIntentAggregate(h.keeper, h.ctx, id, kMiner, {}).has_value();
    auto st = h.keeper.store(h.ctx);
    const zelk::core::Bytes marker{keeper::prefix::kMarker};
    // Activation numbers a deal's rows together, in ascending slot: the measured deal's rows
    // take the sequences in the middle of the miner's range, the other deals' rows the rest.
    const uint64_t first = uint64_t{unrelated} / 2 + 1;
    for (uint64_t seq = 1; seq <= rows && ok; ++seq) {
      const bool mine = seq >= first && seq < first + kPage;
      const storage::Hash owner = mine ? id : IdOf(static_cast<uint32_t>(seq), 0xad);
      const auto slot = static_cast<uint16_t>(mine ? seq - first : 0);
      ok &= st.Set(keeper::ForwardActiveKey(kMiner, seq), keeper::ForwardActiveValue(owner, slot))
                .has_value();
      ok &= st.Set(keeper::ForwardByIntentKey(kMiner, owner, seq), marker).has_value();
      if (mine) {
        ok &= st.Set(keeper::ReverseActiveKey(id, slot), keeper::ReverseActiveValue(kMiner, seq))
                  .has_value();
      }
    }
    if (!ok) std::fprintf(stderr, "active rows setup failed\n");
  }

  size_t Check() {
    auto found = keeper::validateActiveIndexes(h.keeper, h.ctx, IdOf(0, 0xac), intent);
    if (!found) std::fprintf(stderr, "check: %s\n", found.error().Text().c_str());
    return found && *found ? kPage : 0;
  }
};

// Times `ask` on the small and the large store in turns; each answer must hold kPage rows.
template <typename Store>
void Compare(benchmark::State& state, size_t (Store::*ask)()) {
  static Store* small = new Store(kSmall);
  static Store* large = new Store(kLarge);
  if (!small->ok || !large->ok) {
    state.SkipWithError("setting up the store failed");
    return;
  }
  zelk::bench::TimeSmallAndLarge(
      state, [&] { return (small->*ask)() == kPage; }, [&] { return (large->*ask)() == kPage; },
      "us_at_1e4_rows", "us_at_1e6_rows", "a query answered another number of rows");
}

void BM_MinerOpenChallenges(benchmark::State& s) { Compare(s, &StorageStore::Challenges); }
void BM_IntentsByRoot(benchmark::State& s) { Compare(s, &StorageStore::IntentsByRoot); }
void BM_UserUploadSessions(benchmark::State& s) { Compare(s, &StorageStore::UserUploadSessions); }
void BM_ReceiptsByShard(benchmark::State& s) { Compare(s, &StorageStore::ReceiptsByShard); }
void BM_ActiveIndexCheck(benchmark::State& s) { Compare(s, &ActiveStore::Check); }
void BM_ModerationRecords(benchmark::State& s) { Compare(s, &ModerationStore::ListRecords); }
void BM_ModerationReports(benchmark::State& s) { Compare(s, &ModerationStore::ListReports); }
void BM_ReportsByReporter(benchmark::State& s) { Compare(s, &ModerationStore::ReportsByReporter); }
void BM_ModerationRecordReadsReference(benchmark::State& s) {
  Compare(s, &ModerationStore::RecordReads);
}
void BM_ModerationReportReadsReference(benchmark::State& s) {
  Compare(s, &ModerationStore::ReportReads);
}

}  // namespace

BENCHMARK(BM_MinerOpenChallenges)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_IntentsByRoot)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_UserUploadSessions)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReceiptsByShard)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ActiveIndexCheck)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ModerationRecords)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ModerationReports)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReportsByReporter)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ModerationRecordReadsReference)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ModerationReportReadsReference)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_MAIN();
