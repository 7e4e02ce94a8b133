// An application wired with the storage module's own services: it starts, runs its genesis and
// blocks on the keeper's economics, registry and block services, its books balance, its
// auto-finalize resolver gives the owner's economics, and a moderation action reaches the
// storage keeper through the application.
#include "app/default_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/default_wired_app.h"
#include "platform/core/hex.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/storage/keeper/assurance/purge/intent_purge.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::app::testing {
namespace {

// Three wirings, each on a fresh application so that none depends on what an earlier one left
// behind.
TEST(DefaultStorageTest, RefusesWithoutThePauseReaderAndBuildsItsOwnAssurance) {
  DefaultWiredApp a;
  DefaultStorageOptions o = a.Options();
  o.surface_pause = nullptr;
  auto refused = a.app.WireDefaultStorage(std::move(o));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "storage keeper needs a write-surface pause reader");
  // A refused wiring must leave nothing half built: both accessors still answer null.
  EXPECT_EQ(a.app.Storage(), nullptr);
  EXPECT_EQ(a.app.DefaultStorageServices(), nullptr);

  // Without an assurance service the keeper's own purge work answers.
  DefaultWiredApp own;
  DefaultStorageOptions without = own.Options();
  without.assurance = nullptr;
  ASSERT_TRUE(own.app.WireDefaultStorage(std::move(without)).has_value());
  ASSERT_NE(own.app.DefaultStorageServices(), nullptr);
  // Assurance() returns the port's base type, so the cast tells the keeper's own implementation
  // from one handed in.
  EXPECT_NE(dynamic_cast<sk::KeeperAssurance*>(own.app.DefaultStorageServices()->Assurance()),
            nullptr);

  DefaultWiredApp empty;
  DefaultStorageOptions no_blocks = empty.Options();
  // A factory that is set but returns null is not the same as an empty one: DefaultStorage falls
  // back to KeeperBlockServices only when no factory was given, so here New finds no services and
  // fails.
  no_blocks.blocks = [](const sk::Keeper&) { return std::unique_ptr<sk::BlockServices>(); };
  auto none = empty.app.WireDefaultStorage(std::move(no_blocks));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "default storage: the block services factory gave none");
}

TEST(DefaultStorageTest, TheStorageModuleCanBeWiredOnce) {
  DefaultWiredApp a;
  ASSERT_TRUE(a.app.WireDefaultStorage(a.Options()).has_value());
  auto again = a.app.WireDefaultStorage(a.Options());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "storage is already wired");
  ASSERT_TRUE(a.app.Start().has_value());
  // Both refusals could apply now, storage being wired and the application started; the expected
  // text fixes that the Start check answers first.
  auto late = a.app.WireDefaultStorage(a.Options());
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "storage must be wired before Start");
}

