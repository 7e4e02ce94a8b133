#include "clients/desktop/src/downloads/shards/shard_sessions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/power_loss_parts.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/files/tests/recording_sink.h"
#include "clients/desktop/src/downloads/files/tests/snapshot_keys.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::PowerLossParts;
using testing::ReadText;
using testing::RecordingSink;
using testing::TempDir;

std::string B64(std::string_view s) {
  return core::Base64Encode(core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

struct Shards {
  Shards() { Reopen(); }
  // A new run of the program over the same folder (its writes through `parts` when given).
  void Reopen(PartFiles* parts = nullptr) {
    ShardOptions o;
    o.dir = dir.Path() / "downloads";
    o.events = &events;
    o.writers = &writers;
    o.now_ms = [this] { return now; };
    o.part_files = parts;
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

TEST(ShardSessionsTest, EveryShardProgressEventIsASnapshotWithItsKeysInOrder) {
  Shards s;
  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("efgh")));
  ASSERT_TRUE(s.sessions->Cancel("s1"));
  const auto events = s.events.OrderedEvents();
  ASSERT_GE(events.size(), 3u);
  for (const auto& [name, payload] : events) {
    SCOPED_TRACE(payload.dump());
    EXPECT_EQ(name, "downloads:shardProgress");
    EXPECT_EQ(testing::KeysOf(payload), testing::kShardSnapshotKeys);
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

// Writes one segment as the page does: whole (`piece` 0) or in pieces of `piece` bytes; false
// at the first write that fails.
bool WriteSegment(ShardSessions& sessions, uint64_t index, const std::string& bytes, size_t piece) {
  if (piece == 0) return sessions.Write("s1", index, B64(bytes)).has_value();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (!sessions.Write("s1", index, B64(bytes.substr(at, piece)), at)) return false;
  }
  return true;
}

// A power loss after any write or flush of a public file's session, its segments written whole
// or in pieces: the manifest left on disk names only segments whose bytes are there, and the
// next run either resumes the segments that are missing or finishes the file, which is then
// the right one.
TEST(ShardSessionsTest, APowerLossAtAnyStepNeverFinishesAWrongFile) {
  const std::string content = "abcdefghij";
  const std::vector<std::string> segments = {"abcd", "efgh", "ij"};
  ordered_json roots = ordered_json::array();
  for (const std::string& seg : segments) {
    roots.push_back(SegmentRootOf(core::AsBytes(seg)).value());
  }
  ordered_json layout = Layout();
  layout["visibility"] = "public";
  layout["segmentRoots"] = roots;
  for (size_t piece : {size_t{0}, size_t{3}, size_t{1}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes (0: whole segments)");
    // Each segment its writes and a flush, then the finish's flush; the last round loses nothing.
    int ops = 1;
    for (const std::string& seg : segments) {
      ops += 1 + (piece == 0 ? 1 : static_cast<int>((seg.size() + piece - 1) / piece));
    }
    for (int loss = 1; loss <= ops + 1; ++loss) {
      SCOPED_TRACE("power lost after step " + std::to_string(loss));
      Shards s;
      PowerLossParts parts(loss);
      s.Reopen(&parts);
      ASSERT_TRUE(s.sessions->Start(layout));
      for (size_t i = 0; i < segments.size(); ++i) {
        if (!WriteSegment(*s.sessions, i, segments[i], piece)) break;
      }
      auto first = s.sessions->Finish("s1");
      if (first) {
        EXPECT_EQ(ReadText((*first)["path"].get<std::string>()), content);
        continue;
      }
      ASSERT_TRUE(parts.Lost());
      // What the manifest on disk names is on disk.
      auto manifest = ReadSessionFile(ShardsManifestPath(s.Dir(), "s1"));
      ASSERT_TRUE(manifest.has_value());
      const std::string part = ReadText(ShardsPartPath(s.Dir(), "s1"));
      for (uint64_t i : CompletedIndicesFromJson(*manifest, segments.size())) {
        const bool there = part.size() >= i * 4 + segments[i].size();
        EXPECT_EQ(there ? part.substr(i * 4, segments[i].size()) : "<missing>", segments[i])
            << "segment " << i;
      }
      // The next run, as the page drives it: it writes what the session asks for, then finishes.
      std::optional<std::string> path;
      for (int run = 0; run < 3 && !path; ++run) {
        s.Reopen();
        auto started = s.sessions->Start(layout);
        ASSERT_TRUE(started) << started.error().Text();
        std::set<uint64_t> held;
        for (const auto& i : (*started)["completedSegments"]) held.insert(i.get<uint64_t>());
        for (size_t i = 0; i < segments.size(); ++i) {
          if (held.contains(i)) continue;
          ASSERT_TRUE(WriteSegment(*s.sessions, i, segments[i], piece));
        }
        auto finished = s.sessions->Finish("s1");
        if (finished) path = (*finished)["path"].get<std::string>();
      }
      ASSERT_TRUE(path.has_value()) << "the session never finished";
      EXPECT_EQ(ReadText(*path), content);
    }
  }
}

// A segment spoilt on disk behind the session's back (its bytes lost after the manifest was
// written, by a disk that acknowledged a flush it had not made) fails the finish, leaves the
// session, and the page's next write of it finishes the right file.
TEST(ShardSessionsTest, ASegmentThatDoesNotMatchItsRootIsAskedForAgain) {
  Shards s;
  ordered_json layout = Layout();
  layout["visibility"] = "public";
  layout["segmentRoots"] = {SegmentRootOf(core::AsBytes(std::string("abcd"))).value(),
                            SegmentRootOf(core::AsBytes(std::string("efgh"))).value(),
                            SegmentRootOf(core::AsBytes(std::string("ij"))).value()};
  ASSERT_TRUE(s.sessions->Start(layout));
  for (auto [i, seg] : {std::pair<int, const char*>{0, "abcd"}, {1, "efgh"}, {2, "ij"}}) {
    ASSERT_TRUE(s.sessions->Write("s1", i, B64(seg)));
  }
  ASSERT_TRUE(WriteAtOffset(ShardsPartPath(s.Dir(), "s1"), 4, std::vector<uint8_t>(4, 0)));
  auto spoilt = s.sessions->Finish("s1");
  ASSERT_FALSE(spoilt);
  EXPECT_EQ(spoilt.error().Text(), "downloaded segment 1 does not match its segment root");
  EXPECT_EQ((*s.sessions->Status("s1"))["completedSegments"], 2);
  auto manifest = ReadSessionFile(ShardsManifestPath(s.Dir(), "s1"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ((*manifest)["completed"], ordered_json::array({0, 2}));
  EXPECT_FALSE(PathExists(s.Dir() / "notes.txt"));
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("efgh")));
  auto finished = s.sessions->Finish("s1");
  ASSERT_TRUE(finished) << finished.error().Text();
  EXPECT_EQ(ReadText((*finished)["path"].get<std::string>()), "abcdefghij");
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

// A disk that takes `room` bytes of data and refuses the rest for space, as a full disk does.
class SmallDiskParts final : public PartFiles {
 public:
  explicit SmallDiskParts(size_t room) : room_(room) {}
  core::Status WriteAt(const std::filesystem::path& path, uint64_t offset,
                       std::span<const uint8_t> bytes) override {
    if (bytes.size() > room_) return core::Fail(os::ErrnoError("write", ENOSPC));
    room_ -= bytes.size();
    return WriteAtOffset(path, offset, bytes);
  }
  core::Status Sync(const std::filesystem::path& path) override { return SyncPartFile(path); }

 private:
  size_t room_;
};

// The write that finds the disk full fails saying so and how much the download still needs;
// the session keeps what it had, and its cancel removes every file it wrote.
TEST(ShardSessionsTest, AWriteOnAFullDiskSaysHowMuchIsNeededAndTheCancelRemovesTheFiles) {
  Shards s;
  SmallDiskParts parts(5);
  s.Reopen(&parts);
  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 0, B64("abcd")));
  auto full = s.sessions->Write("s1", 1, B64("efgh"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text().rfind("No space left on device: the download needs 6 B more", 0), 0u)
      << full.error().Text();
  const auto said = SaidOf(full.error());
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ((*said)["key"], "data_download_disk_full");
  EXPECT_EQ((*said)["values"]["needed"], "6 B");
  auto status = s.sessions->Status("s1");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["bytesDone"], 4);
  ASSERT_TRUE(s.sessions->Cancel("s1"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(s.Dir())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A segment written in pieces is recorded (in the answer, the manifest and an event) only once
// its last piece is written; pieces out of order or past the segment's end are refused, and a
// segment whose pieces a restart or a failed write interrupted begins again at offset 0.
TEST(ShardSessionsTest, ASegmentInPiecesIsRecordedByItsLastPieceAndBeginsAgainAfterABreak) {
  Shards s;
  SmallDiskParts parts(7);
  s.Reopen(&parts);
  ASSERT_TRUE(s.sessions->Start(Layout()));
  const size_t events = s.events.Events().size();
  auto first = s.sessions->Write("s1", 0, B64("ab"), 0);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)["completedSegments"], 0);
  EXPECT_EQ((*first)["bytesDone"], 0);
  EXPECT_EQ(s.events.Events().size(), events);
  EXPECT_EQ((*ReadSessionFile(ShardsManifestPath(s.Dir(), "s1")))["completed"],
            ordered_json::array());
  struct Refused {
    uint64_t index;
    std::string data;
    uint64_t at;
    const char* error;
  } refused[] = {
      {0, B64("d"), 3, "segment 0 piece at 3, expected one at 2"},
      {0, B64("cde"), 2, "segment 0 piece at 2 of 3 bytes runs past its 4"},
      {1, B64("gh"), 2, "segment 1 piece at 2, expected one at 0"},
      {2, B64("ij"), 3, "segment 2 piece at 3, expected one at 0"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    auto r = s.sessions->Write("s1", c.index, c.data, c.at);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  auto last = s.sessions->Write("s1", 0, B64("cd"), 2);
  ASSERT_TRUE(last) << last.error().Text();
  EXPECT_EQ((*last)["completedSegments"], 1);
  EXPECT_EQ(s.events.Events().size(), events + 1);
  EXPECT_EQ((*ReadSessionFile(ShardsManifestPath(s.Dir(), "s1")))["completed"],
            ordered_json::array({0}));
  // The disk has room for 3 more bytes: a piece that does not fit fails for space, and what
  // followed it is refused until the segment begins again.
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("e"), 0));
  auto full = s.sessions->Write("s1", 1, B64("fgh"), 1);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text().rfind("No space left on device", 0), 0u) << full.error().Text();
  auto after = s.sessions->Write("s1", 1, B64("f"), 1);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(), "segment 1 piece at 1, expected one at 0");
  // A restart forgets pieces not yet recorded.
  s.Reopen();
  ASSERT_TRUE(s.sessions->Start(Layout()));
  ASSERT_TRUE(s.sessions->Write("s1", 1, B64("ef"), 0));
  s.Reopen();
  auto resumed = s.sessions->Start(Layout());
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["completedSegments"], ordered_json::array({0}));
  auto stale = s.sessions->Write("s1", 1, B64("gh"), 2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Text(), "segment 1 piece at 2, expected one at 0");
  for (auto [index, at, data] :
       {std::tuple<uint64_t, uint64_t, const char*>{1, 0, "efg"}, {1, 3, "h"}, {2, 0, "ij"}}) {
    auto w = s.sessions->Write("s1", index, B64(data), at);
    ASSERT_TRUE(w) << w.error().Text();
  }
  auto finished = s.sessions->Finish("s1");
  ASSERT_TRUE(finished) << finished.error().Text();
  EXPECT_EQ(ReadText((*finished)["path"].get<std::string>()), "abcdefghij");
}

}  // namespace
}  // namespace zelk::desktop::downloads
