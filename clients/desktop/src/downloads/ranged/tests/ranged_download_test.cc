#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/power_loss_parts.h"
#include "clients/desktop/src/downloads/files/tests/snapshot_keys.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "clients/desktop/src/downloads/ranged/tests/harness.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/session_records.h"
#include "platform/core/status_macros.h"
#include "platform/http/serve_mux.h"
#include "platform/http/server.h"
#include "platform/os/tests/over_local_file_system.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::Content;
using testing::FakeServer;
using testing::Harness;
using testing::MinorFaults;
using testing::HeadReply;
using testing::RecordingSink;
using testing::ReadText;
using testing::SeenRequest;

constexpr char kId[] = "intent-1";
constexpr size_t kSize = 5000;  // five chunks of 1024 bytes, the last 904

// A gateway without retrieval nodes that serves `content` for kId; `chunk` answers ranged GETs.
FakeServer::Script Gateway(const std::string& content,
                           std::function<std::string(const SeenRequest&)> chunk = nullptr) {
  return [content, chunk](const SeenRequest& r) -> std::string {
    if (r.path == "/retrieval/nodes") return FakeServer::Reply(404, "");
    if (r.path == std::string("/download/") + kId) {
      if (r.method == "HEAD") return HeadReply(content.size(), "ETag: W/\"v1\"\r\n");
      return chunk ? chunk(r) : FakeServer::Partial(content, r);
    }
    return FakeServer::Reply(404, "");
  };
}

ordered_json Options(const FakeServer& gateway, const std::string& content, bool roots = true) {
  ordered_json o = {{"intentId", kId}, {"gatewayUrl", gateway.Url("/")},
                    {"fileSize", content.size()}, {"fileName", "../report.pdf"}};
  if (roots) {
    const std::string root = SegmentRootOf(std::span(
        reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
    o["fileRoot"] = "0x" + root;
    o["segmentRoots"] = {root};
  }
  return o;
}

int Gets(const FakeServer& s) {
  int n = 0;
  for (const auto& r : s.Seen()) n += r.method == "GET" && r.path.starts_with("/download/");
  return n;
}

TEST(RangedDownloadTest, ChunksArriveInPlaceAndTheCheckedFileIsMovedIntoTheDownloads) {
  Harness h;
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  auto snapshot = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
  EXPECT_EQ((*snapshot)["error"], "");
  EXPECT_EQ((*snapshot)["bytesDone"], kSize);
  EXPECT_EQ((*snapshot)["completedChunks"], 5);
  EXPECT_EQ((*snapshot)["source"], "gateway");
  EXPECT_EQ((*snapshot)["sources"], ordered_json::array({"gateway"}));
  EXPECT_EQ((*snapshot)["endpoints"], ordered_json::array({gateway.Url("")}));
  const std::filesystem::path final_path = h.Downloads() / "report.pdf";
  EXPECT_EQ((*snapshot)["path"], final_path.string());
  EXPECT_EQ(ReadText(final_path), content);
  EXPECT_FALSE(PathExists(SessionJsonPath(h.Downloads(), kId)));
  EXPECT_FALSE(PathExists(DownloadPartPath(h.Downloads(), kId)));
  EXPECT_EQ(Gets(gateway), 5);
  // Registered, each stored chunk, completed.
  EXPECT_GE(h.events.Events().size(), 7u);
  EXPECT_EQ(h.events.Events().back().second["status"], "completed");
  // A second start answers the completed download at once.
  auto again = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "completed");
  EXPECT_EQ(Gets(gateway), 5);
}

// Every progress event, from registration to completion or failure, is a DownloadSnapshot with
// exactly its keys, in its order, as the page receives it.
TEST(RangedDownloadTest, EveryProgressEventIsADownloadSnapshotWithItsKeysInOrder) {
  const std::vector<std::string>& want = testing::kDownloadSnapshotKeys;
  for (const bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "a failed download" : "a completed download");
    Harness h;
    const std::string content = Content(kSize);
    std::string served = content;
    if (corrupt) served[10] ^= 1;
    FakeServer gateway(Gateway(served));
    auto snapshot = h.ranged->Start(Options(gateway, content));
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    EXPECT_EQ((*snapshot)["status"], corrupt ? "error" : "completed");
    const auto events = h.events.OrderedEvents();
    ASSERT_GE(events.size(), 2u);
    for (const auto& [name, payload] : events) {
      SCOPED_TRACE(payload.dump());
      EXPECT_EQ(name, "downloads:progress");
      std::vector<std::string> keys;
      for (const auto& [key, value] : payload.items()) keys.push_back(key);
      EXPECT_EQ(keys, want);
    }
    EXPECT_EQ(events.back().second["status"], corrupt ? "error" : "completed");
  }
}

