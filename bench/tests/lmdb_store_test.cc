// The LMDB store: the store suite over it, alone and under a branch, and what is its own: walks
// that outlive the transactions the store commits every few thousand writes, long keys, and the
// file's removal.
#include "bench/lmdb_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/chain/store/tests/kv_store_suite.h"

namespace zelk::chain::testing {
namespace {

std::unique_ptr<KVStore> Lmdb() {
  auto store = bench::LmdbStore::Open(::testing::TempDir(), uint64_t{1} << 30);
  EXPECT_TRUE(store) << store.error().Text();
  return store ? std::move(*store) : nullptr;
}

INSTANTIATE_TEST_SUITE_P(Lmdb, KVStoreSuite,
                         ::testing::Values(StoreCase{"lmdb", 0, Lmdb},
                                           StoreCase{"lmdb_under_a_branch", 1, Lmdb}),
                         StoreCaseName);

core::Bytes Numbered(uint32_t i) {
  return core::Bytes{0x81, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
}

TEST(LmdbStoreTest, AWalkGoesOnAcrossTheTransactionsItsWritesCommit) {
  auto store = bench::LmdbStore::Open(::testing::TempDir(), uint64_t{1} << 30);
  ASSERT_TRUE(store) << store.error().Text();
  bench::LmdbStore& s = **store;
  constexpr uint32_t kRows = 30'000;  // more than one transaction's writes
  for (uint32_t i = 0; i < kRows; i += 2) ASSERT_TRUE(s.Set(Numbered(i), B("even")));
  // A walk that writes a row ahead of itself and deletes the one it stands on at every step,
  // through several commits, meets every row once, the ones it wrote included: upwards each
  // even row makes the odd one above it, downwards each odd row the even one below it.
  for (Direction dir : {Direction::kAscending, Direction::kDescending}) {
    SCOPED_TRACE(dir == Direction::kAscending ? "ascending" : "descending");
    const bool up = dir == Direction::kAscending;
    auto it = s.Iterate({}, dir);
    ASSERT_TRUE(it);
    uint64_t met = 0, written = 0;
    core::Bytes last;
    for (; (*it)->Valid(); (*it)->Next()) {
      const core::Bytes key((*it)->Key().begin(), (*it)->Key().end());
      if (!last.empty()) {
        ASSERT_EQ(CompareKeys(last, key) < 0, up) << met;
      }
      last = key;
      ++met;
      const uint32_t i = (uint32_t{key[1]} << 24) | (uint32_t{key[2]} << 16) |
                         (uint32_t{key[3]} << 8) | key[4];
      if (i % 2 == (up ? 0u : 1u)) {
        ASSERT_TRUE(s.Set(Numbered(up ? i + 1 : i - 1), B("made by the walk")));
        ASSERT_TRUE(s.Delete(key));
      } else {
        ++written;
      }
    }
    ASSERT_TRUE((*it)->Close());
    EXPECT_EQ(met, kRows);
    EXPECT_EQ(written, kRows / 2);
  }
  EXPECT_EQ(s.Rows(), kRows / 2);
  EXPECT_GT(s.FileBytes(), 0u);
}

TEST(LmdbStoreTest, KeysBeyondLmdbsLimitAreRefusedAndChangeNothing) {
  auto store = bench::LmdbStore::Open(::testing::TempDir(), uint64_t{1} << 26);
  ASSERT_TRUE(store);
  const core::Bytes longest(511, 0x42), longer(512, 0x42);
  ASSERT_TRUE((*store)->Set(longest, B("fits")));
  const core::Status refused = (*store)->Set(longer, B("too long"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "lmdb store: a key of 512 bytes is longer than 511");
  EXPECT_FALSE((*store)->Get(longer));
  EXPECT_EQ(*(*store)->Get(longest), B("fits"));
  EXPECT_EQ((*store)->Rows(), 1u);
}

TEST(LmdbStoreTest, ASavedStoreOpensAgainAsACopyThatLeavesTheSavedFileAsItWas) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("lmdb-saved-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string saved = (folder / "saved.mdb").string();
  {
    auto store = bench::LmdbStore::Open(folder.string(), uint64_t{1} << 26);
    ASSERT_TRUE(store);
    for (uint32_t i = 0; i < 30'000; ++i) ASSERT_TRUE((*store)->Set(Numbered(i), B("kept")));
    ASSERT_TRUE((*store)->SaveTo(saved));
    // The store goes on after its save; what it writes then is not in the saved file.
    ASSERT_TRUE((*store)->Set(Numbered(30'000), B("after")));
    EXPECT_EQ((*store)->Rows(), 30'001u);
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto copy = bench::LmdbStore::OpenCopy(saved, folder.string(), uint64_t{1} << 26);
    ASSERT_TRUE(copy) << copy.error().Text();
    EXPECT_EQ((*copy)->Rows(), 30'000u);
    EXPECT_EQ(*(*copy)->Get(Numbered(29'999)), B("kept"));
    EXPECT_FALSE((*(*copy)->Get(Numbered(30'000))).has_value());
    ASSERT_TRUE((*copy)->Delete(Numbered(0)));
    ASSERT_TRUE((*copy)->Set(Numbered(40'000), B("in the copy")));
  }
  auto missing = bench::LmdbStore::OpenCopy((folder / "none.mdb").string(), folder.string(),
                                            uint64_t{1} << 26);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("cannot copy"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(LmdbStoreTest, ItCountsItsPointReadsAndItsWalksSeeksAndSteps) {
  auto store = bench::LmdbStore::Open(::testing::TempDir(), uint64_t{1} << 26);
  ASSERT_TRUE(store);
  bench::LmdbStore& s = **store;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(s.Set(Numbered(i), B("v")));
  const auto counted = [&] {
    const bench::LmdbStore::Accesses a = s.Counted();
    return std::vector<uint64_t>{a.reads, a.seeks, a.steps};
  };
  EXPECT_EQ(counted(), (std::vector<uint64_t>{0, 0, 0}));
  ASSERT_TRUE(s.Get(Numbered(1)));
  ASSERT_TRUE(s.Get(Numbered(7)));
  ASSERT_TRUE(s.Has(Numbered(2)));
  EXPECT_EQ(counted(), (std::vector<uint64_t>{3, 0, 0}));
  {
    // Three rows: a seek to the first, a step to each of the others and one past the last.
    auto it = s.Iterate({}, Direction::kAscending);
    ASSERT_TRUE(it);
    for (; (*it)->Valid(); (*it)->Next()) {
    }
    EXPECT_EQ(counted(), (std::vector<uint64_t>{3, 1, 3}));
  }
  {
    // A write under a walk makes its next move a seek.
    auto it = s.Iterate({}, Direction::kAscending);
    ASSERT_TRUE(it);
    ASSERT_TRUE(s.Set(Numbered(9), B("v")));
    (*it)->Next();
    (*it)->Next();
    EXPECT_EQ(counted(), (std::vector<uint64_t>{3, 3, 4}));
  }
  EXPECT_GE(s.Shape().depth, 1u);
  EXPECT_GE(s.Shape().leaf_pages, 1u);
  EXPECT_EQ(s.Shape().page_bytes, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

TEST(LmdbStoreTest, TheFileLeavesNoNameBehind) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("lmdb-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    auto store = bench::LmdbStore::Open(folder.string(), uint64_t{1} << 26);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Set(B("k"), B("v")));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove(folder);
  EXPECT_FALSE(bench::LmdbStore::Open((folder / "missing").string(), uint64_t{1} << 26));
}

}  // namespace
}  // namespace zelk::chain::testing
