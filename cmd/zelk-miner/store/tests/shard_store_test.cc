#include "cmd/zelk-miner/store/shard_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/store/shard_check.h"
#include "cmd/zelk-miner/store/shard_sample.h"
#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"
#include "platform/os/tests/fault_file_system.h"

namespace zelk::miner {
namespace {

using testing::TempDir;

constexpr const char* kIntent = "intent_one";
constexpr const char* kOther = "intent_two";
constexpr const char* kHash = "0xABCDEF01";
constexpr const char* kKey = "abcdef01";

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every file under `dir`, by its path below it.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The local file system, writing down each step it takes ("create", "sync", "close",
// "rename", "syncdir" with the file names below `root`, "append" with the byte count,
// "write_at" with the file name, offset and byte count), and
// failing the rename of a file begun in the store's own directory with EXDEV when asked (as a
// volume mounted at an intent's directory would).
class StepLog final : public os::FileSystem {
 public:
  explicit StepLog(std::string root, bool refuse_begun_rename = false)
      : root_(std::move(root)), refuse_begun_rename_(refuse_begun_rename) {}

  core::Result<std::unique_ptr<os::WritableFile>> CreateNew(const std::string& path,
                                                            uint32_t perm) override {
    ASSIGN_OR_RETURN(auto inner, os::LocalFileSystem().CreateNew(path, perm));
    steps.push_back("create " + Name(path));
    return std::unique_ptr<os::WritableFile>(
        std::make_unique<File>(*this, Name(path), std::move(inner)));
  }
  core::Status WriteAt(const std::string& path, uint32_t perm, core::ByteView data,
                       uint64_t offset) override {
    steps.push_back("write_at " + Name(path) + " " + std::to_string(offset) + " " +
                    std::to_string(data.size()));
    return os::LocalFileSystem().WriteAt(path, perm, data, offset);
  }
  core::Status Rename(const std::string& from, const std::string& to) override {
    steps.push_back("rename " + Name(from) + " " + Name(to));
    if (refuse_begun_rename_ && Name(from).starts_with("upload.")) {
      return core::Fail(os::ErrnoError("rename " + from + " " + to, EXDEV));
    }
    return os::LocalFileSystem().Rename(from, to);
  }
  core::Status Remove(const std::string& path) override {
    steps.push_back("remove " + Name(path));
    return os::LocalFileSystem().Remove(path);
  }
  core::Status SyncDir(const std::string& dir) override {
    steps.push_back("syncdir " + Name(dir));
    return os::LocalFileSystem().SyncDir(dir);
  }

  std::vector<std::string> steps;

 private:
  class File final : public os::WritableFile {
   public:
    File(StepLog& fs, std::string name, std::unique_ptr<os::WritableFile> inner)
        : fs_(fs), name_(std::move(name)), inner_(std::move(inner)) {}
    core::Status Append(core::ByteView data) override {
      fs_.steps.push_back("append " + std::to_string(data.size()));
      return inner_->Append(data);
    }
    core::Status Sync() override {
      fs_.steps.push_back("sync " + name_);
      return inner_->Sync();
    }
    void StartWriteBack() override { inner_->StartWriteBack(); }
    core::Status Close() override {
      fs_.steps.push_back("close " + name_);
      return inner_->Close();
    }

   private:
    StepLog& fs_;
    std::string name_;
    std::unique_ptr<os::WritableFile> inner_;
  };

  // The path below the root, with a temporary name's random digits as "X".
  std::string Name(const std::string& path) const {
    std::string name = std::filesystem::relative(path, root_).string();
    if (name.ends_with(".tmp") && name.size() > 21) name.replace(name.size() - 20, 16, "X");
    return name;
  }

  std::string root_;
  bool refuse_begun_rename_;
};

class ShardStoreTest : public ::testing::Test {
 protected:
  ShardStoreTest() : store_(dir_.path(), os::LocalFileSystem(), [](std::string_view) {}) {}
  TempDir dir_;
  ShardStore store_;
};

TEST_F(ShardStoreTest, Paths) {
  const std::string d = dir_.path();
  EXPECT_EQ(store_.ShardDirFor(kIntent), d + "/intent_one");
  EXPECT_EQ(store_.ShardPath(kIntent, kHash), d + "/intent_one/abcdef01.bin");
  EXPECT_EQ(store_.PartialPath(kIntent, kHash), d + "/intent_one/abcdef01.bin.part");
  EXPECT_EQ(store_.PartialOwnerPath(kIntent, kHash),
            d + "/intent_one/abcdef01.bin.part.part.owner");
  EXPECT_EQ(store_.LegacyShardPath(kHash), d + "/abcdef01.bin");
  for (auto [intent, hash] : {std::pair{"Bad", kHash}, std::pair{kIntent, "0Xab"},
                              std::pair{"../x", kHash}, std::pair{kIntent, "zz"}}) {
    SCOPED_TRACE(std::string(intent) + " " + hash);
    EXPECT_EQ(store_.ShardPath(intent, hash), "");
    EXPECT_EQ(store_.PartialPath(intent, hash), "");
    EXPECT_EQ(store_.PartialOwnerPath(intent, hash), "");
  }
  EXPECT_EQ(store_.ShardDirFor("a/b"), "");
  EXPECT_EQ(store_.LegacyShardPath("xyz"), "");
}

TEST_F(ShardStoreTest, PutThenReadOpenAndStat) {
  ASSERT_TRUE(store_.PutShard(kIntent, kHash, core::AsBytes("shard bytes")));
  EXPECT_EQ(*store_.ReadShard(kIntent, "abcdef01"), "shard bytes");
  auto opened = store_.Open(kIntent, kHash);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 11u);
  EXPECT_FALSE(opened->location.legacy);
  EXPECT_EQ(*opened->file.ReadAt(6, 100), "bytes");
  auto stat = store_.StatShard(kIntent, kHash);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->first.path, store_.ShardPath(kIntent, kHash));
  EXPECT_EQ(stat->second, 11u);
  EXPECT_EQ(std::filesystem::status(store_.ShardDirFor(kIntent)).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Another intent has no such shard.
  auto other = store_.ReadShard(kOther, kHash);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(kNoSuchShard));
  EXPECT_EQ(other.error().Text(), "no such shard \"0xABCDEF01\" for intent \"intent_two\"");
}

// One intent named in its different forms: the bare digits a gateway's challenge list gives,
// the "intent_" form of the chain's views and of the uploads that copy them, and "0x".
const std::string kHex = std::string(62, 'e') + "42";
const std::string kChainForm = "intent_" + kHex;
const std::vector<std::string> kIntentForms = {kHex, kChainForm, "0x" + kHex, "intent_0x" + kHex};

TEST_F(ShardStoreTest, AShardStoredUnderOneFormOfTheIntentIsFoundUnderEveryOther) {
  for (const std::string& stored : kIntentForms) {
    SCOPED_TRACE("stored as " + stored);
    ASSERT_TRUE(store_.PutShard(stored, kHash, core::AsBytes("bytes of " + stored)));
    EXPECT_EQ(store_.ShardPath(stored, kHash), dir_.path() + "/" + kChainForm + "/abcdef01.bin");
    for (const std::string& asked : kIntentForms) {
      SCOPED_TRACE("asked as " + asked);
      EXPECT_EQ(*store_.ReadShard(asked, kHash), "bytes of " + stored);
      EXPECT_EQ(store_.StoredShardPath(asked, kHash), store_.ShardPath(kChainForm, kHash));
      auto stat = store_.StatShard(asked, kHash);
      ASSERT_TRUE(stat.has_value());
      EXPECT_FALSE(stat->first.legacy);
    }
  }
  // Every write went to the one canonical directory.
  size_t dirs = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++dirs;
  EXPECT_EQ(dirs, 1u);
}

TEST_F(ShardStoreTest, ShardsAnOlderStoreKeptUnderAnotherFormStayFound) {
  // An older store wrote each upload's directory as the upload named the intent.
  for (const std::string& old : {kHex, "0x" + kHex, "intent_0x" + kHex}) {
    SCOPED_TRACE(old);
    std::filesystem::remove_all(dir_.path() + "/" + kChainForm);
    std::filesystem::create_directories(dir_.path() + "/" + old);
    const std::string file = dir_.path() + "/" + old + "/" + kKey + ".bin";
    WriteText(file, "old bytes");
    for (const std::string& asked : kIntentForms) {
      SCOPED_TRACE("asked as " + asked);
      EXPECT_EQ(*store_.ReadShard(asked, kHash), "old bytes");
      EXPECT_EQ(store_.StoredShardPath(asked, kHash), file);
      EXPECT_EQ(store_.Open(asked, kHash)->location.path, file);
    }
    const std::vector<std::string> paths = store_.ShardPaths(kHex, kHash);
    EXPECT_NE(std::find(paths.begin(), paths.end(), file), paths.end());
    EXPECT_EQ(paths.front(), store_.ShardPath(kHex, kHash));
    std::filesystem::remove_all(dir_.path() + "/" + old);
  }
  // Nothing stored: the canonical path is where the shard would go.
  EXPECT_EQ(store_.StoredShardPath(kHex, kHash), store_.ShardPath(kChainForm, kHash));
  EXPECT_TRUE(store_.ReadShard(kHex, kHash).error().Is(kNoSuchShard));
}

TEST_F(ShardStoreTest, AFlatLegacyShardFollowsItsMetaFileInAnyFormOfTheIntent) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  WriteText(dir_ / (std::string(kKey) + ".meta"), R"({"intent_id":")" + kHex + R"("})");
  EXPECT_TRUE(store_.LegacyShardBelongsTo(kHash, kChainForm));
  EXPECT_EQ(*store_.ReadShard(kChainForm, kHash), "legacy");
  EXPECT_FALSE(store_.LegacyShardBelongsTo(kHash, "intent_" + std::string(64, 'f')));
}