TEST(RangedDownloadTest, AWrongByteFromTheGatewayFailsTheDownloadInsteadOfCompletingIt) {
  Harness h;
  const std::string content = Content(kSize);
  std::string served = content;
  served[2100] ^= 1;
  FakeServer gateway(Gateway(served));
  auto snapshot = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "error");
  EXPECT_EQ((*snapshot)["error"], "downloaded segment 0 does not match its segment root");
  EXPECT_EQ((*snapshot)["path"], "");
  EXPECT_FALSE(PathExists(h.Downloads() / "report.pdf"));
  // The wrong bytes are not kept for a later resume.
  EXPECT_FALSE(PathExists(DownloadPartPath(h.Downloads(), kId)));
  EXPECT_FALSE(PathExists(SessionJsonPath(h.Downloads(), kId)));
}

TEST(RangedDownloadTest, AFileRootAloneIsCheckedToo) {
  Harness h;
  const std::string content = Content(kSize);
  std::string served = content;
  served[10] ^= 1;
  FakeServer gateway(Gateway(served));
  ordered_json options = Options(gateway, content);
  options.erase("segmentRoots");
  auto snapshot = h.ranged->Start(options);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["status"], "error");
  EXPECT_EQ((*snapshot)["error"], "downloaded file does not match its file root");
}

TEST(RangedDownloadTest, GatewayAnswersThatEndOrRepeatAChunk) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&, const SeenRequest&)> answer;
    const char* error;
    int gets;
  } cases[] = {
      {"200 is no ranged download",
       [](const std::string& c, const SeenRequest&) { return FakeServer::Reply(200, c); },
       "gateway did not honour the Range request (no resumable download)", 1},
      {"503 is repeated three times",
       [](const std::string&, const SeenRequest&) { return FakeServer::Reply(503, "busy"); },
       "download range returned HTTP 503", 3},
      {"429 is repeated three times",
       [](const std::string&, const SeenRequest&) { return FakeServer::Reply(429, "slow"); },
       "download range returned HTTP 429", 3},
      {"403 ends at once",
       [](const std::string&, const SeenRequest&) { return FakeServer::Reply(403, "no"); },
       "download range returned HTTP 403", 1},
      {"content range of other bytes",
       [](const std::string& c, const SeenRequest&) {
         return FakeServer::Reply(206, c.substr(1, 999), "Content-Range: bytes 1-999/1000\r\n");
       },
       "download range mismatch", 1},
      {"content range with an unknown total",
       [](const std::string& c, const SeenRequest&) {
         return FakeServer::Reply(206, c, "Content-Range: bytes 0-999/*\r\n");
       },
       "download range mismatch", 1},
      {"short body is repeated",
       [](const std::string& c, const SeenRequest&) {
         return FakeServer::Reply(206, c.substr(0, 10), "Content-Range: bytes 0-999/1000\r\n");
       },
       "download range length 10, expected 1000", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string content = Content(1000);  // one chunk
    FakeServer gateway(Gateway(content, [&](const SeenRequest& r) { return c.answer(content, r); }));
    auto snapshot = h.ranged->Start(Options(gateway, content));
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    EXPECT_EQ((*snapshot)["status"], "error");
    EXPECT_EQ((*snapshot)["error"], c.error);
    EXPECT_EQ(Gets(gateway), c.gets);
    // The chunk was not stored: the session stays for a later start.
    EXPECT_TRUE(PathExists(SessionJsonPath(h.Downloads(), kId)));
  }
}

