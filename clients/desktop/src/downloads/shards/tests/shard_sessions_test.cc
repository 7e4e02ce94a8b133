#include "clients/desktop/src/downloads/shards/shard_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/files/tests/recording_sink.h"
#include "platform/core/base64.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::ReadText;
using testing::RecordingSink;
using testing::TempDir;

std::string B64(std::string_view s) {
  return core::Base64Encode(core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

struct Shards {
  Shards() { Reopen(); }
  void Reopen() {
    ShardOptions o;
    o.dir = dir.Path() / "downloads";
    o.events = &events;
    o.writers = &writers;
    o.now_ms = [this] { return now; };
    sessions = std::make_unique<ShardSessions>(std::move(o));
  }
  std::filesystem::path Dir() const { return dir.Path() / "downloads"; }

  TempDir dir;
  RecordingSink events;
  RecordWriters writers;
  int64_t now = 1000;
  std::unique_ptr<ShardSessions> sessions;
};

ordered_json Layout(const std::string& id = "s1") {
  return {{"intentId", id}, {"fileName", "notes.txt"}, {"fileSize", 10}, {"segmentSize", 4},
          {"totalSegments", 3}, {"visibility", "Private"}};
}

TEST(ShardSessionsTest, SegmentsAreWrittenInAnyOrderAndTheFileMovesIntoPlace) {
  Shards s;
  auto started = s.sessions->Start(Layout());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->dump(),
            R"({"intentId":"s1","totalSegments":3,"segmentSize":4,"fileSize":10,)"
            R"("completedSegments":[],"startedAt":1000})");
  auto w2 = s.sessions->Write("s1", 2, B64("ij"));
  ASSERT_TRUE(w2) << w2.error().Text();
  EXPECT_EQ(w2->dump(),
            R"({"intentId":"s1","fileName":"notes.txt","fileSize":10,"totalBytes":10,)"
            R"("bytesDone":2,"percent":20,"completedChunks":1,"totalChunks":3,)"
            R"("completedSegments":1,"totalSegments":3,"segmentSize":4,"bytesPerSecond":null,)"
            R"("etaSeconds":null,"source":"shards","sources":["shards"],"endpoints":[],)"
            R"("startedAt":1000,"visibility":"public","status":"running","path":"","error":""})");
  EXPECT_EQ(ReadText(ShardsManifestPath(s.Dir(), "s1")),
            R"({"version":1,"intentId":"s1","fileName":"notes.txt","fileSize":10,"fileRoot":"",)"
            R"("segmentSize":4,"totalSegments":3,"completed":[2],"visibility":"public",)"
            R"("transport":"shards","startedAt":1000,"updatedAt":1000})");
  auto incomplete = s.sessions->Finish("s1");
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().Text(), "shard session is incomplete");
  ASSERT_TRUE(s.sessions->Write("s1", 0, B64("abcd")));
  const size_t events = s.events.Events().size();
  // A segment already stored is not written again and sends nothing.
  ASSERT_TRUE(s.sessions->Write("s1", 0, B64("XXXX")));
  EXPECT_EQ(s.events.Events().size(), events);
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("efgh")));
  testing::WriteText(s.Dir() / "notes.txt", "taken");
  auto finished = s.sessions->Finish("s1");
  ASSERT_TRUE(finished) << finished.error().Text();
  EXPECT_EQ((*finished)["path"], (s.Dir() / "notes (1).txt").string());
  EXPECT_EQ((*finished)["size"], 10);
  EXPECT_EQ(ReadText(s.Dir() / "notes (1).txt"), "abcdefghij");
  EXPECT_FALSE(PathExists(ShardsManifestPath(s.Dir(), "s1")));
  EXPECT_FALSE(s.sessions->Status("s1"));
}

// Key names of an event's payload, in the order the page receives them.
std::vector<std::string> KeysOf(const ordered_json& payload) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  return keys;
}

TEST(ShardSessionsTest, EveryShardProgressEventIsASnapshotWithItsKeysInOrder) {
  Shards s;
  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("efgh")));
  ASSERT_TRUE(s.sessions->Cancel("s1"));
  const std::vector<std::string> want = {
      "intentId",       "fileName",     "fileSize",      "totalBytes",  "bytesDone",
      "percent",        "completedChunks", "totalChunks", "completedSegments", "totalSegments",
      "segmentSize",    "bytesPerSecond", "etaSeconds",  "source",      "sources",
      "endpoints",      "startedAt",    "visibility",    "status",      "path",
      "error"};
  const auto events = s.events.OrderedEvents();
  ASSERT_GE(events.size(), 3u);
  for (const auto& [name, payload] : events) {
    SCOPED_TRACE(payload.dump());
    EXPECT_EQ(name, "downloads:shardProgress");
    EXPECT_EQ(KeysOf(payload), want);
  }
}

