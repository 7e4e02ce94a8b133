// The bundle store and the upload sources: bundles begun, appended, read and removed only
// inside the store; files the native dialog chose are readable, before and after a restart,
// while a path the page names is never allowed; whole 32 and 64 MiB ranges in one read.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/command/task_pool.h"
#include "clients/desktop/src/uploads/source_allowlist.h"
#include "clients/desktop/src/uploads/upload_commands.h"
#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sanitizers.h"
#include "platform/os/tests/fault_file_system.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::desktop::uploads {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers with the paths a test sets, as the native dialog would.
class FakeDialog final : public FileDialog {
 public:
  std::vector<fs::path> paths;
  int shown = 0;
  std::vector<fs::path> ChooseFiles() override {
    ++shown;
    return paths;
  }
};

class UploadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("desktop-uploads-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "user");
    Restart();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A new application run over the same data folder.
  void Restart() {
    files_ = std::make_shared<UploadFiles>(root_ / "app");
    files_->Setup();
    dispatcher_ = std::make_unique<Dispatcher>(pool_, [](std::function<void()> f) { f(); });
    sidecar_ = std::make_shared<UploadSidecarManager>(SidecarOptions{});
    for (Command& c : UploadCommands(files_, sidecar_, dialog_)) {
      ASSERT_TRUE(dispatcher_->Install(std::move(c)).has_value());
    }
  }

  core::Result<json> Call(const std::string& name, const json& args) {
    std::promise<core::Result<json>> answer;
    auto done = answer.get_future();
    EXPECT_TRUE(dispatcher_->Dispatch(
        name, args, [&](core::Result<json> r) { answer.set_value(std::move(r)); }));
    return done.get();
  }

  fs::path UserFile(const std::string& name, const std::string& content) {
    fs::path p = root_ / "user" / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  std::string Read(const fs::path& p, uint64_t offset, uint64_t length) {
    auto got = Call("uploads_read_range",
                    {{"file_path", p.string()}, {"offset", offset}, {"length", length}});
    if (!got) return "error: " + got.error().Text();
    return std::string(core::AsText(core::Base64DecodeStrict(got->get<std::string>()).value()));
  }

  // A refusal as the page gets it: its English text and the interface's text it names.
  static json Refusal(const core::Error& error) {
    return {{"error", error.Text()}, {"text", SaidOf(error).value_or(nullptr)}};
  }

  fs::path root_;
  TaskPool pool_{2};
  std::shared_ptr<FakeDialog> dialog_ = std::make_shared<FakeDialog>();
  std::shared_ptr<UploadFiles> files_;
  std::shared_ptr<UploadSidecarManager> sidecar_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// A direct upload's shard pieces handed over as bytes (the page's body route) make the text the
// page would have sent, joined with pieces sent as text.
TEST_F(UploadFilesTest, AShardsPiecesAsBytesAreHeldAsTheirText) {
  auto bytes = [](std::string_view text) {
    return json::binary(std::vector<uint8_t>(text.begin(), text.end()));
  };
  auto first = Call("uploads_direct_piece",
                    {{"request_id", "r-1"}, {"piece_offset", 0u}, {"data", bytes("abc")}});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, json({{"held", 4}}));
  auto second = Call("uploads_direct_piece",
                     {{"request_id", "r-1"}, {"piece_offset", 4u}, {"data_base64", "ZGVm"}});
  ASSERT_TRUE(second) << second.error().Text();
  auto last = Call("uploads_direct_piece",
                   {{"request_id", "r-1"}, {"piece_offset", 8u}, {"data", bytes("g")}});
  ASSERT_TRUE(last) << last.error().Text();
  EXPECT_EQ(*last, json({{"held", 12}}));
  std::optional<HeldShard> held = sidecar_->Held().Take("r-1");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->Text(), "YWJjZGVmZw==");
  // Out of order as bytes is refused as the text would be; a `data` of another kind is an
  // argument error, never taken for the bytes.
  auto out_of_order = Call("uploads_direct_piece",
                           {{"request_id", "r-2"}, {"piece_offset", 4u}, {"data", bytes("abc")}});
  ASSERT_FALSE(out_of_order);
  EXPECT_EQ(out_of_order.error().Text(), "piece at 4, expected 0");
  auto text = Call("uploads_direct_piece",
                   {{"request_id", "r-2"}, {"piece_offset", 0u}, {"data", "YWJj"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(),
            "invalid args `data` for command `uploads_direct_piece`: invalid type: string "
            "\"YWJj\", expected bytes");
}

// The heap's blocks in use, in bytes.
size_t HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A shard handed over in the page's pieces is held once, as its bytes: no text a third
// longer, and no room doubled as it grew; in blocks mapped on their own, which go back to the
// system with the shard rather than stay as holes in the heap.
TEST_F(UploadFilesTest, AShardsPiecesAreHeldAsTheirBytesOnce) {
  if (core::kAnySanitizer) GTEST_SKIP() << "the sanitizer's allocator counts its own way";
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);  // as the program's own start sets it
  constexpr size_t kPiece = 3 * 256 * 1024;  // the page's
  constexpr size_t kPieces = 12;
  const size_t before = HeapInUse();
  const size_t mapped_before = ::mallinfo2().hblkhd;
  for (size_t i = 0; i < kPieces; ++i) {
    json args = {{"request_id", "r-big"},
                 {"piece_offset", i * kPiece / 3 * 4},
                 {"data", json::binary(std::vector<uint8_t>(kPiece, static_cast<uint8_t>(i)))}};
    auto added = Call("uploads_direct_piece", args);
    ASSERT_TRUE(added) << added.error().Text();
  }
  const size_t held = HeapInUse() - before;
  EXPECT_GE(::mallinfo2().hblkhd - mapped_before, kPiece * kPieces) << "held in the heap";
  // The bytes (9 MiB) and the last call's arguments, which its task may still hold; their
  // text would be 12 MiB, in 16 MiB of room once grown by doubling.
  EXPECT_LT(held, kPiece * (kPieces + 2)) << "held " << held << " for " << kPiece * kPieces
                                          << " bytes";
  EXPECT_EQ(sidecar_->Held().Take("r-big")->TextSize(), kPiece * kPieces / 3 * 4);
}

TEST_F(UploadFilesTest, APathThePageNamesIsRefusedAndOneTheDialogChoseIsServed) {
  const fs::path secret = UserFile("id_ed25519", "private key");
  const fs::path picked = UserFile("photo.jpg", "jpeg bytes");
  fs::create_directories(root_ / "user" / "folder");

  // The page names a file of the user's: the call answers as before, and the file stays out.
  auto allowed = Call("uploads_allow_paths", {{"file_paths", {secret.string(), picked.string()}}});
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(*allowed, true);
  EXPECT_EQ(Read(secret, 0, 100), "error: upload source is not allowlisted");
  EXPECT_EQ(Call("uploads_stat", {{"file_path", secret.string()}}).value(), nullptr);
  EXPECT_EQ(Read(picked, 0, 100), "error: upload source is not allowlisted");
  EXPECT_FALSE(Call("uploads_allow_paths", {{"file_paths", secret.string()}}).has_value());

  // The dialog chooses a file, a folder and a file that is gone: only the file is kept.
  dialog_->paths = {picked, root_ / "user" / "folder", root_ / "user" / "gone.txt"};
  auto chosen = Call("uploads_pick_files", json::object());
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Text();
  EXPECT_EQ(dialog_->shown, 1);
  EXPECT_EQ(*chosen, json::parse(R"([{"name": "photo.jpg", "path": ")" + picked.string() +
                                 R"(", "size": 10}])"));
  EXPECT_EQ(Read(picked, 0, 100), "jpeg bytes");
  EXPECT_EQ(Read(picked, 5, 3), "byt");
  EXPECT_EQ(Call("uploads_stat", {{"file_path", picked.string()}}).value(), json({{"size", 10}}));
  // The same file reached through ".." is the same entry; its neighbour is not.
  EXPECT_EQ(Read(root_ / "user" / ".." / "user" / "photo.jpg", 0, 4), "jpeg");
  EXPECT_EQ(Read(secret, 0, 100), "error: upload source is not allowlisted");
  EXPECT_EQ(Read(root_ / "user" / "nope", 0, 1), "error: upload source: No such file or directory");

  // After a restart the chosen file is still allowed (upload-sources.json), the other not.
  Restart();
  EXPECT_EQ(Read(picked, 0, 100), "jpeg bytes");
  EXPECT_EQ(Read(secret, 0, 100), "error: upload source is not allowlisted");
  // The list file holds the chosen file alone, in its canonical form.
  EXPECT_EQ(json::parse(std::ifstream(root_ / "app" / "upload-sources.json")),
            json::array({fs::canonical(picked).string()}));
}