TEST(RangedDownloadTest, TheRequestIsCheckedBeforeAnythingHappens) {
  Harness h;
  const std::string content = Content(10);
  FakeServer gateway(Gateway(content));
  struct Case {
    ordered_json options;
    const char* error;
  } cases[] = {
      {{{"intentId", std::string(129, 'a')}}, "invalid intent id"},
      {{{"intentId", "../x"}}, "invalid intent id"},
      {{{"intentId", 5}}, "invalid intent id"},
      {{{"intentId", "a"}, {"gatewayUrl", "/path"}}, "invalid gateway url"},
      {{{"intentId", "a"}}, "invalid gateway url"},
      {{{"intentId", "a"}, {"gatewayUrl", "ftp://g.test"}}, "gateway must be http(s)"},
      {{{"intentId", "a"}, {"gatewayUrl", "https://g.test"}, {"fileSize", 9007199254740992ULL}},
       "invalid file size"},
      {{{"intentId", "a"}, {"gatewayUrl", "https://g.test"}, {"fileSize", 1.5}}, "invalid file size"},
      {{{"intentId", "a"}, {"gatewayUrl", "https://g.test"}, {"fileSize", 1},
        {"fileRoot", "ab"}, {"segmentRoots", {"cd"}}},
       "manifest fileRoot does not match its segment roots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto r = h.ranged->Start(c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(h.Downloads()));
  EXPECT_TRUE(gateway.Seen().empty());
}

TEST(RangedDownloadTest, AGatewayReportingAnotherSizeStopsTheStart) {
  Harness h;
  const std::string content = Content(kSize);
  FakeServer gateway([&](const SeenRequest& r) {
    return r.method == "HEAD" ? HeadReply(kSize - 1) : FakeServer::Reply(404, "");
  });
  auto r = h.ranged->Start(Options(gateway, content));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "download size 4999 does not match chain size 5000");
}

// A gateway whose chunk answers wait until the test lets them go.
struct HeldGateway {
  explicit HeldGateway(std::string c)
      : content(std::move(c)), server(Gateway(content, [this](const SeenRequest& r) {
          {
            std::unique_lock lock(mu);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [&] { return released || FakeServer::Range(r).first == 0; });
          }
          return FakeServer::Partial(content, r);
        })) {}
  ~HeldGateway() { Release(); }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  void WaitForRequests(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting >= n; });
  }

  std::string content;
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool released = false;
  FakeServer server;
};

TEST(RangedDownloadTest, APausedDownloadResumesInPlaceWithTheChunksItHas) {
  Harness h;
  HeldGateway gateway(Content(kSize));
  ordered_json first;
  std::thread run([&] { first = h.ranged->Start(Options(gateway.server, gateway.content)).value(); });
  gateway.WaitForRequests(4);
  // Chunk 0 is answered at once; wait until it is stored.
  for (int i = 0; i < 500 && (*h.ranged->Status(kId))["completedChunks"] != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto paused = h.ranged->Pause(kId);
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["status"], "paused");
  run.join();
  EXPECT_EQ(first["status"], "paused");
  EXPECT_EQ(first["completedChunks"], 1);
  EXPECT_TRUE(PathExists(SessionJsonPath(h.Downloads(), kId)));
  EXPECT_TRUE(h.ranged->Active().size() == 1);

  gateway.Release();
  auto resumed = h.ranged->Start(Options(gateway.server, gateway.content));
  ASSERT_TRUE(resumed) << resumed.error().Text();
  EXPECT_EQ((*resumed)["status"], "completed") << resumed->dump();
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), gateway.content);
  // Chunk 0 was fetched once: the resumed run asked only for what was missing.
  int chunk0 = 0;
  for (const auto& r : gateway.server.Seen()) {
    auto range = r.header.find("range");
    if (r.method == "GET" && range != r.header.end() && range->second == "bytes=0-1023") ++chunk0;
  }
  EXPECT_EQ(chunk0, 1);
  EXPECT_TRUE(h.ranged->Active().empty());
  // Pausing what has ended changes nothing.
  EXPECT_EQ((*h.ranged->Pause(kId))["status"], "completed");
}

