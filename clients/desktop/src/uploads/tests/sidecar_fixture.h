// What the sidecar tests share: a fresh folder with a home for the stand-in sidecar (its
// script and its records), and a manager whose shipped program is the stand-in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "clients/desktop/src/process/process_identity.h"
#include "clients/desktop/src/uploads/sidecar_manager.h"

namespace zelk::desktop::uploads::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` every 20 ms for at most `limit`.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("desktop-sidecar-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(Home());
    fs::create_directories(App());
    Script({{"mode", "serve"}});
  }
  // A stand-in that is still ending may write its last record while the folder goes: removal is
  // tried again until it holds.
  void TearDown() override {
    EXPECT_TRUE(Eventually([&] {
      std::error_code ec;
      fs::remove_all(root_, ec);
      return !ec;
    }, 5s)) << root_ << " could not be removed";
  }

  fs::path Home() const { return root_ / "home"; }
  fs::path App() const { return root_ / "app"; }
  void Script(const json& script) { std::ofstream(Home() / "stub.json") << script.dump(); }

  SidecarOptions Options() const {
    SidecarOptions o;
    o.app_dir = App().string();
    o.env = {{"HOME", Home().string()}, {"PATH", "/usr/bin:/bin"}};
    o.shipped = {STUB_SIDECAR_PATH};
    return o;
  }

  // What the stand-in of `pid` recorded at its start.
  json Started(pid_t pid) const {
    const fs::path p = Home() / ("started-" + std::to_string(pid) + ".json");
    if (!Eventually([&] { return fs::exists(p) && !ReadText(p).empty(); })) return nullptr;
    return json::parse(ReadText(p), nullptr, false);
  }
  int StartedCount() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(Home())) {
      n += e.path().filename().string().starts_with("started-") ? 1 : 0;
    }
    return n;
  }
  // True once `pid` has ended (a zombie counts as ended).
  static bool Ends(pid_t pid, std::chrono::milliseconds limit = 10s) {
    return Eventually([pid] { return !process::ProcessIsRunning(static_cast<uint32_t>(pid)); },
                      limit);
  }

  fs::path root_;
};

}  // namespace zelk::desktop::uploads::testing
