// A writer killed at a random point never leaves a part of a shard where a reader looks: the
// shard is one whole version (the last one renamed into place), and whatever temporary file
// the kill left behind (beside the shard, or a file begun in the store's own directory before
// the shard's name was known) is never read as the shard and goes with the start-up clean-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "cmd/zelk-miner/store/partial_files.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "cmd/zelk-miner/store/tests/temp_dir.h"

namespace zelk::miner {
namespace {

constexpr const char* kCrashIntent = "intent_crash";
constexpr const char* kCrashHash = "0xc0ffee";

// Version v: (v % 7 + 1) * 64 KiB of the byte 'a' + v % 26.
std::string Version(int v) { return std::string((v % 7 + 1) * 65536, static_cast<char>('a' + v % 26)); }

bool IsWholeVersion(const std::string& s) {
  if (s.empty()) return false;
  const int letter = s[0] - 'a';
  for (int v = letter; v < 26 * 7; v += 26) {
    if (s == Version(v)) return true;
  }
  return false;
}

TEST(ShardStoreCrash, KilledWriterLeavesOldOrNewNeverHalf) {
  testing::TempDir dir;
  std::mt19937 rng(12345);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int first_written[2];
    ASSERT_EQ(::pipe(first_written), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ShardStore store(dir.path(), os::LocalFileSystem(), [](std::string_view) {});
      for (int v = round * 1000;; ++v) {
        const std::string bytes = Version(v);
        // Every other version is begun before its name is known, half of it written early.
        std::optional<os::AtomicFile> begun;
        if (v % 2 == 1) {
          auto file = store.BeginShardFile();
          if (!file || !file->Append(core::AsBytes(bytes).first(bytes.size() / 2))) ::_exit(4);
          begun.emplace(std::move(*file));
        }
        if (!store.PutShard(kCrashIntent, kCrashHash, core::AsBytes(bytes),
                            begun ? &*begun : nullptr)) {
          ::_exit(3);
        }
        if (v == round * 1000) (void)!::write(first_written[1], "w", 1);
      }
    }
    ::close(first_written[1]);
    // The kill lands at a random point after one whole write, so that from then on a reader
    // must always find a whole version.
    char c;
    ASSERT_EQ(::read(first_written[0], &c, 1), 1);
    ::close(first_written[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself: " << status;

    ShardStore store(dir.path(), os::LocalFileSystem(), [](std::string_view) {});
    auto got = store.ReadShard(kCrashIntent, kCrashHash);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(IsWholeVersion(*got)) << "a shard of " << got->size() << " bytes is no version";
    ASSERT_TRUE(CleanupPartialShards(dir.path()).has_value());
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!e.is_directory()) {
        EXPECT_EQ(e.path().filename().string(), "c0ffee.bin");
      }
    }
  }
}

}  // namespace
}  // namespace zelk::miner