// The completion check of a run that the test holds until it lets it end: a failure (or, with
// `passes`, the real check's answer) that arrives late, once the test has changed the download
// under it. Later checks are the real one.
struct HeldCheck {
  explicit HeldCheck(bool passes = false) : passes(passes) {}
  core::Status operator()(const std::filesystem::path& part, uint64_t size,
                          const ExpectedRoots& expected) {
    std::unique_lock lock(mu);
    if (calls++ == 0) {
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      if (passes) {
        lock.unlock();
        return VerifyDownloadedFile(part, size, expected.file_root, expected.segment_roots,
                                    expected.segment_size);
      }
      return core::Fail("downloaded bytes do not match the file root");
    }
    lock.unlock();
    return VerifyDownloadedFile(part, size, expected.file_root, expected.segment_roots,
                                expected.segment_size);
  }
  void WaitUntilHeld() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls > 0; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }

  const bool passes;
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool released = false;
};

// The failure of a run reaches the download only while that run owns it and it is running: a
// run paused during its completion check, and resumed before the check fails, leaves the
// resumed run's state alone, and a paused one stays paused; either way the late failure still
// sends a progress event, a DownloadSnapshot with its keys in their order.
TEST(RangedDownloadTest, ALateFailureOfAnEarlierRunChangesNothing) {
  const struct {
    const char* name;
    bool resumed;  // a start resumes the download before the earlier run's check fails
    const char* late_status;
  } cases[] = {
      {"paused and resumed", true, "running"},
      {"paused", false, "paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = std::make_shared<HeldCheck>();
    Harness h(1024, [check](const std::filesystem::path& part, uint64_t size,
                            const ExpectedRoots& expected) { return (*check)(part, size, expected); });
    const std::string content = Content(kSize);
    FakeServer gateway(Gateway(content));
    std::thread first([&] { (void)h.ranged->Start(Options(gateway, content)); });
    check->WaitUntilHeld();  // every chunk is stored; the run is in its completion check
    ASSERT_EQ((*h.ranged->Pause(kId))["status"], "paused");
    std::optional<core::Result<ordered_json>> resumed;
    std::thread second;
    if (c.resumed) {
      const size_t before = h.events.OrderedEvents().size();
      second = std::thread([&] { resumed = h.ranged->Start(Options(gateway, content)); });
      // The resume has taken the download over (it says so in an event) and waits for the
      // earlier run to end.
      ASSERT_TRUE(h.events.WaitUntil([&](const RecordingSink::OrderedList& events) {
        return events.size() > before && events.back().second["status"] == "running";
      }));
    }
    const size_t at_release = h.events.OrderedEvents().size();
    check->Release();
    // The late failure's event.
    ASSERT_TRUE(h.events.WaitUntil([&](const RecordingSink::OrderedList& events) {
      return events.size() > at_release;
    }));
    first.join();
    const ordered_json late = h.events.OrderedEvents()[at_release].second;
    EXPECT_EQ(testing::KeysOf(late), testing::kDownloadSnapshotKeys);
    EXPECT_EQ(late["status"], c.late_status) << late.dump();
    EXPECT_EQ(late["error"], "");
    if (c.resumed) {
      second.join();
    } else {
      EXPECT_EQ((*h.ranged->Status(kId))["status"], "paused");
      resumed = h.ranged->Start(Options(gateway, content));
    }
    ASSERT_TRUE(resumed.has_value() && resumed->has_value());
    EXPECT_EQ((**resumed)["status"], "completed") << (*resumed)->dump();
    EXPECT_EQ((**resumed)["error"], "");
    EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
    for (const auto& [name, payload] : h.events.OrderedEvents()) {
      EXPECT_EQ(testing::KeysOf(payload), testing::kDownloadSnapshotKeys);
      EXPECT_NE(payload["status"], "error") << payload.dump();
    }
  }
}

// A run paused during its completion check, whose check then passes, no longer owns the
// download and moves nothing: the run that resumes it checks the file again and moves it into
// place once, so no second copy appears and no run fails on a part file another moved away.
TEST(RangedDownloadTest, ARunThatLostItsDownloadDuringTheCheckMovesNothing) {
  for (const bool resume_early : {true, false}) {
    SCOPED_TRACE(resume_early ? "resumed before the check passes" : "resumed after");
    auto check = std::make_shared<HeldCheck>(/*passes=*/true);
    Harness h(1024, [check](const std::filesystem::path& part, uint64_t size,
                            const ExpectedRoots& expected) { return (*check)(part, size, expected); });
    const std::string content = Content(kSize);
    FakeServer gateway(Gateway(content));
    std::thread first([&] { (void)h.ranged->Start(Options(gateway, content)); });
    check->WaitUntilHeld();
    ASSERT_EQ((*h.ranged->Pause(kId))["status"], "paused");
    std::optional<core::Result<ordered_json>> resumed;
    std::thread second;
    if (resume_early) {
      const size_t before = h.events.OrderedEvents().size();
      second = std::thread([&] { resumed = h.ranged->Start(Options(gateway, content)); });
      ASSERT_TRUE(h.events.WaitUntil([&](const RecordingSink::OrderedList& events) {
        return events.size() > before && events.back().second["status"] == "running";
      }));
    }
    check->Release();
    first.join();
    if (resume_early) {
      second.join();
    } else {
      // The earlier run left the paused download where it was.
      EXPECT_EQ((*h.ranged->Status(kId))["status"], "paused");
      EXPECT_FALSE(PathExists(h.Downloads() / "report.pdf"));
      resumed = h.ranged->Start(Options(gateway, content));
    }
    ASSERT_TRUE(resumed.has_value() && resumed->has_value());
    EXPECT_EQ((**resumed)["status"], "completed") << (*resumed)->dump();
    EXPECT_EQ((**resumed)["error"], "");
    EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
    EXPECT_FALSE(PathExists(h.Downloads() / "report (1).pdf"));
    for (const auto& [name, payload] : h.events.OrderedEvents()) {
      EXPECT_NE(payload["status"], "error") << payload.dump();
    }
  }
}

TEST(RangedDownloadTest, CancelEndsTheTransferAndDeletesItsFiles) {
  Harness h;
  HeldGateway gateway(Content(kSize));
  ordered_json first;
  std::thread run([&] { first = h.ranged->Start(Options(gateway.server, gateway.content)).value(); });
  gateway.WaitForRequests(4);
  auto cancelled = h.ranged->Cancel(kId);
  run.join();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  EXPECT_EQ((*cancelled)["source"], "");
  EXPECT_FALSE(PathExists(SessionJsonPath(h.Downloads(), kId)));
  EXPECT_FALSE(PathExists(DownloadPartPath(h.Downloads(), kId)));
  EXPECT_EQ((*h.ranged->Status(kId))["status"], "cancelled");
  EXPECT_FALSE(h.ranged->Cancel("unknown"));
  EXPECT_FALSE(h.ranged->Status(""));
  EXPECT_FALSE(h.ranged->Pause("unknown"));
}

// A session file of an earlier run with chunks 0 and 1 stored under `etag`, and a part file
// holding `stored` for them.
void LeaveSession(const Harness& h, const std::string& etag, const std::string& stored) {
  std::filesystem::create_directories(h.Downloads());
  DownloadSession s;
  s.intent_id = kId;
  s.file_name = "old.pdf";
  s.file_size = kSize;
  s.etag = etag;
  s.chunk_size = 1024;
  s.completed = {0, 1};
  s.sources_seen = {"retrieval"};
  s.started_at = 42;
  ASSERT_TRUE(WriteJsonAtomically(SessionJsonPath(h.Downloads(), kId), SessionToJson(s)));
  testing::WriteText(DownloadPartPath(h.Downloads(), kId), stored);
}

TEST(RangedDownloadTest, ASessionFileOfAnEarlierRunIsResumed) {
  Harness h;
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  LeaveSession(h, "\"v1\"", content.substr(0, 2048));
  auto snapshot = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
  EXPECT_EQ((*snapshot)["startedAt"], 42);
  EXPECT_EQ((*snapshot)["sources"], ordered_json::array({"retrieval", "gateway"}));
  EXPECT_EQ(Gets(gateway), 3);
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
}

TEST(RangedDownloadTest, ASessionFileOfAnotherTagIsDiscarded) {
  Harness h;
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  LeaveSession(h, "\"v0\"", std::string(2048, 'x'));
  auto snapshot = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["status"], "completed");
  EXPECT_EQ(Gets(gateway), 5);
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
}

