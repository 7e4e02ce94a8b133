// The download manager at the application's exit: closing it while its start-up resume waits on
// a slow gateway (for the intent check, or for a range of a resumed download) ends promptly,
// leaves no thread of its own behind and keeps the unfinished session for the next run.
#include "clients/desktop/src/downloads/download_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/recording_sink.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "clients/desktop/src/downloads/records/session_records.h"

namespace zelk::desktop::downloads {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::SeenRequest;

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists() ? 1 : 0;
  return n;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(DownloadManagerTest, ClosingDuringTheStartupResumeEndsPromptlyAndLeavesNoThread) {
  const std::string content(3000, 'x');
  const std::string root =
      SegmentRootOf(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())).value();
  // Where the gateway holds its answer: the intent check, or a range of the resumed download.
  for (const std::string held : {"/intents/", "/download/"}) {
    SCOPED_TRACE(held);
    testing::TempDir dir;
    testing::RecordingSink events;
    std::atomic<bool> released{false};
    FakeServer gateway([&](const SeenRequest& r) -> std::string {
      if (r.path.starts_with(held) && r.method == "GET") {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!released.load() && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(10ms);
        }
      }
      if (r.path.starts_with("/intents/")) {
        return FakeServer::Reply(200, nlohmann::json{{"file_size", content.size()},
                                                     {"file_root", root}}.dump());
      }
      if (r.method == "HEAD") {
        return "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
      }
      if (r.path.starts_with("/download/")) return FakeServer::Partial(content, r);
      return FakeServer::Reply(404, "");
    });
    const std::filesystem::path downloads = dir.Path() / "downloads";
    std::filesystem::create_directories(downloads);
    DownloadSession s;
    s.intent_id = "left";
    s.file_name = "left.txt";
    s.file_size = content.size();
    s.chunk_size = 1024;
    s.completed = {0};
    s.gateway_url = gateway.Url("");
    s.visibility = "public";
    s.updated_at = 5;
    ASSERT_TRUE(WriteJsonAtomically(SessionJsonPath(downloads, "left"), SessionToJson(s)));
    testing::WriteText(DownloadPartPath(downloads, "left"), content.substr(0, 1024));

    DownloadManagerOptions o;
    o.app_data_dir = dir.Path();
    o.events = &events;
    o.allow_private_targets = true;
    o.chunk_size = 1024;
    std::optional<DownloadManager> manager(std::in_place, std::move(o));
    const size_t before = ThreadCount();
    manager->StartResume();
    ASSERT_TRUE(Eventually([&] { return gateway.Count(held) > 0; }));

    const auto start = std::chrono::steady_clock::now();
    manager->Close();
    // Well under the 5 s limit of the intent check and the 60 s of a range.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const size_t ranges = static_cast<size_t>(gateway.Count("/download/"));
    released = true;
    manager->StartResume();  // after Close: starts nothing
    // Nothing more reaches the gateway, and the session waits for the next run.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(static_cast<size_t>(gateway.Count("/download/")), ranges);
    EXPECT_TRUE(PathExists(SessionJsonPath(downloads, "left")));
    EXPECT_TRUE(PathExists(DownloadPartPath(downloads, "left")));
    // Once the manager (and with it its kept-alive connections) is gone, so is every thread
    // the resume started; the gateway's threads for those connections end with them.
    manager.reset();
    EXPECT_TRUE(Eventually([&] { return ThreadCount() <= before; }))
        << ThreadCount() << " threads, " << before << " before the resume";
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
