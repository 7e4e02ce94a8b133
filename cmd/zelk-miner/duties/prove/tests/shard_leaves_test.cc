// Leaf hashes read from a shard file piece by piece, on several readers, against the storage
// rules' leaf hashes of the same bytes in memory.
#include "cmd/zelk-miner/duties/prove/shard_leaves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {
namespace {

class ShardLeavesTest : public ::testing::Test {
 protected:
  ShardLeavesTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("shard-leaves-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~ShardLeavesTest() override { std::filesystem::remove_all(dir_); }

  os::File Write(const std::string& bytes) {
    const std::string path = (dir_ / ("f" + std::to_string(++files_))).string();
    auto f = os::File::Open(path, os::File::Mode::kReadWriteCreate);
    EXPECT_TRUE(f.has_value());
    EXPECT_TRUE(f->WriteAt(core::AsBytes(bytes), 0).has_value());
    return std::move(*f);
  }

  std::filesystem::path dir_;
  int files_ = 0;
};

TEST_F(ShardLeavesTest, LeavesAndPathsEqualTheRulesOverTheWholeContent) {
  const uint64_t piece = kShardLeafPiece;
  struct Case {
    uint64_t size;
    uint32_t leaf_size;
  } cases[] = {
      {0, 4096},
      {1, 4096},  // one leaf
      {2500, 1024},
      {5 * 4096 + 1, 4096},  // one short piece: its subtree is the whole tree
      {piece, 4096},         // one whole piece
      {piece + 1, 4096},     // a last piece of one short leaf
      {3 * piece + 4095, 4096},
      {9 * piece + 4097, 4096},                           // a last piece of two leaves, one short
      {5 * piece + 17, 3000},                             // pieces of 64 leaves, not 256 KiB
      {3 * piece + 5, static_cast<uint32_t>(piece / 2)},  // pieces of two leaves
      {2 * piece + 5, static_cast<uint32_t>(piece)},      // pieces of one leaf
      {3 * piece + 5, 1 << 20},                           // leaves larger than a piece
      {3 * piece - 1, (1 << 20) - 1},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::ShardBytes(c.size, static_cast<uint8_t>(c.size));
    const os::File f = Write(bytes);
    const auto leaves = storage::LeafHashes(core::AsBytes(bytes), c.leaf_size);
    ASSERT_TRUE(leaves.has_value());
    const int64_t n = static_cast<int64_t>(leaves->size());
    // The ends, both sides of piece edges, the middle, and one leaf asked for twice.
    std::vector<int64_t> indices = {n - 1, 0, n / 2, n - 1};
    const int64_t per_piece = static_cast<int64_t>(piece / 4096);
    for (int64_t edge : {per_piece - 1, per_piece, 2 * per_piece - 1, 2 * per_piece}) {
      if (edge < n) indices.push_back(edge);
    }
    const auto paths = storage::BuildMerklePaths(*leaves, indices);
    ASSERT_TRUE(paths.has_value());
    for (unsigned readers : {0u, 1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.leaf_size) + ", " +
                   std::to_string(readers) + " readers");
      auto got = HashShardLeaves(f, c.size, c.leaf_size, readers);
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *leaves);
      auto tree = HashShardTree(f, c.size, c.leaf_size, readers, indices);
      ASSERT_TRUE(tree.has_value()) << tree.error().Text();
      EXPECT_EQ(tree->leaves, *leaves);
      EXPECT_EQ(tree->paths, *paths);
    }
  }
}

TEST_F(ShardLeavesTest, APathOfALeafPastTheEndIsAnError) {
  const uint64_t piece = kShardLeafPiece;
  const os::File f = Write(testing::ShardBytes(2 * piece, 1));
  const int64_t leaves = static_cast<int64_t>(2 * piece / 4096);
  const int64_t past[] = {0, leaves};
  auto out = HashShardTree(f, 2 * piece, 4096, 2, past);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "leaf index " + std::to_string(leaves) + " out of range [0," +
                                    std::to_string(leaves) + ")");
}

// Helpers that stop inside the pieces they took until the test lets them go.
std::atomic<bool> helpers_held{false};
std::atomic<int> pieces_held{0};
void HoldHelper() {
  pieces_held.fetch_add(1);
  while (helpers_held.load()) std::this_thread::yield();
}

