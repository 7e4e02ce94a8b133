#include "clients/desktop/src/command/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "clients/desktop/src/command/command_table.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;

// A main thread of the test's own: posted functions run in order when Drain is called.
class FakeMain {
 public:
  Dispatcher::Post Poster() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mu_);
      posted_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted functions until `done` holds or 30 s pass; false on time-out.
  bool RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return false;
      auto f = std::move(posted_.front());
      posted_.erase(posted_.begin());
      lock.unlock();
      f();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> posted_;
};

struct Answer {
  bool got = false;
  core::Result<json> result = json();
};

Dispatcher::Reply Into(Answer& a) {
  return [&a](core::Result<json> r) {
    a.got = true;
    a.result = std::move(r);
  };
}

TEST(DispatcherTest, TheTableHasTheFiftyEightNamesOnce) {
  std::set<std::string_view> names;
  for (const auto& e : CommandTable()) names.insert(e.name);
  EXPECT_EQ(CommandTable().size(), 58u);
  EXPECT_EQ(names.size(), 58u);
}

TEST(DispatcherTest, NamesMatchExactlyOrAreNotFound) {
  TaskPool pool(2);
  FakeMain main;
  Dispatcher d(pool, main.Poster());
  ASSERT_TRUE(d.Install(
      {"app_version", false, [](const json&) -> core::Result<json> { return json("0.1.149"); }}));
  for (const char* name :
       {"App_Version", "app_version ", " app_version", "app_versio", "plugin:event|listen", ""}) {
    SCOPED_TRACE(name);
    Answer a;
    EXPECT_FALSE(d.Dispatch(name, json::object(), Into(a)));
    EXPECT_FALSE(a.got);
  }
  EXPECT_EQ(Dispatcher::NotFoundText("App_Version"), "Command App_Version not found");
  Answer a;
  EXPECT_TRUE(d.Dispatch("app_version", json::object(), Into(a)));
  ASSERT_TRUE(a.got);
  EXPECT_EQ(*a.result, "0.1.149");
}

TEST(DispatcherTest, CommandsNotInstalledSayTheyAreNotAvailable) {
  TaskPool pool(2);
  FakeMain main;
  Dispatcher d(pool, main.Poster());
  Answer sync_answer;
  EXPECT_TRUE(d.Dispatch("signer_lock_all", json::object(), Into(sync_answer)));
  ASSERT_TRUE(sync_answer.got);
  EXPECT_EQ(sync_answer.result.error().Text(), "signer_lock_all is not available in this build");
  Answer task_answer;
  EXPECT_TRUE(d.Dispatch("mining_start", json::object(), Into(task_answer)));
  ASSERT_TRUE(main.RunUntil([&] { return task_answer.got; }));
  EXPECT_EQ(task_answer.result.error().Text(), "mining_start is not available in this build");
  EXPECT_FALSE(d.Install({"not_a_command", false, nullptr}).has_value());
}

TEST(DispatcherTest, TaskCommandsRunOffTheMainThreadAndAnswerOnIt) {
  TaskPool pool(2);
  FakeMain main;
  Dispatcher d(pool, main.Poster());
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  ASSERT_TRUE(d.Install({"open_external", true, [&](const json& args) -> core::Result<json> {
                           ran_on = std::this_thread::get_id();
                           if (!args.contains("url")) return core::Fail("no url");
                           return json(true);
                         }}));
  Answer a;
  std::thread::id answered_on;
  EXPECT_TRUE(d.Dispatch("open_external", json{{"url", "https://x"}}, [&](core::Result<json> r) {
    answered_on = std::this_thread::get_id();
    a.got = true;
    a.result = std::move(r);
  }));
  EXPECT_FALSE(a.got);  // the dispatcher returned before the task answered
  ASSERT_TRUE(main.RunUntil([&] { return a.got; }));
  EXPECT_EQ(*a.result, true);
  EXPECT_NE(ran_on, main_id);
  EXPECT_EQ(answered_on, main_id);
}

}  // namespace
}  // namespace zelk::desktop
