// UserIntents and CollectionRecords for one owner's page on a small store (the owner's 100
// intents and one collection of 100 records) and on a large one (the same plus 100,000 intents
// and 100,000 records of 1,000 other owners, their ids interleaved with the owner's). Both
// queries walk only the owner's index rows, so the time per query must not grow with the other
// owners' data: the run reports both times and "large_over_small" (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/spread_ids.h"
#include "platform/chain/errors_registry.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/service/queries/query_server.h"

namespace {

namespace keeper = zelk::storage::keeper;
namespace storage = zelk::storage;
namespace chain = zelk::chain;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPage = 100;
constexpr uint32_t kOtherOwners = 1000;
constexpr uint32_t kOtherRows = 100'000;

storage::Hash IdOf(uint32_t n, uint8_t kind) { return zelk::bench::SpreadId(n, kind); }
storage::Address OwnerOf(uint32_t n) { return zelk::bench::SpreadAddress(n); }

struct Store {
  keeper::fakes::KeeperHarness h;
  chain::ErrorRegistry errors;
  keeper::StorageQueryServer server{h.keeper};
  chain::GrpcQueryRouter router{errors};
  bool ok = true;

  // The measured owner is owner 0 with collection 0; `others` adds the other owners' rows.
  explicit Store(bool others) {
    auto reg = keeper::RegisterStorageQueryServer(router, server);
    if (!reg) std::fprintf(stderr, "register: %s\n", reg.error().Text().c_str());
    ok &= reg.has_value();
    for (uint32_t c = 0; c <= (others ? kOtherOwners : 0); ++c) {
      storage::Collection coll;
      coll.SchemaVersion = 2;
      coll.Owner = OwnerOf(c);
      coll.Name = "c";
      coll.CreatedAtUnix = 1000;
      coll.UpdatedAtUnix = 1000;
      auto set = keeper::SetCollection(h.keeper, h.ctx, IdOf(c, 0xC0), coll);
      if (!set) std::fprintf(stderr, "collection: %s\n", set.error().Text().c_str());
      ok &= set.has_value();
    }
    const uint32_t rows = others ? kPage + kOtherRows : kPage;
    for (uint32_t n = 0; n < rows && ok; ++n) {
      // Rows 0, 1001, 2002, ... belong to the measured owner; the rest to the other owners.
      const bool mine = n % (kOtherOwners + 1) == 0 && n / (kOtherOwners + 1) < kPage;
      const uint32_t owner = !others || mine ? 0 : 1 + n % kOtherOwners;
      const uint32_t id = others ? n : n * (kOtherOwners + 1);
      storage::Intent in;
      in.SchemaVersion = 2;
      in.Owner = OwnerOf(owner);
      in.Status = 1;
      ok &= keeper::SetIntent(h.keeper, h.ctx, IdOf(id, 0x1A), in).has_value();
      storage::Record r;
      r.SchemaVersion = 2;
      r.CollectionID = IdOf(owner, 0xC0);
      r.Owner = OwnerOf(owner);
      r.IntentID = IdOf(id, 0x1A);
      r.CreatedAtUnix = 1000 + n;
      ok &= keeper::SetRecord(h.keeper, h.ctx, IdOf(id, 0x7E), r).has_value();
    }
  }

  // Both queries for the measured owner; false unless each answers its 100 rows.
  bool Ask() {
    storage::QueryUserIntentsRequest intents;
    intents.User = zelk::encoding::AccountAddressToBech32(OwnerOf(0));
    storage::QueryCollectionRecordsRequest records;
    records.CollectionId = zelk::core::HexEncode(IdOf(0, 0xC0));
    records.Filter.Limit = kPage;
    auto a = router.Query(h.ctx, "/zelk.storage.Query/UserIntents", *intents.Marshal());
    auto b = router.Query(h.ctx, "/zelk.storage.Query/CollectionRecords", *records.Marshal());
    storage::QueryUserIntentsResponse ia;
    storage::QueryCollectionRecordsResponse rb;
    return a.code == 0 && b.code == 0 && ia.Unmarshal(a.value).has_value() &&
           rb.Unmarshal(b.value).has_value() && ia.Intents.size() == kPage &&
           rb.Records.size() == kPage;
  }
};

void BM_OwnerPageIgnoresOtherOwners(benchmark::State& state) {
  static Store* small = new Store(false);
  static Store* large = new Store(true);
  if (!small->ok || !large->ok) {
    state.SkipWithError("setting up the store failed");
    return;
  }
  Clock::duration small_time{}, large_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool a = small->Ask();
    auto t1 = Clock::now();
    const bool b = large->Ask();
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a query failed or answered another page");
      return;
    }
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double small_us = std::chrono::duration<double, std::micro>(small_time).count() / n;
  const double large_us = std::chrono::duration<double, std::micro>(large_time).count() / n;
  state.counters["us_per_page_small_store"] = benchmark::Counter(small_us);
  state.counters["us_per_page_large_store"] = benchmark::Counter(large_us);
  state.counters["large_over_small"] = benchmark::Counter(large_us / small_us);
  state.counters["small_over_large"] = benchmark::Counter(small_us / large_us);
}

}  // namespace

BENCHMARK(BM_OwnerPageIgnoresOtherOwners)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_MAIN();
