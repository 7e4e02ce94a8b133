/*
 * Checks how the storage module is built, how it takes and gives genesis, and what its block end
 * does when steps fail, when a queue entry fails and when the surface is paused. The genesis tests
 * go through a started ModuleChain, while the block-end tests use a fixture that builds the module
 * on the commit fixture's keeper and calls EndBlock with a chosen time and height. There the
 * lifecycle pass and the fake block services write to one log, so their relative order can be
 * compared. Store markers, events and the intent's status then show which work was kept.
 */
#include "x/storage/keeper/service/module/storage_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/chain/genesis_json.h"
#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/service/module/tests/module_chain.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/tests/terms_resolver.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper::testing {
namespace {

TEST(StorageModule, RefusesToBeBuiltWithoutItsServices) {
  struct Case {
    std::string name;
    std::function<void(StorageModuleWiring&)> drop;
    std::string want;
  };
  // Each case takes one part out of a wiring that is otherwise complete, so the expected text can
  // only be about that part. The lifecycle case clears a default: Wiring() never sets one, yet
  // other tests build the module from it.
  const std::vector<Case> cases = {
      {"resolver", [](StorageModuleWiring& w) { w.resolver = nullptr; },
       "storage module needs an auto-finalize resolver"},
      {"block services", [](StorageModuleWiring& w) { w.blocks = nullptr; },
       "storage module needs its block services"},
      {"lifecycle pass", [](StorageModuleWiring& w) { w.lifecycle = nullptr; },
       "storage module needs a lifecycle pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh services for each case, because the wiring's resolver captures this object and its
    // keeper and block services point into it.
    ModuleServices s;
    StorageModuleWiring w = s.Wiring();
    c.drop(w);
    auto made = StorageAppModule::New(std::move(w));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().Text(), c.want);
  }
}

TEST(StorageModule, GenesisRoundTrip) {
  ModuleChain c;
  c.Start();
  GenesisState g;
  g.Params = DefaultParams();
  g.Params.MiningRewardVestingDays = 45;
  Tokenomics t;
  t.FundingSource = Bech32(Addr(0x0F));
  g.Tokenomics = t;
  // Only the storage section is replaced. The account module keeps its own default section, which
  // the same InitChain reads.
  proto::Json doc = c.app.DefaultGenesis();
  doc["storagev2"] = chain::GenesisToJson(g);
  auto init = c.driver->InitChain(doc, kNow);
  ASSERT_TRUE(init) << init.error().Text();
  // The order matters here: the vesting liability is rebuilt before the tokenomics are set up, and
  // the funding source is handed over as given.
  EXPECT_EQ(c.blocks.calls, (std::vector<std::string>{"RebuildVestingLiability",
                                                      "InitTokenomics " + t.FundingSource}));
  chain::Context ctx = c.Ctx();
  for (std::string_view name : {kModuleAccountName, kFeePoolAccountName}) {
    auto a = c.accounts.GetAccount(ctx, chain::ModuleAddress(name));
    ASSERT_TRUE(a && a->has_value()) << name;
  }

  // The tokenomics went to the block services during genesis and do not come back in the export,
  // so the round trip holds for the parameters only.
  auto exported = c.driver->ExportGenesis();
  ASSERT_TRUE(exported) << exported.error().Text();
  GenesisState back;
  ASSERT_TRUE(chain::GenesisFromJson((*exported)["storagev2"], back));
  EXPECT_FALSE(back.Tokenomics.has_value());
  // The export is compared with the stored record rather than with g.Params, since genesis may
  // normalise what it is given. The separate check for 45 ties the result back to the input.
  auto stored = GetParams(c.module->keeper(), ctx);
  ASSERT_TRUE(stored);
  EXPECT_EQ(back.Params, *stored);
  EXPECT_EQ(back.Params.MiningRewardVestingDays, 45u);

  // The export of a chain whose genesis wrote no parameters fails; the defaults stay readable.
  ASSERT_TRUE(c.module->keeper().store(ctx).Delete(ParamsKey()));
  // Uses the same context the delete went through, so the export sees the record gone.
  auto missing = ExportStorageGenesis(c.module->keeper(), ctx);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "storage export: params record missing; genesis never wrote the source");
  // Reading falls back to the defaults when the record is absent, so a successful GetParams does
  // not prove that genesis wrote one. The export is the stricter of the two.
  auto defaults = GetParams(c.module->keeper(), ctx);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, DefaultParams());
}