TEST_F(ShardStoreTest, PutRefusesInvalidKeys) {
  auto st = store_.PutShard("Intent/x", kHash, core::AsBytes("x"));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kShardRefused));
  EXPECT_EQ(st.error().Text(), "refusing to store shard \"0xABCDEF01\" for intent \"Intent/x\"");
  EXPECT_FALSE(store_.PutShard(kIntent, "0x", core::AsBytes("x")).has_value());
}

TEST_F(ShardStoreTest, LegacyFallbackFollowsTheMetaFile) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  struct Case {
    const char* name;
    const char* meta;  // null: no .meta file
    const char* intent;
    bool served;
  };
  const Case cases[] = {
      {"no meta, any intent", nullptr, kOther, true},
      {"no meta, invalid intent id", nullptr, "Not/Valid", true},
      {"no meta, no intent", nullptr, "", false},
      {"no meta, blank intent", nullptr, "  ", false},
      {"meta names the intent", R"({"intent_id":"intent_one"})", kIntent, true},
      {"meta names another intent", R"({"intent_id":"intent_one"})", kOther, false},
      {"meta names the intent with blanks", R"({"intent_id":" intent_one "})", kIntent, true},
      {"meta unparsable", "{not json", kIntent, false},
      {"meta without intent_id", R"({"other":"x"})", kIntent, false},
  };
  const std::string meta_path = dir_ / (std::string(kKey) + ".meta");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(meta_path);
    if (c.meta != nullptr) WriteText(meta_path, c.meta);
    auto got = store_.ReadShard(c.intent, kHash);
    EXPECT_EQ(got.has_value(), c.served);
    if (got) {
      EXPECT_EQ(*got, "legacy");
      EXPECT_TRUE(store_.Open(c.intent, kHash)->location.legacy);
    } else {
      EXPECT_TRUE(got.error().Is(kNoSuchShard));
    }
  }
}