TEST_F(UploadFilesTest, ReadsEdgesOfTheFile) {
  const fs::path picked = UserFile("a.bin", "abcdef");
  dialog_->paths = {picked};
  ASSERT_TRUE(Call("uploads_pick_files", json::object()).has_value());
  EXPECT_EQ(Read(picked, 0, 0), "a");
  EXPECT_EQ(Read(picked, 6, 10), "");
  EXPECT_EQ(Read(picked, 4, 10), "ef");
  EXPECT_EQ(Read(picked, 100, 10), "");
  EXPECT_EQ(Read(picked, uint64_t{1} << 63, 1).substr(0, 25), "error: seek upload source");
}

// Through the page's body route (a call marked for a bytes answer) a read answers the bytes
// themselves; the channel's calls, which can never carry the mark, get their base64 text, and a
// key of that name with any JSON value is not the mark.
TEST_F(UploadFilesTest, ARangeReadMarkedByTheBodyRouteAnswersItsBytesAndAnyOtherItsText) {
  const std::string content("\x00\xff\x10" "abc", 6);
  const fs::path picked = UserFile("a.bin", content);
  dialog_->paths = {picked};
  ASSERT_TRUE(Call("uploads_pick_files", json::object()).has_value());
  json args = {{"file_path", picked.string()}, {"offset", 1u}, {"length", 4u}};
  json marked = args;
  MarkBytesAnswer(marked);
  auto bytes = Call("uploads_read_range", marked);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  ASSERT_TRUE(bytes->is_binary()) << bytes->dump();
  const std::vector<uint8_t>& read = bytes->get_binary();
  EXPECT_EQ(read, std::vector<uint8_t>({0xff, 0x10, 'a', 'b'}));
  EXPECT_EQ(Call("uploads_read_range", args).value(), json(core::Base64Encode(
                                                           core::AsBytes(content.substr(1, 4)))));
  for (const json& value : {json(true), json("1"), json::object(), json::array({1})}) {
    json forged = args;
    forged["bytes_answer"] = value;
    auto text = Call("uploads_read_range", forged);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_TRUE(text->is_string()) << value.dump();
  }
  // Refused as the text would be.
  json secret = marked;
  secret["file_path"] = UserFile("id_ed25519", "key").string();
  auto refused = Call("uploads_read_range", secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "upload source is not allowlisted");
}