// A chain its genesis starts lists a miner's delete tasks through the miner's rows from the
// first task on.
TEST(StorageModule, ANewChainListsItsDeleteTasksByMinerFromTheFirst) {
  ModuleChain c;
  c.Start();
  // Read before InitChain, so the false shows that genesis sets the index mark and that starting
  // the module does not.
  chain::Context before = c.Ctx();
  EXPECT_FALSE(*deleteTasksIndexedByMiner(c.module->keeper(), before));
  auto init = c.driver->InitChain(c.app.DefaultGenesis(), kNow);
  ASSERT_TRUE(init) << init.error().Text();
  chain::Context ctx = c.Ctx();
  EXPECT_TRUE(*deleteTasksIndexedByMiner(c.module->keeper(), ctx));
}

TEST(StorageModule, GenesisChecksAndFailures) {
  ModuleChain c;
  c.Start();
  GenesisState zeroed;
  zeroed.Params = DefaultParams();
  zeroed.Params.MiningRewardVestingDays = 0;  // normalisation refills it
  EXPECT_TRUE(c.module->ValidateGenesis(chain::GenesisToJson(zeroed)));
  // A number stands where the parameters object belongs. Only the prefix is compared, because the
  // rest of the text comes from the JSON reader.
  auto bad = c.module->ValidateGenesis(proto::Json::parse(R"({"params": 7})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("storage genesis: ")) << bad.error().Text();

  chain::Context ctx = c.Ctx();
  c.blocks.failures.FailOn("RebuildVestingLiability", core::Error::New("buckets unreadable"));
  // Called directly with a context instead of through InitChain, so the error text is the
  // function's own, with its prefix in front of the service's message.
  auto vesting = InitStorageGenesis(c.module->keeper(), c.blocks, ctx, zeroed);
  ASSERT_FALSE(vesting.has_value());
  EXPECT_EQ(vesting.error().Text(), "storage genesis vesting liability: buckets unreadable");
  // Without this the vesting failure would still be armed and could hide the account keeper error
  // expected next.
  c.blocks.failures.ClearAll();
  auto no_accounts =
      InitStorageGenesis(c.module->keeper().WithAccounts(nullptr), c.blocks, ctx, zeroed);
  ASSERT_FALSE(no_accounts.has_value());
  EXPECT_EQ(no_accounts.error().Text(), "storage genesis: account keeper not wired");
}

// The sixteen steps, each logged, with a lifecycle pass that logs itself first.
class EndBlockFixture : public CommitFixture {
 public:
  EndBlockFixture() {
    // The lifecycle lambda below appends to this same vector, which is what puts both kinds of
    // entry into one sequence.
    blocks.log = &order;
    StorageModuleWiring w{keeper, nullptr, &blocks};
    // Only an error in `resolution` is handed on. When it holds a value, that value is ignored and
    // TermsResolver works out the terms, so resetting it to a default simply mends the resolver.
    w.resolver = [this](chain::Context& ctx, const Hash& id, const Intent& in) {
      if (!resolution) return resolution;
      return TermsResolver()(ctx, id, in);
    };
    w.lifecycle = [this](const Keeper& k, chain::Context& ctx, int64_t now,
                         const AutoFinalizer& pass) {
      // Logged before the pass runs, so the entry is there whatever the pass returns.
      order.push_back("lifecycle " + std::to_string(now));
      return AutoFinalizeOnlyPass(k, ctx, now, pass);
    };
    auto made = StorageAppModule::New(std::move(w));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(made);
    module = std::move(*made);
  }

  // An auto-finalising intent, fully committed at height 10, so due at height 11.
  void QueueOne() {
    SeededIntent s;
    s.id.fill(0xAF);
    s.file_size = 1000;
    s.segment_size = 1000;
    // Six shard slots on three miners: slots 0 and 3 belong to miner 1, 1 and 4 to miner 2, 2 and
    // 5 to miner 3.
    s.miners.push_back({1, 2, 3, 1, 2, 3});
    std::array<Hash, 6> h{};
    for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0xB0 + i));
    s.shard_hashes.push_back(h);
    s.auto_finalize = true;
    Seed(s);
    chain::Context ctx = Ctx(kNow, 10);
    // The cells are pairs of segment and slot. The file fills one segment of 1000 bytes, so these
    // six cells are all it has and the intent becomes fully committed.
    auto r = BatchCommitStorage(keeper, ctx, Batch({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}));
    ASSERT_TRUE(r) << r.error().Text();
    // Drops the commit's events, so that a test's event list starts with what the block end emits.
    events.Take();
  }

  // Gives 0 both when the read fails and when the intent does not exist.
  uint8_t Status() {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    return in && in->found ? in->value.Status : 0;
  }
  // Looks in the store, not in the log: a marker shows that the step's write was kept, while a log
  // entry shows only that it was called. A failed read counts as unmarked.
  bool Marked(std::string_view step) {
    auto v = Store().Get(fakes::FakeBlockServices::MarkerKey(step));
    return v && v->has_value();
  }
  std::vector<std::string> EventTypes() {
    std::vector<std::string> out;
    for (const auto& e : events.Events()) out.push_back(e.type);
    return out;
  }

  fakes::FakeBlockServices blocks{store_key};
  std::vector<std::string> order;
  core::Result<FinalizeEconomics> resolution = FinalizeEconomics{};
  // Declared last and so destroyed first, while the block services and the log it points to still
  // exist.
  std::unique_ptr<StorageAppModule> module;
};