TEST_F(ShardStoreTest, LegacyShardIntentReadsTheMetaFile) {
  WriteText(dir_ / (std::string(kKey) + ".meta"), R"({"intent_id":"intent_one"})");
  EXPECT_EQ(store_.LegacyShardIntent(kHash), "intent_one");
  EXPECT_EQ(store_.LegacyShardIntent("0xffff"), "");
  EXPECT_EQ(store_.LegacyShardIntent("not hex"), "");
}

TEST_F(ShardStoreTest, TheIntentsOwnFileWinsOverTheLegacyOne) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  ASSERT_TRUE(store_.PutShard(kIntent, kHash, core::AsBytes("own")));
  EXPECT_EQ(*store_.ReadShard(kIntent, kHash), "own");
  EXPECT_EQ(*store_.ReadShard(kOther, kHash), "legacy");
}

TEST_F(ShardStoreTest, AnUnreadableShardFileIsAnErrorWithoutFallback) {
  WriteText(dir_ / (std::string(kKey) + ".bin"), "legacy");
  // A directory where the shard file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(store_.ShardPath(kIntent, kHash));
  auto got = store_.ReadShard(kIntent, kHash);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().Is(kNoSuchShard));
  EXPECT_EQ(got.error().Text(), "read " + store_.ShardPath(kIntent, kHash) + ": is a directory");
}