TEST_F(UploadFilesTest, ThirtyTwoAndSixtyFourMebibyteRangesComeWholeInOneCall) {
  const size_t mib = size_t{1} << 20;
  std::string content(64 * mib + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  const fs::path big = UserFile("big.bin", content);
  dialog_->paths = {big};
  ASSERT_TRUE(Call("uploads_pick_files", json::object()).has_value());
  struct Case {
    const char* name;
    uint64_t offset, length;
    size_t expect;
  } cases[] = {
      {"32 MiB", 0, 32 * mib, 32 * mib},
      {"64 MiB", 0, 64 * mib, 64 * mib},
      {"64 MiB past the end", 200, 64 * mib, 64 * mib - 100},
      {"more than 64 MiB is cut at 64", 0, 65 * mib, 64 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = Read(big, c.offset, c.length);
    ASSERT_EQ(got.size(), c.expect);
    EXPECT_TRUE(got == content.substr(c.offset, c.expect));
  }
}

// The six shard hashes of a segment made whole, as the page's own plan gives them.
json PlannedHashes(std::string_view segment) {
  const erasure::Code code = *erasure::Code::New(4, 2);
  const std::vector<core::Bytes> shards = *erasure::EncodeSegment(code, core::AsBytes(segment));
  json out = json::array();
  for (const core::Bytes& shard : shards) {
    const storage::Hash hash = storage::ShardHash(shard);
    out.push_back(core::HexEncode(core::ByteView(hash.data(), hash.size())));
  }
  return out;
}

// A public file's segment is planned in the program: the shard hashes of the range, read from
// an allowed file only, for a whole segment, a short last one and one past a strip; a range
// the file does not hold whole, or of no or too many bytes, is refused.
TEST_F(UploadFilesTest, ASegmentsShardHashesAreThoseOfItsBytesInAnAllowedFile) {
  const size_t mib = size_t{1} << 20;
  std::string content(9 * mib + 12345, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  const fs::path picked = UserFile("big.bin", content);
  const fs::path secret = UserFile("id_ed25519", content.substr(0, 4 * mib));
  dialog_->paths = {picked};
  ASSERT_TRUE(Call("uploads_pick_files", json::object()).has_value());
  const auto hashes = [&](const fs::path& p, uint64_t offset, uint64_t length) -> json {
    auto got = Call("uploads_segment_hashes",
                    {{"file_path", p.string()}, {"offset", offset}, {"length", length}});
    if (!got) return Refusal(got.error());
    return *got;
  };
  struct Case {
    const char* name;
    uint64_t offset, length;
  } served[] = {
      {"the first 4 MiB segment", 0, 4 * mib},
      {"the second 4 MiB segment", 4 * mib, 4 * mib},
      {"the short last one", 8 * mib, mib + 12345},
      {"one byte", 17, 1},
      {"the whole file as one segment", 0, 9 * mib + 12345},
  };
  for (const Case& c : served) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hashes(picked, c.offset, c.length),
              PlannedHashes(std::string_view(content).substr(c.offset, c.length)));
  }
  // Each refusal names the interface's text for it, which the page shows in its language.
  const json kNotAllowed = {{"key", "uploads_err_source_not_allowed"}, {"values", json::object()}};
  const json kLength = {{"key", "uploads_err_segment_length"}, {"values", {{"most", "64.0 MiB"}}}};
  struct Refused {
    const char* name;
    fs::path path;
    uint64_t offset, length;
    std::string error;
    json text;
  } refused[] = {
      {"a file the page names", secret, 0, 4 * mib, "upload source is not allowlisted", kNotAllowed},
      {"past the end", picked, 8 * mib, 4 * mib, "read upload source: the file ends before the segment",
       {{"key", "uploads_err_source_changed"}, {"values", json::object()}}},
      {"no bytes", picked, 0, 0, "upload segment length must be 1 to 67108864 bytes", kLength},
      {"more than 64 MiB", picked, 0, 64 * mib + 1, "upload segment length must be 1 to 67108864 bytes",
       kLength},
      {"beyond any offset", picked, uint64_t{1} << 63, 1, "read upload source: Invalid argument",
       {{"key", "uploads_err_source_unreadable"}, {"values", {{"cause", "Invalid argument"}}}}},
      {"a file that is gone", root_ / "user" / "gone.bin", 0, 1,
       "upload source: No such file or directory",
       {{"key", "uploads_err_source_unreadable"},
        {"values", {{"cause", "No such file or directory"}}}}},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hashes(c.path, c.offset, c.length), json({{"error", c.error}, {"text", c.text}}));
  }
}