TEST(StorageModule, EndBlockRunsItsFifteenStepsInOrder) {
  EndBlockFixture f;
  // Nothing is queued, so only the sequence is under test. The odd time kNow + 60 turns up in the
  // entries and shows that the steps get the block's time.
  chain::Context ctx = f.Ctx(kNow + 60, 11);
  auto done = f.module->EndBlock(ctx);
  ASSERT_TRUE(done) << done.error().Text();
  const std::string now = std::to_string(kNow + 60);
  const std::string vesting = std::to_string(DefaultParams().MiningRewardVestingDays);
  EXPECT_EQ(f.order, (std::vector<std::string>{
                         "lifecycle " + now,
                         "RequireVestingLiability",
                         "SweepVestingBuckets " + now + " " + vesting + " 0",
                         "EnsureEpochState " + now,
                         "ExpireOverdueChallenges " + now,
                         "SweepRepairTasks " + now + " 64",
                         "SweepDeleteTasks " + now + " 64",
                         "SweepRetainedTasks " + now + " 64",
                         "SweepRetainedChallenges " + now + " 256",
                         "RecordNetworkCapacityDayStrict",
                         "ReleasePerBlock",
                         "ProcessEpochBlock " + now,
                         "ProcessStorageChallengeBlock",
                         "ProcessRetrievalProbeBlock",
                         "CheckSolvencyIfDue",
                     }));
}