// A check record is trusted only while the file's sample is the recorded one: bytes changed
// where the file's metadata shows nothing (a bit flipped on the disk, a write below the file
// system) undo it when they fall into a window, and a dropped record holds for no one.
TEST_F(ShardStoreTest, ACheckRecordHoldsOnlyWhileTheSampleMatches) {
  const size_t size = 3u << 20;
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 17 + 3);
  const core::ByteView bytes(data.data(), data.size());
  const auto windows = ShardSampleWindows(size);
  struct Case {
    const char* name;
    std::optional<uint64_t> flip_at;
    bool holds;
  } cases[] = {
      {"untouched", std::nullopt, true},
      {"first byte", 0, false},
      {"inside a middle window", windows[40].first + 2000, false},
      {"last byte", size - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.PutShard(kIntent, kHash, bytes));
    const std::string path = store_.ShardPath(kIntent, kHash);
    store_.RecordCheck(path, kKey, bytes, 1000);
    // Opened before the change: its metadata is the recorded one, as after a change that
    // moved none of the file's times.
    auto open = store_.Open(kIntent, kHash);
    ASSERT_TRUE(open);
    if (c.flip_at) {
      auto rw = os::File::Open(path, os::File::Mode::kReadWriteCreate);
      ASSERT_TRUE(rw);
      const uint8_t flipped = data[*c.flip_at] ^ 0x04;
      ASSERT_TRUE(rw->WriteAt(core::ByteView(&flipped, 1), *c.flip_at));
    }
    EXPECT_EQ(store_.CheckHolds(*open, kKey, 1001), c.holds);
    store_.DropCheck(kIntent, kHash);
    EXPECT_FALSE(store_.CheckHolds(*open, kKey, 1001)) << "a dropped record";
    EXPECT_FALSE(std::filesystem::exists(ShardCheckPath(path)));
  }
}

// The store's health logs a state once as it begins, then at most every ten minutes with a
// count, and once as it ends: a store that fails every second writes a few lines, not one per
// failure.
TEST(StoreHealthTest, AFailureThatRepeatsIsLoggedOnceWithACount) {
  std::vector<std::string> lines;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  StoreHealth health("data/shards", [&](std::string_view l) { lines.emplace_back(l); },
                     [&] { return now; });
  const core::Error full = os::ErrnoError("write /abs/data/shards/x.tmp", ENOSPC);
  for (int i = 0; i < 270; ++i) {
    health.WriteFailed(full);
    now += std::chrono::seconds(1);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "shard store data/shards: the data volume is full (no space left on device); "
            "refusing shards until it is fixed");
  now += std::chrono::minutes(10);
  health.WriteFailed(full);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "shard store data/shards: the data volume is full (no space left on device) (270 "
            "more failed write(s) in the last 10m0s)");
  // Another kind of failure is another state, logged at once.
  health.WriteFailed(os::ErrnoError("open /abs/data/shards/x.tmp", EROFS));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "shard store data/shards: the shard directory does not take writes (read-only file "
            "system); refusing shards until it is fixed");
  // A failure that stands for no state (an I/O error) changes nothing.
  health.WriteFailed(os::ErrnoError("write x", EIO));
  EXPECT_EQ(health.View().state, StoreState::kReadOnly);
  health.WriteSucceeded();
  health.WriteSucceeded();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "shard store data/shards: takes writes again after 1 failed write(s); taking shards");
  EXPECT_EQ(health.View().state, StoreState::kOk);
  // Integrity failures: true the first time per shard, the repeats counted in the summary.
  EXPECT_TRUE(health.IntegrityFailed("aa"));
  EXPECT_FALSE(health.IntegrityFailed("aa"));
  EXPECT_TRUE(health.IntegrityFailed("bb"));
  EXPECT_EQ(health.View().corrupt_shards, 2u);
  EXPECT_TRUE(health.View().can_store);
  now += std::chrono::minutes(10);
  EXPECT_FALSE(health.IntegrityFailed("bb"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4],
            "shard store data/shards: 2 repeated integrity failure(s) in the last 10m0s (2 "
            "shard(s) known corrupt)");
  health.ShardReplaced("aa");
  health.ShardReplaced("bb");
  EXPECT_EQ(health.View().state, StoreState::kOk);
}

