// A chain state saved into a directory and mounted again: a steady network resumed from it goes
// on block for block as the one that saved it, the saved files stay as they were, and a stamp
// that differs from the run's is refused.
#include "bench/saved_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/zelk_app.h"
#include "bench/steady_network.h"
#include "platform/core/sha256.h"
#include "platform/core/hex.h"

namespace zelk::bench {
namespace {

std::string FreshDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "/" + name;
  std::filesystem::remove_all(dir);
  return dir;
}

SteadyNetworkOptions Small() {
  SteadyNetworkOptions o;
  o.miners = 12;
  o.deals = 60;
  o.owners = 3;
  o.deals_per_block = 25;
  return o;
}

// What a network's state comes to: the storage store's rows by kind, the chain's place, the
// proofs, and the last block's events.
struct Seen {
  StoreSize store;
  int64_t height = 0, time = 0;
  uint64_t epoch = 0, proofs = 0, refused = 0;
  size_t deals = 0;
  std::vector<chain::Event> begin, end;
  // Every module store's rows, digested, by store key.
  std::map<std::string, std::string> stores;
};

std::map<std::string, std::string> StoreDigests(SteadyNetwork& net) {
  std::map<std::string, std::string> out;
  auto keys = net.App().App().StoreKeys();
  EXPECT_TRUE(keys.has_value());
  if (!keys) return out;
  chain::Context ctx = net.Committed();
  for (const chain::StoreKey& key : *keys) {
    core::Bytes rows;
    auto it = ctx.MultiStore().Store(key).Iterate({}, chain::Direction::kAscending);
    EXPECT_TRUE(it.has_value());
    if (!it) continue;
    uint64_t n = 0;
    for (; (*it)->Valid(); (*it)->Next(), ++n) {
      for (core::ByteView part : {(*it)->Key(), (*it)->Value()}) {
        const uint32_t size = static_cast<uint32_t>(part.size());
        rows.insert(rows.end(), reinterpret_cast<const uint8_t*>(&size),
                    reinterpret_cast<const uint8_t*>(&size) + sizeof size);
        rows.insert(rows.end(), part.begin(), part.end());
      }
    }
    out[key.Name()] = std::to_string(n) + " rows " + core::HexEncode(core::Sha256(rows));
  }
  return out;
}

Seen Look(SteadyNetwork& net) {
  Seen s;
  auto store = net.StorageStore();
  EXPECT_TRUE(store.has_value()) << store.error().Text();
  if (store) s.store = *store;
  s.height = net.Height();
  s.time = net.Time();
  s.epoch = net.Epoch();
  s.proofs = net.ProofsSent();
  s.refused = net.ProofsRefused();
  s.deals = net.Deals().size();
  s.begin = net.LastBlock().begin_block_events;
  s.end = net.LastBlock().end_block_events;
  s.stores = StoreDigests(net);
  return s;
}

void ExpectSame(const Seen& a, const Seen& b) {
  EXPECT_EQ(a.store.rows, b.store.rows);
  EXPECT_EQ(a.store.bytes, b.store.bytes);
  for (const auto& [kind, k] : a.store.kinds) {
    auto it = b.store.kinds.find(kind);
    ASSERT_NE(it, b.store.kinds.end()) << kind;
    EXPECT_EQ(k.rows, it->second.rows) << kind;
    EXPECT_EQ(k.bytes, it->second.bytes) << kind;
  }
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.epoch, b.epoch);
  EXPECT_EQ(a.proofs, b.proofs);
  EXPECT_EQ(a.refused, b.refused);
  EXPECT_EQ(a.deals, b.deals);
  EXPECT_EQ(a.begin, b.begin);
  EXPECT_EQ(a.end, b.end);
  EXPECT_GT(a.stores.size(), 1u);
  EXPECT_EQ(a.stores, b.stores);
}

constexpr int kBlocksOn = 45;  // past an epoch's end (30 blocks) and its challenges' deadlines

