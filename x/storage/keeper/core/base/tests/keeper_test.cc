/*
 * Tests how a keeper is built and copied, how it reports missing services and a paused surface,
 * and how its store and branches behave. Most tests start from a KeeperHarness, whose keeper comes
 * with services already wired, and derive variants from it with the setters. The branch tests
 * share three helpers: ThreeWritesThen makes the changes, InBranch wraps them in a branch, and
 * Rows counts what became visible in a given context.
 */
#include "x/storage/keeper/core/base/keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;

TEST(KeeperNew, RefusesAKeeperWithoutPauseReader) {
  // Without the reader the write surface could never be paused; the keeper is not built.
  auto k = Keeper::New(chain::StoreKey("storagev2"), nullptr);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().Text(), "storage keeper needs a write-surface pause reader");
}

TEST(KeeperNew, BuildsAKeeperOverItsStore) {
  txblacklist::FakeSurfacePauseReader pause;
  // New sets just the store key and the reader, so the getters below must show the defaults: a
  // null service and an empty authority.
  auto k = Keeper::New(chain::StoreKey("storagev2"), &pause);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->StoreKey().Name(), "storagev2");
  EXPECT_EQ(k->Economics(), nullptr);
  EXPECT_EQ(k->Authority(), "");
}

TEST(KeeperSetters, GiveACopyAndLeaveTheReceiver) {
  KeeperHarness h;
  // The harness keeper is already wired, so its values are cleared first; otherwise the checks on
  // `base` could not tell an untouched receiver from a changed one.
  const Keeper base = h.keeper.WithEconomics(nullptr).WithAuthority("").WithBank(nullptr, "");
  const Keeper changed = base.WithEconomics(&h.economics)
                             .WithAuthority("cosmos1authority")
                             .WithBank(nullptr, "aost")
                             .WithRegistry(nullptr)
                             .WithAgentKeys(nullptr);
  EXPECT_EQ(base.Economics(), nullptr);
  EXPECT_EQ(base.Authority(), "");
  EXPECT_EQ(base.FeeDenom(), "");
  EXPECT_EQ(changed.Economics(), &h.economics);
  EXPECT_EQ(changed.Authority(), "cosmos1authority");
  EXPECT_EQ(changed.FeeDenom(), "aost");
  EXPECT_EQ(changed.Registry(), nullptr);
  // The null registry set on `changed` must not reach back to the keeper from which both copies
  // come.
  EXPECT_EQ(h.keeper.Registry(), &h.registry);
}

TEST(KeeperServices, MissingAdaptersAreNamedErrors) {
  KeeperHarness h;
  // One copy lacks both services, which shows that each require method reports its own service and
  // not a shared error.
  const Keeper bare = h.keeper.WithEconomics(nullptr).WithRegistry(nullptr);
  auto e = bare.requireEconomics();
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrEconomicsUnavailable()));
  EXPECT_EQ(e.error().Text(), "storage economics adapter is unavailable");
  auto r = bare.requireRegistry();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRegistryUnavailable()));
  // The same check on the wired keeper must hand out the very pointer that was set.
  ASSERT_TRUE(h.keeper.requireEconomics());
  EXPECT_EQ(*h.keeper.requireEconomics(), &h.economics);
}

TEST(WriteSurface, OnlyTheStorageSurfaceStopsTheKeeper) {
  struct Case {
    std::string name;
    txblacklist::Surface paused;
    bool writable;
  };
  // Surfaces are bits of one mask. The agent key case proves that a nonzero mask alone does not
  // stop the keeper, and the 0xF case that the storage bit counts among others.
  const std::vector<Case> cases = {
      {"nothing paused", 0, true},
      {"agent key surface only", txblacklist::kSurfaceAgentKey, true},
      {"storage surface", txblacklist::kSurfaceStorage, false},
      {"every surface", 0xF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    h.pause.SetPaused(c.paused);
    auto s = h.keeper.requireSurfaceWritable(h.ctx);
    EXPECT_EQ(static_cast<bool>(s), c.writable);
    // The public wrapper must agree with requireSurfaceWritable in each case.
    EXPECT_EQ(static_cast<bool>(h.keeper.SurfaceWritable(h.ctx)), c.writable);
    if (!c.writable) {
      // Both properties of the wrapped error matter: it still matches the registered kind, and its
      // text reads as the outer message, a colon and the inner one.
      EXPECT_TRUE(s.error().Is(kErrSurfacePaused));
      EXPECT_EQ(s.error().Text(), "storage write surface is paused: write surface is paused");
    }
  }
}

// The two readers disagree, the new one paused and the harness's own not, so the pair of results
// shows which reader each keeper asks.
TEST(WriteSurface, AReplacedReaderIsTheOneAsked) {
  KeeperHarness h;
  txblacklist::FakeSurfacePauseReader other;
  other.SetPaused(txblacklist::kSurfaceStorage);
  const Keeper k = h.keeper.WithSurfacePause(other);
  EXPECT_FALSE(k.requireSurfaceWritable(h.ctx));
  EXPECT_TRUE(h.keeper.requireSurfaceWritable(h.ctx));
}

TEST(KeeperStore, IsMeteredByTheContextsGasMeter) {
  KeeperHarness h;
  chain::GasMeter meter(1'000'000);
  // The derived context differs from the harness's by its meter, so the gas counted here comes
  // from the two store calls below.
  chain::Context ctx = h.ctx.WithGasMeter(meter);
  auto st = h.keeper.store(ctx);
  ASSERT_TRUE(st.Set(core::Bytes{0x80, 1}, core::Bytes(10, 7)));
  const chain::Gas after_write = meter.Consumed();
  EXPECT_GT(after_write, 0u);
  // Reads are charged too: consumption must rise above the level recorded after the write.
  ASSERT_TRUE(st.Get(core::Bytes{0x80, 1}));
  EXPECT_GT(meter.Consumed(), after_write);

  // A meter that cannot pay refuses the write, which then never happened.
  chain::GasMeter tiny(1);
  chain::Context poor = h.ctx.WithGasMeter(tiny);
  auto poor_store = h.keeper.store(poor);
  auto s = poor_store.Set(core::Bytes{0x81, 1}, core::Bytes(10, 7));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(chain::kOutOfGasKind));
  // Read back through the harness's own context, because the tiny meter could not pay for the read
  // either.
  auto plain = h.keeper.store(h.ctx);
  auto v = plain.Get(core::Bytes{0x81, 1});
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
}