// The probe writes through the file system seam: each fault the volume can have is the state
// it stands for, and the store's writes report the same way.
TEST(StoreHealthTest, TheProbeAndTheWritesTellTheStatesApart) {
  using os::testing::FaultFileSystem;
  using os::testing::FaultStep;
  struct Case {
    const char* name;
    FaultStep step;
    int err;
    StoreState want;
  } cases[] = {
      {"writable", FaultStep::kNone, 0, StoreState::kOk},
      {"read-only volume", FaultStep::kCreate, EROFS, StoreState::kReadOnly},
      {"no permission", FaultStep::kCreate, EACCES, StoreState::kReadOnly},
      {"full volume", FaultStep::kAppend, ENOSPC, StoreState::kFull},
      {"short write on a full volume", FaultStep::kShortAppend, ENOSPC, StoreState::kFull},
      {"over quota", FaultStep::kAppend, EDQUOT, StoreState::kFull},
      {"I/O error", FaultStep::kAppend, EIO, StoreState::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultFileSystem fs(c.step, c.err);
    ShardStore store(dir.path(), fs, [](std::string_view) {});
    const core::Status probed = store.Probe();
    EXPECT_EQ(probed.has_value(), c.step == FaultStep::kNone);
    EXPECT_EQ(store.Health().View().state, c.want);
    EXPECT_EQ(store.Health().CanStore(), c.want == StoreState::kOk);
    EXPECT_EQ(FilesUnder(dir.path()), std::vector<std::string>{}) << "the probe leaves nothing";
    // A shard write that fails the same way says the same.
    TempDir other;
    ShardStore writer(other.path(), fs, [](std::string_view) {});
    const uint8_t byte = 7;
    EXPECT_EQ(writer.PutShard(kIntent, kHash, core::ByteView(&byte, 1)).has_value(),
              c.step == FaultStep::kNone);
    EXPECT_EQ(writer.Health().View().state, c.want);
  }
  // A store whose directory was removed.
  auto gone = std::make_unique<TempDir>();
  ShardStore store(gone->path(), os::LocalFileSystem(), [](std::string_view) {});
  gone.reset();
  EXPECT_FALSE(store.Probe().has_value());
  EXPECT_EQ(store.Health().View().state, StoreState::kMissing);
  EXPECT_FALSE(store.Health().CanStore());
}

// What the store tells a remote peer names shards below "shards", never the machine's path of
// the store, in whichever form the path took.
TEST_F(ShardStoreTest, PeerTextNamesNoPathOfTheMachine) {
  const std::string abs = std::filesystem::absolute(dir_.path()).string();
  struct Case {
    std::string text, want;
  } cases[] = {
      {"open " + dir_.path() + "/intent_one/abcdef01.bin.1f.tmp: no space left on device",
       "open shards/intent_one/abcdef01.bin.1f.tmp: no space left on device"},
      {"rename " + abs + "/a.tmp " + abs + "/a.bin: read-only file system",
       "rename shards/a.tmp shards/a.bin: read-only file system"},
      {"shard size mismatch", "shard size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(store_.PeerText(core::Error::New(c.text)), c.want);
  }
}

TEST_F(ShardStoreTest, ATempFileIsNeverReadAsAShard) {
  std::filesystem::create_directories(store_.ShardDirFor(kIntent));
  WriteText(store_.ShardPath(kIntent, kHash) + ".0123456789abcdef.tmp", "half");
  WriteText(store_.PartialPath(kIntent, kHash), "staged");
  auto got = store_.ReadShard(kIntent, kHash);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kNoSuchShard));
}