TEST(StorageModule, AFailingStepIsNamedInTheBlockAndTheOtherStepsKeepTheirWork) {
  // These are the names the fake block services know. The lifecycle pass is missing because it is
  // the fixture's own lambda, which FailOn does not reach.
  const std::vector<std::string> steps = {
      "RequireVestingLiability",        "SweepVestingBuckets",        "EnsureEpochState",
      "ExpireOverdueChallenges",        "SweepRepairTasks",           "SweepDeleteTasks",
      "SweepRetainedTasks",             "SweepRetainedChallenges",
      "RecordNetworkCapacityDayStrict", "ReleasePerBlock",
      "ProcessEpochBlock",              "ProcessStorageChallengeBlock",
      "ProcessRetrievalProbeBlock",     "CheckSolvencyIfDue"};
  for (const std::string& broken : steps) {
    SCOPED_TRACE(broken);
    EndBlockFixture f;
    // Gives the lifecycle pass real work, so the finalized status below shows that a later step's
    // failure does not undo it.
    f.QueueOne();
    f.blocks.failures.FailOn(broken, core::Error::New("escrow short by 5 aost"));
    chain::Context ctx = f.Ctx(kNow + 6, 11);
    auto done = f.module->EndBlock(ctx);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ(f.Status(), kIntentStatusFinalized);
    // Exactly one marker may be missing, so steps both before and after the broken one must have
    // kept their writes.
    for (const std::string& step : steps) EXPECT_EQ(f.Marked(step), step != broken) << step;
    EXPECT_EQ(f.EventTypes(),
              (std::vector<std::string>{"ostrel.storage_fee_settled",
                                        "ostrel.storage.auto_finalized", "ostrel.storage_changed",
                                        "ostrel.storage.end_block_step_failed"}));
    // Only the vesting sweep puts words of its own in front of the service's error.
    const std::string error = broken == "SweepVestingBuckets"
                                  ? "vesting prune: escrow short by 5 aost"
                                  : "escrow short by 5 aost";
    EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage.end_block_step_failed", {}}
                                             .Add("entry", broken)
                                             .Add("error", error)));
  }
}

TEST(StorageModule, AQueueEntryThatFailsIsRetriedAndTheBlockEndGoesOn) {
  EndBlockFixture f;
  f.QueueOne();
  f.resolution = core::Fail(core::Error::New("no price for this size"));
  chain::Context ctx = f.Ctx(kNow + 6, 11);
  auto done = f.module->EndBlock(ctx);
  ASSERT_TRUE(done) << done.error().Text();
  // The failure stays inside the pass: it is reported for the entry, and no end_block_step_failed
  // event follows.
  EXPECT_EQ(f.EventTypes(), (std::vector<std::string>{"ostrel.storage.auto_finalize_blocked",
                                                      "ostrel.storage.auto_finalize_retry"}));
  EXPECT_EQ(f.events.Events()[0].attributes[0].value, core::HexEncode(f.seeded.id));
  EXPECT_EQ(f.order.size(), 15u);  // every step ran
  EXPECT_TRUE(f.Marked("CheckSolvencyIfDue"));
  EXPECT_EQ(f.Status(), kIntentStatusUploaded);

  // Mended, the entry is finalised at its next attempt, one block later.
  f.resolution = FinalizeEconomics{};
  f.events.Take();
  chain::Context next = f.Ctx(kNow + 12, 12);
  ASSERT_TRUE(f.module->EndBlock(next));
  EXPECT_EQ(f.Status(), kIntentStatusFinalized);
}

TEST(StorageModule, APausedSurfaceTurnsTheBlockEndIntoNothing) {
  EndBlockFixture f;
  f.QueueOne();
  f.pause.SetPaused(txblacklist::kSurfaceStorage);
  chain::Context ctx = f.Ctx(kNow + 6, 11);
  ASSERT_TRUE(f.module->EndBlock(ctx));
  // Not even the lifecycle pass was called, so the pause is checked before the first step.
  EXPECT_TRUE(f.order.empty());
  EXPECT_EQ(f.Status(), kIntentStatusUploaded);
  f.pause.SetPaused(0);
  // The entry was due at height 11, which the pause skipped. It is still taken at height 12, so a
  // missed height does not lose it.
  chain::Context later = f.Ctx(kNow + 12, 12);
  ASSERT_TRUE(f.module->EndBlock(later));
  EXPECT_EQ(f.Status(), kIntentStatusFinalized);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
