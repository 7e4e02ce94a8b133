/*
 * Exercises the import of an old block directory into the shard store's flat layout. The tests
 * write blocks named by CID below a temporary directory, run ImportLegacyBlocks, and look for the
 * bytes at the path the store derives from the hex digest of the same content. Failures come from
 * a missing directory, a token cancelled beforehand and a file system that breaks off a write.
 */
#include "cmd/zelk-miner/store/legacy_blocks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/os/tests/fault_file_system.h"
#include "platform/encoding/cid.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

using os::testing::FaultFileSystem;
using os::testing::FaultStep;
using testing::TempDir;

// The parent directories come first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed before the helper returns and the import sees the whole
// text.
void WriteLegacyText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string CidOf(const std::string& content) {
  return encoding::Cid::RawOf(core::AsBytes(content)).ToString();
}

// Takes the digest out of the same CID that CidOf prints, which ties a source file's name to the
// name of its target.
std::string DigestOf(const std::string& content) {
  auto cid = encoding::Cid::RawOf(core::AsBytes(content));
  return core::HexEncode(cid.hash().digest());
}

// The log lambda captures this, so a Fixture has to stay where it was built: a copy would still
// log into the first one's vector. The directories are declared before the store because the store
// is built from shards.path().
struct Fixture {
  TempDir shards, legacy;
  std::vector<std::string> logged;
  ShardStore store{shards.path(), os::LocalFileSystem(), [](std::string_view) {}};
  core::LogFn log = [this](std::string_view l) { logged.emplace_back(l); };
};

TEST(LegacyImport, CopiesBlocksToTheFlatLayoutAndCountsSkips) {
  Fixture f;
  const std::string blocks = f.legacy / "blocks";
  WriteLegacyText(blocks + "/" + CidOf("one") + ".block", "one");
  WriteLegacyText(blocks + "/" + CidOf("two") + ".block", "two");
  // These bytes differ from the "kept" already at the target, so the later read shows whether the
  // import overwrote it.
  WriteLegacyText(blocks + "/" + CidOf("old") + ".block", "new bytes");  // target exists
  WriteLegacyText(blocks + "/notacid.block", "x");                      // skipped
  WriteLegacyText(blocks + "/" + CidOf("readme") + ".txt", "readme");   // ignored
  std::filesystem::create_directories(blocks + "/sub.block");     // ignored
  WriteLegacyText(f.store.LegacyShardPath(DigestOf("old")), "kept");
  ASSERT_TRUE(ImportLegacyBlocks(http::CancelToken(), f.store, os::LocalFileSystem(),
                                 f.legacy.path(), f.log));
  EXPECT_EQ(*os::ReadFileLimited(f.store.LegacyShardPath(DigestOf("one")), 100), "one");
  EXPECT_EQ(*os::ReadFileLimited(f.store.LegacyShardPath(DigestOf("two")), 100), "two");
  EXPECT_EQ(*os::ReadFileLimited(f.store.LegacyShardPath(DigestOf("old")), 100), "kept");
  EXPECT_FALSE(std::filesystem::exists(f.store.LegacyShardPath(DigestOf("readme"))));
  // The two skips are the existing target and the name that is no CID. The .txt file and the
  // directory add nothing to either count.
  ASSERT_EQ(f.logged.size(), 1u);
  EXPECT_EQ(f.logged[0], "legacy import: 2 shards copied, 2 skipped (dir " + blocks + ")");
  // Served for any intent: no .meta file names one.
  EXPECT_EQ(*f.store.ReadShard("intent_x", DigestOf("one")), "one");
}

TEST(LegacyImport, AMissingBlocksDirectoryFails) {
  Fixture f;
  auto st = ImportLegacyBlocks(http::CancelToken(), f.store, os::LocalFileSystem(),
                               f.legacy.path(), f.log);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("read " + f.legacy / "blocks" + ": "));
}

TEST(LegacyImport, StopsWhenCancelled) {
  Fixture f;
  WriteLegacyText(f.legacy / "blocks" + "/" + CidOf("one") + ".block", "one");
  http::CancelToken cancel;
  // Cancelled before the call, so even the first block must not be copied.
  cancel.Cancel();
  auto st = ImportLegacyBlocks(cancel, f.store, os::LocalFileSystem(), f.legacy.path(), f.log);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(http::kCanceled));
  EXPECT_FALSE(std::filesystem::exists(f.store.LegacyShardPath(DigestOf("one"))));
}

// A write that fails half-way (a full disk, or a crash) leaves nothing at the target, so the
// next import copies the block instead of skipping a truncated shard as present.
TEST(LegacyImport, AFailedWriteLeavesNoPartialShardForTheNextImport) {
  Fixture f;
  const std::string content(10000, 'z');
  WriteLegacyText(f.legacy / "blocks" + "/" + CidOf(content) + ".block", content);
  FaultFileSystem full(FaultStep::kShortAppend, ENOSPC);
  auto st = ImportLegacyBlocks(http::CancelToken(), f.store, full, f.legacy.path(), f.log);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(os::ErrnoKind(ENOSPC)));
  const std::string target = f.store.LegacyShardPath(DigestOf(content));
  EXPECT_FALSE(std::filesystem::exists(target));
  // Same store and source, now with a working file system. A leftover target would be skipped here
  // and the final comparison would fail.
  ASSERT_TRUE(ImportLegacyBlocks(http::CancelToken(), f.store, os::LocalFileSystem(),
                                 f.legacy.path(), f.log));
  EXPECT_EQ(*os::ReadFileLimited(target, 1 << 20), content);
}

}  // namespace
}  // namespace zelk::miner