TEST(SavedStateTest, ANetworkResumedFromItsSavedStateGoesOnAsTheOneThatSavedIt) {
  const std::string dir = FreshDir("saved-network");
  const std::string stamp = StampText({{"sources", "abc"}, {"size", "12x60"}});
  auto none = HoldsSavedState(dir, stamp);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(*none);

  StateStores built_stores("storagev2", ::testing::TempDir(), uint64_t{1} << 30);
  SteadyNetworkOptions o = Small();
  o.stores = built_stores.Maker();
  auto built = SteadyNetwork::Start(o);
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  SteadyNetwork& original = **built;
  ASSERT_NE(built_stores.File(), nullptr);
  const Seen at_save = Look(original);
  ASSERT_TRUE(built_stores.Save(dir, stamp, [&](const std::string& d) {
    return original.Save(d + "/network");
  }).has_value());
  auto held = HoldsSavedState(dir, stamp);
  ASSERT_TRUE(held.has_value()) << held.error().Text();
  EXPECT_TRUE(*held);

  // The network that saved goes on; so does one resumed from the directory.
  const std::string deal_owner = original.OwnerOf(59);
  for (int i = 0; i < kBlocksOn; ++i) ASSERT_TRUE(original.Step().has_value());
  ASSERT_GT(original.ProofsSent(), at_save.proofs);
  EXPECT_EQ(original.ProofsRefused(), 0u);
  const Seen went_on = Look(original);

  {
    StateStores stores("storagev2", ::testing::TempDir(), uint64_t{1} << 30);
    SteadyNetworkOptions r = Small();
    r.stores = stores.Maker(dir);
    auto resumed = SteadyNetwork::Resume(r, dir + "/network");
    ASSERT_TRUE(resumed.has_value()) << resumed.error().Text();
    EXPECT_EQ((*resumed)->Deals(), original.Deals());
    EXPECT_EQ((*resumed)->OwnerOf(59), deal_owner);
    EXPECT_EQ((*resumed)->MinerIds(), original.MinerIds());
    for (int i = 0; i < kBlocksOn; ++i) ASSERT_TRUE((*resumed)->Step().has_value());
    ExpectSame(went_on, Look(**resumed));
  }
  // The resumed run wrote into a copy: the saved state is still the one saved.
  StateStores stores("storagev2", ::testing::TempDir(), uint64_t{1} << 30);
  SteadyNetworkOptions r = Small();
  r.stores = stores.Maker(dir);
  auto again = SteadyNetwork::Resume(r, dir + "/network");
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  Seen now = Look(**again);
  now.begin = at_save.begin;  // no block has run on it yet
  now.end = at_save.end;
  ExpectSame(at_save, now);
}

TEST(SavedStateTest, AStampThatDiffersFromTheRunsIsRefused) {
  const std::string dir = FreshDir("saved-stamps");
  std::filesystem::create_directories(dir);
  const std::string saved = StampText({{"sources", "abc"}, {"size", "12x60"}});
  {
    std::ofstream out(dir + "/stamp");
    out << saved;
  }
  struct Case {
    const char* name;
    std::string wanted;
    const char* refusal;  // empty: the saved state is taken
  };
  const Case cases[] = {
      {"the same", saved, ""},
      {"other sources", StampText({{"sources", "abd"}, {"size", "12x60"}}),
       "its sources is abc, this run's abd"},
      {"another size", StampText({{"sources", "abc"}, {"size", "12x61"}}),
       "its size is 12x60, this run's 12x61"},
      {"a fact more", StampText({{"sources", "abc"}, {"size", "12x60"}, {"owners", "3"}}),
       "its owners is missing"},
      {"a fact fewer", StampText({{"sources", "abc"}}), "has facts this run does not make"},
      {"sources unknown", StampText({{"sources", "unknown"}, {"size", "12x60"}}),
       "its sources is abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = HoldsSavedState(dir, c.wanted);
    if (std::string(c.refusal).empty()) {
      ASSERT_TRUE(held.has_value()) << held.error().Text();
      EXPECT_TRUE(*held);
    } else {
      ASSERT_FALSE(held.has_value());
      EXPECT_NE(held.error().Text().find(c.refusal), std::string::npos) << held.error().Text();
    }
  }
  // A state stamped with an unknown revision is never taken, not even by a run of that stamp.
  const std::string unknown = StampText({{"sources", "unknown"}});
  {
    std::ofstream out(dir + "/stamp");
    out << unknown;
  }
  auto held = HoldsSavedState(dir, unknown);
  ASSERT_FALSE(held.has_value());
  EXPECT_NE(held.error().Text().find("does not know its sources' revision"), std::string::npos);
}

}  // namespace
}  // namespace zelk::bench