// A power loss after any write or flush of the part file: the session file left on disk names
// only chunks whose bytes are there (a chunk it named but lost would be skipped by the next
// run, whose check would then throw the whole download away), and the next run fetches the
// rest and completes the right file.
TEST(RangedDownloadTest, APowerLossAtAnyStepLeavesASessionNamingOnlyChunksOnDisk) {
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  // Each of the five chunks a write and a flush, then the completion's flush; the last round
  // loses nothing.
  constexpr int kSteps = 5 * 2 + 1;
  for (int loss = 1; loss <= kSteps + 1; ++loss) {
    SCOPED_TRACE("power lost after step " + std::to_string(loss));
    testing::PowerLossParts parts(loss);
    Harness h(1024, {}, &parts);
    auto first = h.ranged->Start(Options(gateway, content));
    ASSERT_TRUE(first) << first.error().Text();
    if ((*first)["status"] == "completed") {
      EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
      continue;
    }
    ASSERT_TRUE(parts.Lost()) << first->dump();
    auto session = ReadSessionFile(SessionJsonPath(h.Downloads(), kId));
    ASSERT_TRUE(session.has_value());
    const std::string part = ReadText(DownloadPartPath(h.Downloads(), kId));
    for (uint64_t i : CompletedIndicesFromJson(*session, 5)) {
      const size_t start = i * 1024;
      const size_t length = std::min<size_t>(1024, kSize - start);
      EXPECT_TRUE(part.size() >= start + length &&
                  part.compare(start, length, content, start, length) == 0)
          << "chunk " << i << " is named in the session file but its bytes are not on disk";
    }
    h.Reopen();
    auto next = h.ranged->Start(Options(gateway, content));
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ((*next)["status"], "completed") << next->dump();
    EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
  }
}