// Three writes and an event on `ctx`, then a failure when asked.
core::Status ThreeWritesThen(const Keeper& k, chain::Context& ctx, bool fail) {
  auto st = k.store(ctx);
  // Three different prefix bytes give three separate rows, which is the count the tests expect
  // from Rows.
  for (uint8_t b : {0x80, 0x81, 0x82}) RETURN_IF_ERROR(st.Set(core::Bytes{b, 1}, core::Bytes{2}));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.test", {}});
  // Fails after the writes and the event, so that a failing run has something to discard.
  if (fail) return core::Fail("fourth step failed");
  return {};
}

// Runs ThreeWritesThen in a branch of `ctx` and writes the branch only on success.
core::Status InBranch(const Keeper& k, chain::Context& ctx, bool fail) {
  // On an error the macro returns before Write(), and the unique_ptr destroys the branch
  // unwritten.
  auto branch = k.cacheContext(ctx);
  RETURN_IF_ERROR(ThreeWritesThen(k, branch->Ctx(), fail));
  branch->Write();
  return {};
}

size_t Rows(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  // An empty prefix matches every key, so the walk covers the whole store as seen from `ctx`.
  auto it = st.PrefixAscending(core::Bytes{});
  EXPECT_TRUE(it);
  size_t n = 0;
  for (; (*it)->Valid(); (*it)->Next()) ++n;
  // Closed explicitly because Rows is also called on a branch, where open walks are not allowed at
  // Write().
  EXPECT_TRUE((*it)->Close());
  return n;
}

TEST(CacheContext, AFailedOperationLeavesNoWritesAndNoEvents) {
  KeeperHarness h;
  EXPECT_FALSE(InBranch(h.keeper, h.ctx, /*fail=*/true));
  EXPECT_EQ(Rows(h.keeper, h.ctx), 0u);
  EXPECT_TRUE(h.events.Events().empty());

  // Runs on the same harness after the failure: exactly 3 rows and 1 event show that nothing of
  // the first run was left behind.
  ASSERT_TRUE(InBranch(h.keeper, h.ctx, /*fail=*/false));
  EXPECT_EQ(Rows(h.keeper, h.ctx), 3u);
  EXPECT_EQ(h.events.Events().size(), 1u);
}

TEST(CacheContext, TheCallersLaterEventsComeFirst) {
  KeeperHarness h;
  auto branch = h.keeper.cacheContext(h.ctx);
  ASSERT_TRUE(ThreeWritesThen(h.keeper, branch->Ctx(), false));
  h.ctx.EventManager().Emit(chain::Event{"ostrel.storage.caller", {}});
  // Until written, the caller sees neither the branch's rows nor its events.
  EXPECT_EQ(Rows(h.keeper, h.ctx), 0u);
  ASSERT_EQ(h.events.Events().size(), 1u);
  branch->Write();
  ASSERT_EQ(h.events.Events().size(), 2u);
  // The branch's event was emitted first but joins the parent's list at Write(), so it lands
  // behind the event the caller emitted in between.
  EXPECT_EQ(h.events.Events()[0].type, "ostrel.storage.caller");
  EXPECT_EQ(h.events.Events()[1].type, "ostrel.storage.test");
}

// InBranch writes its inner branch into `outer`, which then leaves its scope without Write(); the
// harness context must therefore show no row and no event.
TEST(CacheContext, AnInnerBranchReachesNothingWhenTheOuterIsDropped) {
  KeeperHarness h;
  {
    auto outer = h.keeper.cacheContext(h.ctx);
    ASSERT_TRUE(InBranch(h.keeper, outer->Ctx(), false));
    // The inner write reached the outer branch only.
    EXPECT_EQ(Rows(h.keeper, outer->Ctx()), 3u);
  }
  EXPECT_EQ(Rows(h.keeper, h.ctx), 0u);
  EXPECT_TRUE(h.events.Events().empty());
}

}  // namespace
}  // namespace zelk::storage::keeper