// A file begun before the shard's name was known holds its leading bytes; the store appends
// the rest and renames that very file into place, flushed before the rename and its directory
// after it, and nothing stays beside.
TEST(ShardStoreBegun, ABegunFileIsFinishedFlushedAndRenamedIntoPlace) {
  TempDir dir;
  StepLog fs(dir.path());
  ShardStore store(dir.path(), fs, [](std::string_view) {});
  const std::string data = "leading bytes, then the tail";
  auto begun = store.BeginShardFile();
  ASSERT_TRUE(begun.has_value()) << begun.error().Text();
  ASSERT_TRUE(begun->Append(core::AsBytes(std::string_view(data).substr(0, 14))));
  begun->StartWriteBack();
  ASSERT_TRUE(store.PutShard(kIntent, kHash, core::AsBytes(data), &*begun));
  EXPECT_FALSE(begun->Open());
  EXPECT_EQ(*store.ReadShard(kIntent, kHash), data);
  EXPECT_EQ(FilesUnder(dir.path()), std::vector<std::string>{"intent_one/abcdef01.bin"});
  const std::vector<std::string> want = {
      "create upload.X.tmp",
      "append 14",
      "append 14",
      "sync upload.X.tmp",
      "close upload.X.tmp",
      "rename upload.X.tmp intent_one/abcdef01.bin",
      "syncdir intent_one",
  };
  EXPECT_EQ(fs.steps, want);
}

// Where the begun file cannot be finished (here its rename into another directory is refused),
// it goes and the shard is written anew beside its name, as without a begun file.
TEST(ShardStoreBegun, ABegunFileThatCannotBeFinishedGivesWayToTheWholeWrite) {
  TempDir dir;
  StepLog fs(dir.path(), /*refuse_begun_rename=*/true);
  ShardStore store(dir.path(), fs, [](std::string_view) {});
  const std::string data(70000, 'q');
  auto begun = store.BeginShardFile();
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(begun->Append(core::AsBytes(std::string_view(data).substr(0, 65536))));
  ASSERT_TRUE(store.PutShard(kIntent, kHash, core::AsBytes(data), &*begun));
  EXPECT_EQ(*store.ReadShard(kIntent, kHash), data);
  EXPECT_EQ(FilesUnder(dir.path()), std::vector<std::string>{"intent_one/abcdef01.bin"});
  const auto gone = std::find(fs.steps.begin(), fs.steps.end(), "remove upload.X.tmp");
  ASSERT_NE(gone, fs.steps.end());
  const std::vector<std::string> anew(gone + 1, fs.steps.end());
  const std::vector<std::string> want = {
      "create intent_one/abcdef01.bin.X.tmp",
      "append 70000",
      "sync intent_one/abcdef01.bin.X.tmp",
      "close intent_one/abcdef01.bin.X.tmp",
      "rename intent_one/abcdef01.bin.X.tmp intent_one/abcdef01.bin",
      "syncdir intent_one",
  };
  EXPECT_EQ(anew, want);
}

// A failing volume: the outcome is the plain write's error, and neither the begun file nor
// the second attempt's file stays; nothing is under the shard's name.
TEST(ShardStoreBegun, AFailedStoreLeavesNoFileAnywhere) {
  struct Case {
    const char* name;
    os::testing::FaultStep step;
    int err;
  };
  const Case cases[] = {
      {"append", os::testing::FaultStep::kAppend, ENOSPC},
      {"sync", os::testing::FaultStep::kSync, EIO},
      {"rename", os::testing::FaultStep::kRename, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    os::testing::FaultFileSystem fs(c.step, c.err);
    ShardStore store(dir.path(), fs, [](std::string_view) {});
    auto begun = store.BeginShardFile();
    ASSERT_TRUE(begun.has_value());
    (void)begun->Append(core::AsBytes("lead"));  // fails already on a full volume
    auto st = store.PutShard(kIntent, kHash, core::AsBytes("leading and the rest"), &*begun);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(os::ErrnoKind(c.err))) << st.error().Text();
    EXPECT_EQ(FilesUnder(dir.path()), std::vector<std::string>{});
  }
}

// Refused keys: the begun file goes too.
TEST(ShardStoreBegun, ARefusedNameDropsTheBegunFile) {
  TempDir dir;
  ShardStore store(dir.path(), os::LocalFileSystem(), [](std::string_view) {});
  auto begun = store.BeginShardFile();
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(begun->Append(core::AsBytes("lead")));
  EXPECT_EQ(FilesUnder(dir.path()).size(), 1u);
  auto st = store.PutShard("../x", kHash, core::AsBytes("lead"), &*begun);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kShardRefused));
  EXPECT_EQ(FilesUnder(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelk::miner