TEST(ShardSessionsTest, WritesAreChecked) {
  Shards s;
  ASSERT_TRUE(s.sessions->Start(Layout()));
  struct Case {
    std::string id;
    uint64_t index;
    std::string data;
    const char* error;
  } cases[] = {
      {"s1", 0, "not base64!", "shard segment is not base64"},
      {"none", 0, B64("abcd"), "no shard session"},
      {"../s1", 0, B64("abcd"), "no shard session"},
      {"s1", 3, B64("abcd"), "segment index out of range"},
      {"s1", 2, B64("ijk"), "segment 2 is 3 bytes, expected 2"},
      {"s1", 0, "", "segment 0 is 0 bytes, expected 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = s.sessions->Write(c.id, c.index, c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(ShardSessionsTest, StartsAreCheckedInOrder) {
  Shards s;
  struct Case {
    ordered_json options;
    const char* error;
  } cases[] = {
      {{{"intentId", "../../escape"}}, "invalid intent id"},
      {{{"intentId", ""}}, "invalid intent id"},
      {{{"intentId", "a"}, {"fileSize", -1}}, "invalid file size"},
      {{{"intentId", "a"}, {"fileSize", 10}, {"segmentSize", 67108865}}, "invalid segment size"},
      {{{"intentId", "a"}, {"fileSize", 10}, {"segmentSize", 4}, {"totalSegments", 1000001}},
       "invalid segment count"},
      {{{"intentId", "a"}, {"fileSize", 10}, {"segmentSize", 4}, {"totalSegments", 4}},
       "segment count does not match file size"},
      {{{"intentId", "a"}, {"fileSize", 0}, {"segmentSize", 4}, {"totalSegments", 1}},
       "segment count does not match file size"},
      {{{"intentId", "a"}, {"fileSize", 10}, {"segmentSize", 4}, {"totalSegments", 3},
        {"fileRoot", "ab"}, {"segmentRoots", {"cd"}}},
       "manifest fileRoot does not match its segment roots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto r = s.sessions->Start(c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(s.dir.Path() / "escape.shards.json"));
  EXPECT_FALSE(std::filesystem::exists(s.Dir()));
}

TEST(ShardSessionsTest, ARestartResumesTheSameLayoutAndDropsAnother) {
  Shards s;
  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("efgh")));
  s.Reopen();
  s.now = 5000;
  auto resumed = s.sessions->Start(Layout());
  ASSERT_TRUE(resumed) << resumed.error().Text();
  EXPECT_EQ((*resumed)["completedSegments"], ordered_json::array({1}));
  EXPECT_EQ((*resumed)["startedAt"], 1000);
  s.Reopen();
  ordered_json other = Layout();
  other["fileSize"] = 12;
  auto fresh = s.sessions->Start(other);
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["completedSegments"], ordered_json::array());
  EXPECT_EQ(std::filesystem::file_size(ShardsPartPath(s.Dir(), "s1")), 0u);
}

TEST(ShardSessionsTest, CancelRemovesTheFilesAndUnknownIdsTouchNothing) {
  Shards s;
  std::filesystem::create_directories(s.Dir());
  // Files an id of another form could have reached.
  testing::WriteText(s.dir.Path() / "victim.shards.json", "keep");
  testing::WriteText(s.dir.Path() / "victim.shards.part", "keep");
  EXPECT_FALSE(s.sessions->Cancel("../victim"));
  EXPECT_FALSE(s.sessions->Status("../victim"));
  auto finish = s.sessions->Finish("../victim");
  ASSERT_FALSE(finish);
  EXPECT_EQ(finish.error().Text(), "no shard session");
  EXPECT_EQ(ReadText(s.dir.Path() / "victim.shards.json"), "keep");
  EXPECT_EQ(ReadText(s.dir.Path() / "victim.shards.part"), "keep");

  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 0, B64("abcd")));
  auto cancelled = s.sessions->Cancel("s1");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  EXPECT_EQ(s.events.Events().back().first, "downloads:shardProgress");
  EXPECT_EQ(s.events.Events().back().second["status"], "cancelled");
  EXPECT_FALSE(PathExists(ShardsManifestPath(s.Dir(), "s1")));
  EXPECT_FALSE(PathExists(ShardsPartPath(s.Dir(), "s1")));
  EXPECT_FALSE(s.sessions->Cancel("s1"));
  EXPECT_FALSE(s.sessions->Status("s1"));
}

}  // namespace
}  // namespace zelk::desktop::downloads