// A range read's refusals name the interface's text for each, as the segment hashes' do.
TEST_F(UploadFilesTest, ARangeReadsRefusalsNameTheInterfacesText) {
  const fs::path picked = UserFile("a.bin", "abcdef");
  const fs::path secret = UserFile("id_ed25519", "key");
  dialog_->paths = {picked};
  ASSERT_TRUE(Call("uploads_pick_files", json::object()).has_value());
  struct Case {
    const char* name;
    fs::path path;
    uint64_t offset;
    std::string error, key;
    json values;
  } cases[] = {
      {"a file the page names", secret, 0, "upload source is not allowlisted",
       "uploads_err_source_not_allowed", json::object()},
      {"a file that is gone", root_ / "user" / "gone.bin", 0,
       "upload source: No such file or directory", "uploads_err_source_unreadable",
       {{"cause", "No such file or directory"}}},
      {"beyond any offset", picked, uint64_t{1} << 63, "seek upload source: Invalid argument",
       "uploads_err_source_unreadable", {{"cause", "Invalid argument"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json args = {{"file_path", c.path.string()}, {"offset", c.offset}, {"length", 1u}};
    auto got = Call("uploads_read_range", args);
    ASSERT_FALSE(got);
    EXPECT_EQ(Refusal(got.error()),
              json({{"error", c.error}, {"text", {{"key", c.key}, {"values", c.values}}}}));
  }
}

TEST_F(UploadFilesTest, BundlesAreBegunAppendedReadAndRemovedInsideTheStoreOnly) {
  auto begun = Call("uploads_begin_bundle", {{"file_name", "报告 2024.pdf"}});
  ASSERT_TRUE(begun.has_value()) << begun.error().Text();
  const std::string path = (*begun)["path"];
  EXPECT_EQ((*begun)["size"], 0);
  const fs::path store = root_ / "app" / "upload-bundles";
  EXPECT_EQ(fs::path(path).parent_path(), store);
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex("[0-9]+-[0-9a-f]{12}-___2024\\.pdf")))
      << path;
  // Same name, same second: another file.
  auto again = Call("uploads_begin_bundle", {{"file_name", "报告 2024.pdf"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)["path"], path);

  auto appended =
      Call("uploads_append_bundle",
           {{"file_path", path}, {"chunk_base64", core::Base64Encode(core::AsBytes("hello "))}});
  ASSERT_TRUE(appended.has_value()) << appended.error().Text();
  appended =
      Call("uploads_append_bundle",
           {{"file_path", path}, {"chunk_base64", core::Base64Encode(core::AsBytes("world"))}});
  EXPECT_EQ(*appended, json({{"path", path}, {"size", 11}}));
  // A bundle is readable without the dialog, also through "..".
  EXPECT_EQ(Read(path, 0, 100), "hello world");
  EXPECT_EQ(Read(store / ".." / "upload-bundles" / fs::path(path).filename(), 6, 5), "world");
  EXPECT_EQ(Call("uploads_stat", {{"file_path", path}}).value(), json({{"size", 11}}));

  struct Refusal {
    const char* name;
    std::string path, chunk, error;
  } refusals[] = {
      {"not base64", path, "@@@", "chunk is not base64"},
      {"never begun", (store / "never.bin").string(),
       "AA==", "upload bundle path: No such file or directory"},
      {"the store itself", store.string(), "AA==", "open upload bundle: Is a directory"},
      {"outside", UserFile("x.txt", "x").string(),
       "AA==", "upload bundle path is outside the app data directory"},
  };
  fs::create_directories(root_ / "app" / "upload-bundles-evil");
  std::ofstream(root_ / "app" / "upload-bundles-evil" / "b") << "b";
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    auto got = Call("uploads_append_bundle", {{"file_path", r.path}, {"chunk_base64", r.chunk}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), r.error);
  }
  // A sibling whose name begins like the store's is outside it.
  EXPECT_EQ(Read(root_ / "app" / "upload-bundles-evil" / "b", 0, 1),
            "error: upload source is not allowlisted");
  EXPECT_EQ(Call("uploads_remove", {{"file_path", (root_ / "user" / "x.txt").string()}}).value(),
            false);
  EXPECT_TRUE(fs::exists(root_ / "user" / "x.txt"));
  EXPECT_EQ(Call("uploads_remove", {{"file_path", path}}).value(), true);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Call("uploads_remove", {{"file_path", path}}).value(), false);
  EXPECT_FALSE(Call("uploads_begin_bundle", json::object()).has_value());
}