// The local file system, counting the renames of record files into place and the flushes of
// folders.
class CountedRecordFlushes final : public os::testing::OverLocalFileSystem {
 public:
  core::Status Rename(const std::string& from, const std::string& to) override {
    ++renames;
    return OverLocalFileSystem::Rename(from, to);
  }
  core::Status SyncDir(const std::string& dir) override {
    ++folder_flushes;
    return OverLocalFileSystem::SyncDir(dir);
  }

  std::atomic<int> renames{0}, folder_flushes{0};
};

// Each flush of the part file saves the session naming the chunks it took to the disk: the
// session file is flushed and renamed into place, its folder is not (a crash may bring back
// the session before, which names only chunks on the disk as well), so the disk flushes once
// per save, not twice. Only the start's save, which makes the session file, flushes the folder.
TEST(RangedDownloadTest, TheSavesAfterEachFlushLeaveTheSessionsFolderUnflushed) {
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  CountedRecordFlushes records;
  Harness h(1024, {}, nullptr, &records);
  auto snapshot = h.ranged->Start(Options(gateway, content));
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "completed");
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
  EXPECT_GE(records.renames.load(), 2) << "no save after the start's";
  EXPECT_EQ(records.folder_flushes.load(), 1) << records.renames.load() << " saves";
}