TEST(DefaultStorageTest, StartsAndRunsBlocksOnTheKeepersOwnServices) {
  DefaultWiredApp a;
  a.Start();
  ASSERT_NE(a.blocks, nullptr);
  // The service passed in the options is used as it is, by address, and no own one replaces it.
  EXPECT_EQ(a.app.DefaultStorageServices()->Assurance(), &a.assurance);
  const encoding::AccountAddress owner = Account(0x11);
  a.Mint(owner, core::BigInt(1'000'000));

  // An upload session's fee escrow goes through the keeper's economics to the real bank.
  storage::MsgCreateUploadSession open;
  open.Signer = encoding::AccountAddressToBech32(owner);
  open.FeeBudget = core::BigInt(400'000);
  open.GasBudget = core::BigInt(0);
  open.ExpiresUnix = kGenesisTime + 3'600;
  open.PlannedIntents = 1;
  chain::BlockResult first = a.Run(1, kGenesisTime + 6, &open);
  ASSERT_EQ(first.txs.size(), 1u);
  ASSERT_TRUE(first.txs[0].Ok()) << first.txs[0].log;
  // 1,000,000 minted less the fee budget of 400,000 and a gas budget of 0 leaves 600,000, so
  // nothing else was taken from the owner.
  EXPECT_EQ(a.Balance(owner), 600'000);
  // The two module accounts are summed, so the test holds however the escrow is divided between
  // them.
  EXPECT_EQ(a.Balance(chain::ModuleAddress("storagev2")) +
                a.Balance(chain::ModuleAddress("storagev2_fee_pool")),
            400'000);
  const sk::SolvencyReport report = a.Report();
  EXPECT_TRUE(report.Balanced) << report.Delta.str();
  // The ledgers owe exactly the escrowed amount, which is what makes the books balance with the
  // money counted above.
  EXPECT_EQ(report.Liabilities, 400'000);

  // The lifecycle pass reached the assurance service; every step that is built ran, in order.
  EXPECT_EQ(a.assurance.purge_sweeps.size(), 1u);
  // The whole list is compared, so an added, missing or moved step fails the test. A new block
  // step has to be entered here at its place in the order.
  EXPECT_EQ(a.blocks->ran,
            (std::vector<std::string>{
                "RebuildVestingLiability",  // genesis
                "RequireVestingLiability", "SweepVestingBuckets", "EnsureEpochState",
                "ExpireOverdueChallenges", "SweepRepairTasks", "SweepDeleteTasks",
                "SweepRetainedTasks", "SweepRetainedChallenges", "RecordNetworkCapacityDayStrict",
                "ReleasePerBlock",
                "ProcessEpochBlock", "ProcessStorageChallengeBlock", "ProcessRetrievalProbeBlock",
                "CheckSolvencyIfDue"}));

  // At height 500 the block's end checks the books: one wei no ledger knows of is reported.
  a.MintIntoModule("storagev2", core::BigInt(1));
  // Both blocks run with the extra wei already in the module account, so only the height can
  // explain why the first stays silent and the second reports.
  chain::BlockResult off = a.Run(499, kGenesisTime + 12, nullptr);
  chain::BlockResult due = a.Run(500, kGenesisTime + 18, nullptr);
  // Collects the reported differences as a list and not as a flag, so that an event emitted twice
  // in one block would fail the comparison too.
  auto mismatches = [](const chain::BlockResult& b) {
    std::vector<std::string> deltas;
    for (const chain::Event& e : b.end_block_events) {
      if (e.type != "ostrel.storage_solvency_mismatch") continue;
      for (const auto& attr : e.attributes) {
        if (attr.key == "delta_wei") deltas.push_back(attr.value);
      }
    }
    return deltas;
  };
  EXPECT_TRUE(mismatches(off).empty());
  // The module holds one wei more than before while its liabilities are unchanged, hence a
  // difference of 1.
  EXPECT_EQ(mismatches(due), std::vector<std::string>{"1"});
}

TEST(DefaultStorageTest, TheResolverGivesTheOwnersFinalizeEconomics) {
  DefaultWiredApp a;
  a.Start();
  sk::AutoFinalizeResolver resolve = a.app.DefaultStorageServices()->Resolver();
  chain::Context ctx = a.Ctx();
  storage::Intent intent;
  intent.Policy.DurationSeconds = 86'400;
  intent.LockedFee = core::BigInt(10'000);
  // The resolver leaves its hash parameter unnamed and works from the intent alone, so this id has
  // no part in the result.
  storage::Hash id{};
  auto got = resolve(ctx, id, intent);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The default shares are 0, 300 and 300 bps of 10000.
  EXPECT_EQ(*got->MinerPool, 9'400);
  EXPECT_EQ(*got->PermanentReserve, 0);
  EXPECT_EQ(got->FoundationShareBps, 0u);
  EXPECT_EQ(got->ValidatorShareBps, 300u);
  EXPECT_EQ(got->RetrievalShareBps, 300u);
  // Compared with the default parameters and not with a literal, so a changed default interval
  // does not break the test.
  EXPECT_EQ(got->ReleaseEpochSeconds, storage::DefaultParams().EpochIntervalSeconds);

  // A session-backed intent takes its session's frozen terms; without its session it fails,
  // transiently (the queue retries it), under the code of the economics error.
  intent.HasSession = true;
  intent.SessionID.fill(0x5A);
  auto refused = resolve(ctx, id, intent);
  ASSERT_FALSE(refused.has_value());
  // The code is read back out of the error and then used to build the expected text, so the test
  // does not depend on its number.
  const std::optional<uint32_t> code = storage::keeper::autoFinalizeTransientCode(refused.error());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(refused.error().Text(), "auto-finalize transient error " + std::to_string(*code) +
                                        ": finalize economics are invalid: frozen session policy "
                                        "is unavailable");
  // The resolver hands the economics error on as the cause of the transient one, so a caller can
  // still recognise it beneath the wrapper.
  EXPECT_TRUE(refused.error().Is(storage::keeper::ErrFinalizeEconomicsInvalid()));
}

// An operator's freeze through the application's router: refused while storage is not wired,
// and taken by the storage keeper once it is.
TEST(DefaultStorageTest, AModerationFreezeReachesTheStorageKeeper) {
  for (bool wired : {false, true}) {
    SCOPED_TRACE(wired ? "storage wired" : "storage not wired");
    DefaultWiredApp a;
    a.Start(wired);
    const encoding::AccountAddress op = Account(0x42);
    storage::Hash id;
    id.fill(0xC3);
    {
      // The inner block prepares the state the freeze needs: an enabled operator holding the
      // freeze permission and, when storage is wired, an intent to act on. Its context ends with
      // the block, before the transaction runs.
      chain::Context ctx = a.Ctx();
      const ostrel::Keeper& mk = a.app.Moderation().keeper();
      auto params = mk.GetParams(ctx);
      ASSERT_TRUE(params.has_value());
      moderation::v1::Operator entry;
      entry.Address = encoding::AccountAddressToBech32(op);
      entry.Permissions = {"freeze"};
      entry.Enabled = true;
      params->Operators.push_back(entry);
      ASSERT_TRUE(mk.SetParams(ctx, *params).has_value());
      // Without wiring there is no storage keeper to write the intent through; the freeze is then
      // expected to fail before an intent matters.
      if (wired) {
        storage::Intent in;
        in.SchemaVersion = 2;
        in.Owner.fill(0x11);
        in.Status = storage::kIntentStatusUploaded;
        in.StorageStatus = storage::kStorageStatusCommitted;
        auto set = sk::SetIntent(a.app.Storage()->keeper(), ctx, id, in);
        ASSERT_TRUE(set.has_value()) << set.error().Text();
      }
    }
    moderation::v1::MsgFreeze freeze;
    freeze.Operator = encoding::AccountAddressToBech32(op);
    freeze.IntentId = core::HexEncode(id);
    // 64 hex digits, the text length of a 32-byte hash.
    freeze.ReasonHash = std::string(64, 'a');
    chain::BlockResult block = a.Run(1, kGenesisTime + 6, &freeze);
    ASSERT_EQ(block.txs.size(), 1u);
    // The refused freeze still has its place in the block as a failed transaction, with the reason
    // in its log. The loop then moves on, as there is no storage keeper to read an intent back
    // from.
    if (!wired) {
      EXPECT_FALSE(block.txs[0].Ok());
      EXPECT_NE(block.txs[0].log.find("moderation: the storage keeper is not wired"),
                std::string::npos)
          << block.txs[0].log;
      continue;
    }
    ASSERT_TRUE(block.txs[0].Ok()) << block.txs[0].log;
    chain::Context ctx = a.Ctx();
    // Read back from the storage keeper's own records through a new context, since a successful
    // transaction alone would not show that the hold was written there.
    auto stored = sk::GetIntent(a.app.Storage()->keeper(), ctx, id);
    ASSERT_TRUE(stored.has_value() && stored->found);
    EXPECT_EQ(stored->value.AccessReason, storage::kAccessReasonGovernanceFreeze);
  }
}

TEST(DefaultStorageTest, TheModerationStorageSeamIsSetBeforeStartOnly) {
  DefaultWiredApp a;
  // The application starts here without storage, so wiring it is optional.
  ASSERT_TRUE(a.app.Start().has_value());
  // Even a null keeper is refused, which shows that the moment of the call decides and not its
  // argument.
  auto late = a.app.Moderation().SetStorageKeeper(nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "moderation: the storage keeper must be set before Start");
}

}  // namespace
}  // namespace zelk::app::testing