// Without its random part a bundle's name could be another's of the same second and name: no
// bundle is begun then.
TEST_F(UploadFilesTest, ABundleIsNotBegunWhenTheRandomSourceFails) {
  BundleStore store(root_ / "app" / "upload-bundles", [](std::span<uint8_t>) { return false; });
  auto begun = store.Begin("a.zip");
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().Text(), "create upload bundle: random source failed");
  EXPECT_TRUE(fs::is_empty(root_ / "app" / "upload-bundles"));
  auto fine = BundleStore(root_ / "app" / "upload-bundles").Begin("a.zip");
  ASSERT_TRUE(fine.has_value()) << fine.error().Text();
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "app" / "upload-bundles"),
                          fs::directory_iterator()),
            1);
}

TEST_F(UploadFilesTest, TheStartUpDeletesBundlesOlderThanSevenDays) {
  const fs::path store = root_ / "app" / "upload-bundles";
  std::ofstream(store / "old.bin") << "old";
  std::ofstream(store / "new.bin") << "new";
  fs::create_directories(store / "old-folder");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(store / "old.bin", now - std::chrono::hours(24 * 7 + 1));
  fs::last_write_time(store / "new.bin", now - std::chrono::hours(24 * 7 - 1));
  fs::last_write_time(store / "old-folder", now - std::chrono::hours(24 * 30));
  Restart();
  EXPECT_FALSE(fs::exists(store / "old.bin"));
  EXPECT_TRUE(fs::exists(store / "new.bin"));
  EXPECT_TRUE(fs::exists(store / "old-folder"));
}