// The part file's writes and flushes on the local disk, with the first flush held until the
// test lets it go.
class HeldFirstFlush final : public PartFiles {
 public:
  core::Status WriteAt(const std::filesystem::path& path, uint64_t offset,
                       std::span<const uint8_t> bytes) override {
    RETURN_IF_ERROR(WriteAtOffset(path, offset, bytes));
    std::lock_guard lock(mu_);
    ++writes_;
    cv_.notify_all();
    return {};
  }
  core::Status Sync(const std::filesystem::path& path) override {
    std::unique_lock lock(mu_);
    if (++syncs_ == 1) {
      writes_at_first_flush_ = writes_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    lock.unlock();
    return SyncPartFile(path);
  }
  // Waits (up to 10 s) until `n` writes have been made while the first flush is held.
  bool WritesWhileHeld(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_ >= n && syncs_ >= 1; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Syncs() {
    std::lock_guard lock(mu_);
    return syncs_;
  }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // The writes made before the first flush began: at least the chunks it flushes.
  int WritesAtFirstFlush() {
    std::lock_guard lock(mu_);
    return writes_at_first_flush_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int writes_ = 0;
  int syncs_ = 0;
  int writes_at_first_flush_ = 0;
  bool released_ = false;
};

// A flush that takes its time holds neither the range requests nor the writes of the chunks
// after it, and those chunks share the next flush instead of one each; none is recorded before
// a flush that began after its write has ended.
TEST(RangedDownloadTest, ChunksGoOnArrivingWhileAnEarlierOneIsFlushedAndShareTheNextFlush) {
  const std::string content = Content(kSize);
  FakeServer gateway(Gateway(content));
  HeldFirstFlush parts;
  Harness h(1024, {}, &parts);
  std::optional<core::Result<ordered_json>> result;
  std::thread run([&] { result = h.ranged->Start(Options(gateway, content)); });
  const bool all_written = parts.WritesWhileHeld(5);
  // Nothing is flushed yet, so the session file names no chunk.
  const auto session = ReadSessionFile(SessionJsonPath(h.Downloads(), kId));
  parts.Release();
  run.join();
  EXPECT_TRUE(all_written) << "the chunks after the first waited for its flush";
  EXPECT_EQ(Gets(gateway), 5);
  ASSERT_TRUE(session.has_value());
  EXPECT_TRUE(CompletedIndicesFromJson(*session, 5).empty()) << session->dump();
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((**result)["status"], "completed") << (**result).dump();
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
  // The first flush (of the chunks written when it began), one for those written meanwhile,
  // the completion's.
  EXPECT_LE(parts.Syncs(), 3);
}

// A disk slower than the network holds the range threads once four chunks wait behind a flush:
// while the first flush is held, no more than the chunks it flushes, four waiting and the three
// the other range threads are handing in have been written.
TEST(RangedDownloadTest, ChunksWrittenAheadOfASlowFlushAreBounded) {
  const std::string content = Content(16 * 1024);
  FakeServer gateway(Gateway(content));
  HeldFirstFlush parts;
  Harness h(1024, {}, &parts);
  std::optional<core::Result<ordered_json>> result;
  std::thread run([&] { result = h.ranged->Start(Options(gateway, content)); });
  ASSERT_TRUE(parts.WritesWhileHeld(1));
  // Enough time for unheld range threads to write all sixteen chunks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int written_while_held = parts.Writes();
  parts.Release();
  run.join();
  EXPECT_LE(written_while_held, parts.WritesAtFirstFlush() + 7);
  EXPECT_LT(written_while_held, 16);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((**result)["status"], "completed") << (**result).dump();
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
}

// A gateway that sends its ranges of a file with sendfile, so that serving takes no memory of
// its own per chunk and the page faults counted are the download's.
class FileGateway {
 public:
  explicit FileGateway(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), size_(std::filesystem::file_size(file)) {
    mux_.Handle("GET /download/{id}",
                [this](http::ResponseWriter& w, http::ServerRequest& r) { Serve(w, r); });
    server_.emplace(mux_.AsHandler());
    EXPECT_TRUE(server_->Listen("127.0.0.1:0"));
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~FileGateway() {
    server_->Close();
    serving_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/"; }

 private:
  void Serve(http::ResponseWriter& w, http::ServerRequest& r) {
    if (r.Method() == "HEAD") {
      w.header().Set("Content-Length", std::to_string(size_));
      w.header().Set("ETag", "W/\"v1\"");
      w.WriteHeader(200);
      return;
    }
    SeenRequest seen;
    seen.header["range"] = r.header().Get("range");
    const auto [start, end] = FakeServer::Range(seen);
    w.header().Set("Content-Length", std::to_string(end - start + 1));
    w.header().Set("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                        "/" + std::to_string(size_));
    w.WriteHeader(206);
    (void)w.SendFile(fd_, start, end - start + 1);
  }

  const int fd_;
  const uint64_t size_;
  http::ServeMux mux_;
  std::optional<http::Server> server_;
  std::thread serving_;
};

// Chunk after chunk, a range thread receives each body into the memory of the one before: under
// the desktop's allocator settings (blocks of 1 MiB or more mapped when allocated and unmapped
// when freed) a body taken afresh for each chunk costs a page fault per page, every chunk. Four
// chunks of 2 MiB (one per range thread) and then thirty-two: the page faults grow far less
// than the chunks.
TEST(RangedDownloadTest, EachRangeThreadReceivesItsChunksIntoTheSameMemory) {
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);
  long faults[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string content = Content((i == 0 ? 4 : 32) * 2 * testing::kMiB);
    Harness h(2 * testing::kMiB, [](const std::filesystem::path&, uint64_t, const ExpectedRoots&) {
      return core::Status();
    });
    const std::filesystem::path served = h.dir.Path() / "served.bin";
    std::ofstream(served, std::ios::binary) << content;
    FileGateway gateway(served);
    ordered_json options = {{"intentId", kId}, {"gatewayUrl", gateway.Url()},
                            {"fileSize", content.size()}, {"fileName", "big.bin"}};
    const long before = MinorFaults();
    auto snapshot = h.ranged->Start(options);
    faults[i] = MinorFaults() - before;
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
    EXPECT_EQ(ReadText(h.Downloads() / "big.bin"), content);
  }
  EXPECT_LT(faults[1], 3 * faults[0]) << "4 chunks: " << faults[0] << " faults, 32: " << faults[1];
}

TEST(RangedDownloadTest, AnEmptyFileCompletesAtOnce) {
  Harness h;
  FakeServer gateway(Gateway(""));
  auto snapshot = h.ranged->Start(Options(gateway, "", false));
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ((*snapshot)["status"], "completed");
  EXPECT_EQ((*snapshot)["percent"], 100);
  EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), "");
}

TEST(RangedDownloadTest, ARetrievalNodeServesChunksAndARefusingOneFallsBackToTheGateway) {
  for (bool node_refuses : {false, true}) {
    SCOPED_TRACE(node_refuses ? "refusing node" : "serving node");
    Harness h;
    const std::string content = Content(kSize);
    FakeServer node([&](const SeenRequest& r) {
      if (r.path == "/r/healthz") return FakeServer::Reply(200, "ok");
      if (r.path.starts_with("/r/file")) {
        return node_refuses ? FakeServer::Reply(404, "") : FakeServer::Partial(content, r);
      }
      return FakeServer::Reply(404, "");
    });
    FakeServer gateway([&](const SeenRequest& r) -> std::string {
      if (r.path == "/retrieval/nodes") {
        return FakeServer::Reply(
            200, ordered_json({{"nodes", {{{"id", "n1"}, {"url", node.Url("/r/")}}}}}).dump());
      }
      if (r.path.starts_with("/retrieval/url/")) {
        return FakeServer::Reply(
            200, ordered_json({{"url", node.Url("/r/file?sig=1")}, {"expires_in", 600}}).dump());
      }
      if (r.method == "HEAD") return HeadReply(content.size());
      return FakeServer::Partial(content, r);
    });
    auto snapshot = h.ranged->Start(Options(gateway, content));
    ASSERT_TRUE(snapshot) << snapshot.error().Text();
    EXPECT_EQ((*snapshot)["status"], "completed") << snapshot->dump();
    EXPECT_EQ(ReadText(h.Downloads() / "report.pdf"), content);
    if (node_refuses) {
      EXPECT_EQ((*snapshot)["source"], "gateway");
      EXPECT_EQ(Gets(gateway), 5);
    } else {
      EXPECT_EQ((*snapshot)["source"], "retrieval");
      EXPECT_EQ((*snapshot)["sources"], ordered_json::array({"retrieval"}));
      EXPECT_EQ((*snapshot)["endpoints"], ordered_json::array({node.Url("")}));
      EXPECT_EQ(Gets(gateway), 0);
    }
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