TEST_F(ShardLeavesTest, HelpersHeldUpInsideTheirPiecesDoNotHoldUpTheAnswer) {
  const std::string bytes = testing::ShardBytes(9 * kShardLeafPiece + 123, 5);
  const os::File f = Write(bytes);
  const auto want = storage::LeafHashes(core::AsBytes(bytes), 4096);
  ASSERT_TRUE(want.has_value());
  helpers_held = true;
  internal::SetHelperPieceHook(&HoldHelper);
  // Helpers that never take a piece, or take one and stop, alike: the caller does the rest.
  // Answers until a helper has been held inside a piece, and two more with it held.
  int rounds_after = 0;
  for (int round = 0; round < 500 && rounds_after < 2; ++round) {
    if (pieces_held.load() > 0) ++rounds_after;
    auto got = HashShardLeaves(f, bytes.size(), 4096, 4);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, *want);
  }
  EXPECT_GT(pieces_held.load(), 0);
  internal::SetHelperPieceHook(nullptr);
  helpers_held = false;
  // A held helper, let go after the answer, drops its piece and reads through its own handle.
  auto again = HashShardLeaves(f, bytes.size(), 4096, 4);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *want);
}

// Helpers that stop inside the pieces they took until seven of them are held at once (or the
// test gives up).
std::atomic<int> helpers_inside{0};
std::atomic<bool> stop_holding{false};
void HoldUntilSevenAreInside() {
  helpers_inside.fetch_add(1);
  while (helpers_inside.load() < 7 && !stop_holding.load()) std::this_thread::yield();
}

TEST_F(ShardLeavesTest, EightReadersAreTheCallerAndSevenHelpersSideBySide) {
  const std::string bytes = testing::ShardBytes(64 * kShardLeafPiece, 9);
  const os::File f = Write(bytes);
  const auto want = storage::LeafHashes(core::AsBytes(bytes), 4096);
  ASSERT_TRUE(want.has_value());
  internal::SetHelperPieceHook(&HoldUntilSevenAreInside);
  // A helper held in one answer's piece stays held through the next answers, which the others
  // join, until seven are inside pieces together.
  for (int round = 0; round < 200 && helpers_inside.load() < 7; ++round) {
    auto got = HashShardLeaves(f, bytes.size(), 4096, 8);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, *want);
  }
  EXPECT_GE(helpers_inside.load(), 7);
  stop_holding = true;
  internal::SetHelperPieceHook(nullptr);
}

// The same with as many readers as a scan takes: the caller and fifteen helpers, where the
// processors are there to run them.
std::atomic<int> most_inside{0};
std::atomic<bool> stop_holding_most{false};
void HoldUntilFifteenAreInside() {
  most_inside.fetch_add(1);
  while (most_inside.load() < 15 && !stop_holding_most.load()) std::this_thread::yield();
}

TEST_F(ShardLeavesTest, SixteenReadersAreTheCallerAndFifteenHelpersSideBySide) {
  const std::string bytes = testing::ShardBytes(64 * kShardLeafPiece, 10);
  const os::File f = Write(bytes);
  const auto want = storage::LeafHashes(core::AsBytes(bytes), 4096);
  ASSERT_TRUE(want.has_value());
  internal::SetHelperPieceHook(&HoldUntilFifteenAreInside);
  for (int round = 0; round < 400 && most_inside.load() < 15; ++round) {
    auto got = HashShardLeaves(f, bytes.size(), 4096, kMaxShardReaders);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, *want);
  }
  EXPECT_GE(most_inside.load(), 15);
  stop_holding_most = true;
  internal::SetHelperPieceHook(nullptr);
}

TEST_F(ShardLeavesTest, AFileShorterThanItsSizeIsAnError) {
  const os::File f = Write(testing::ShardBytes(3 * kShardLeafPiece + 10, 1));
  for (unsigned readers : {1u, 4u}) {
    SCOPED_TRACE(readers);
    auto got = HashShardLeaves(f, 5 * kShardLeafPiece, 4096, readers);
    ASSERT_FALSE(got.has_value());
    // The earliest piece that came up short names the end.
    EXPECT_EQ(got.error().Text(), "shard file ends at " + std::to_string(3 * kShardLeafPiece + 10) +
                                      " bytes, before " + std::to_string(5 * kShardLeafPiece));
  }
}

TEST_F(ShardLeavesTest, ReadErrorsAndALeafSizeOfZero) {
  const os::File closed;
  auto unread = HashShardLeaves(closed, 100, 4096, 2);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().Text().rfind("read ", 0), 0u) << unread.error().Text();
  const os::File f = Write("abc");
  auto zero = HashShardLeaves(f, 3, 0, 1);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Text(), "leaf size must be positive");
}

}  // namespace
}  // namespace zelk::miner