TEST_F(UploadFilesTest, TheDirectCommandsAnswerWithoutASidecar) {
  for (const json& payload : {json::array({1}), json("text"), json(nullptr)}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_EQ(Call("uploads_direct", {{"payload", payload}}).value(),
              json({{"ok", false}, {"error", "invalid payload"}}));
  }
  EXPECT_EQ(Call("uploads_direct", {{"payload", json::object()}}).value(),
            json({{"ok", false}, {"error", "empty shard"}, {"code", "invalid_request"}}));
  EXPECT_EQ(Call("uploads_direct_cancel", {{"request_id", "never"}}).value(), false);
  EXPECT_EQ(Call("uploads_direct_cancel", {{"request_id", ""}}).value(), false);
  auto missing = Call("uploads_direct_cancel", json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "invalid args `request_id` for command `uploads_direct_cancel`: command "
            "uploads_direct_cancel missing required key request_id");
}

// The allowlist on a full disk: the chosen files stay allowed for this run, the failure is told
// (not swallowed), and the list written before stays whole for the next start.
TEST(SourceAllowlistTest, AListThatCannotBeWrittenSaysSoAndKeepsTheOneBefore) {
  const fs::path dir = fs::temp_directory_path() / ("allowlist-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path a = dir / "a.bin", b = dir / "b.bin";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  const fs::path file = dir / "upload-sources.json";
  {
    SourceAllowlist first(file);
    ASSERT_TRUE(first.AddChosen({a}));
  }
  std::ifstream before_in(file);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  for (os::testing::FaultStep step : {os::testing::FaultStep::kAppend, os::testing::FaultStep::kSync,
                                      os::testing::FaultStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    os::testing::FaultFileSystem full(step, ENOSPC);
    SourceAllowlist list(file, full);
    list.Load();
    auto added = list.AddChosen({b});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().Text().find("no space left on device"), std::string::npos);
    EXPECT_TRUE(list.Contains(fs::canonical(b)));
    std::ifstream after_in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
    SourceAllowlist next_start(file);
    next_start.Load();
    EXPECT_TRUE(next_start.Contains(fs::canonical(a)));
    EXPECT_FALSE(next_start.Contains(fs::canonical(b)));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelk::desktop::uploads
