/*
 * Checks what a start of the program does with sessions an earlier run left unfinished. Each test
 * writes a session file and a partial part file to disk, serves the intent lookup and the bytes
 * from one fake gateway, calls the startup resume, then reads the outcome from the status, the
 * folder and the requests counted. The sessions must be on disk before the resume call, since that
 * is where it finds them.
 */
#include <gtest/gtest.h>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "clients/desktop/src/downloads/ranged/tests/harness.h"
#include "clients/desktop/src/downloads/records/session_records.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::Content;
using testing::FakeServer;
using testing::Harness;
using testing::HeadReply;
using testing::SeenRequest;

// A session file of an earlier run with its first chunk stored.
void LeaveSession(const Harness& h, const std::string& id, const std::string& gateway,
                  const std::string& content, const std::string& visibility = "public") {
  std::filesystem::create_directories(h.Downloads());
  DownloadSession s;
  s.intent_id = id;
  s.file_name = id + ".txt";
  s.file_size = content.size();
  s.chunk_size = 1024;
  // Must agree with the part file written below: chunk 0 is bytes 0 to 1023, so a 3000-byte file
  // still needs 1024-2047 and 2048-2999.
  s.completed = {0};
  s.gateway_url = gateway;
  s.visibility = visibility;
  s.updated_at = 5;
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(WriteJsonAtomically(SessionJsonPath(h.Downloads(), id), SessionToJson(s)));
  testing::WriteText(DownloadPartPath(h.Downloads(), id), content.substr(0, 1024));
}

TEST(StartupResumeTest, LiveIntentsResumeAndOthersStayWhereTheyAre) {
  Harness h;
  const std::string content = Content(3000);
  const std::string root =
      SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
  // The live record gives its size as a string and its root with a 0x prefix, and must still match
  // the session. The private record would match too, so only its visibility keeps it from
  // resuming.
  std::map<std::string, ordered_json> intents = {
      {"live", {{"file_size", "3000"}, {"file_root", "0x" + root}, {"status", "active"}}},
      {"expired", {{"file_size", 3000}, {"file_root", root}, {"status", "Expired"}}},
      {"terminated", {{"fileSize", 3000}, {"fileRoot", root}, {"terminated_at_unix", 1}}},
      {"resized", {{"file_size", 3001}, {"file_root", root}}},
      {"rootless", {{"file_size", 3000}}},
      {"private", {{"file_size", 3000}, {"file_root", root}}},
  };
  FakeServer gateway([&](const SeenRequest& r) -> std::string {
    if (r.path.starts_with("/intents/")) {
      // "/intents/" is nine characters, so the rest of the path is the id.
      auto it = intents.find(r.path.substr(9));
      return it == intents.end() ? FakeServer::Reply(404, "") : FakeServer::Reply(200, it->second.dump());
    }
    if (r.path == "/retrieval/nodes") return FakeServer::Reply(404, "");
    if (r.method == "HEAD") return HeadReply(content.size());
    return FakeServer::Partial(content, r);
  });
  for (const auto& [id, answer] : intents) {
    LeaveSession(h, id, gateway.Url("//"), content, id == "private" ? "private" : "public");
  }
  // The statuses are read next without waiting, so the test relies on the resumed transfer having
  // ended when this returns.
  h.ranged->ResumeOnStartup();

  auto live = h.ranged->Status("live");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["status"], "completed") << live->dump();
  EXPECT_EQ(testing::ReadText(h.Downloads() / "live.txt"), content);
  for (const char* id : {"expired", "terminated", "resized", "rootless", "private"}) {
    SCOPED_TRACE(id);
    // No status means the session was never taken up, while its file stays on disk.
    EXPECT_FALSE(h.ranged->Status(id));
    EXPECT_TRUE(PathExists(SessionJsonPath(h.Downloads(), id)));
  }
  // The private one was never looked up; the lookup URL lost the trailing slashes.
  EXPECT_EQ(gateway.Count("/intents/private"), 0);
  EXPECT_EQ(gateway.Count("/intents/live"), 1);
}

TEST(StartupResumeTest, TheChainRootChecksTheResumedBytes) {
  Harness h;
  const std::string content = Content(3000);
  const std::string root =
      SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
  std::string served = content;
  // Byte 2500 lies in chunk 2, which is still to be fetched, so the altered byte reaches the part
  // file. The length stays 3000, so the size check passes and only the root can tell.
  served[2500] ^= 1;
  FakeServer gateway([&](const SeenRequest& r) -> std::string {
    if (r.path.starts_with("/intents/")) {
      return FakeServer::Reply(200, ordered_json({{"file_size", 3000}, {"file_root", root}}).dump());
    }
    if (r.path == "/retrieval/nodes") return FakeServer::Reply(404, "");
    if (r.method == "HEAD") return HeadReply(content.size());
    return FakeServer::Partial(served, r);
  });
  LeaveSession(h, "x", gateway.Url(""), content);
  h.ranged->ResumeOnStartup();
  auto x = h.ranged->Status("x");
  ASSERT_TRUE(x);
  EXPECT_EQ((*x)["status"], "error");
  EXPECT_EQ((*x)["error"], "downloaded file does not match its file root");
}

}  // namespace
}  // namespace zelk::desktop::downloads
