#include "clients/desktop/src/command/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/command/command_table.h"
#include "clients/desktop/src/command/thread_per_task.h"
#include "testing/vectors/vector_file.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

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
  core::Result<ordered_json> result = ordered_json();
};

Dispatcher::Reply Into(Answer& a) {
  return [&a](core::Result<ordered_json> r) {
    a.got = true;
    a.result = std::move(r);
  };
}

TEST(DispatcherTest, TheTableHasTheSixtyFiveNamesOnce) {
  std::set<std::string_view> names;
  for (const auto& e : CommandTable()) names.insert(e.name);
  EXPECT_EQ(CommandTable().size(), 65u);
  EXPECT_EQ(names.size(), 65u);
}

// The page's bridge and its fake shell are built from the page's command table: it names the
// same commands, in the same order, as this one.
TEST(DispatcherTest, ThePageNamesTheSameCommandsInTheSameOrder) {
  const std::string text = vectors::SourceText("clients/desktop/ui/src/bridge/commands.ts");
  const size_t begin = text.find("export const COMMANDS = {");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = text.find("} as const", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string table = text.substr(begin, end - begin);
  std::vector<std::string> page;
  const std::regex entry(R"re(\n  ([a-z_]+): \{)re");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
       it != std::sregex_iterator(); ++it) {
    page.push_back((*it)[1].str());
  }
  std::vector<std::string> native;
  for (const auto& e : CommandTable()) native.emplace_back(e.name);
  EXPECT_EQ(page, native);
}

// An answer reaches the page with its members in the order the command wrote them; a plain
// JSON answer, in byte order of its keys.
TEST(DispatcherTest, AnswersKeepTheOrderTheCommandWroteThemIn) {
  TaskPool pool(2);
  FakeMain main;
  Dispatcher d(pool, main.Poster());
  ASSERT_TRUE(d.Install({"downloads_status", false, [](const json&) -> core::Result<ordered_json> {
                           return ordered_json{{"intentId", "i"}, {"fileName", "f"}, {"error", ""}};
                         }}));
  ASSERT_TRUE(d.Install({"mining_status", false, [](const json&) -> core::Result<json> {
                           return json{{"running", false}, {"addr", ""}};
                         }}));
  ASSERT_TRUE(d.Install({"downloads_list", true, [](const json&) -> core::Result<ordered_json> {
                           return ordered_json::array({ordered_json{{"intentId", "i"}, {"kind", "range"}, {"etag", ""}}});
                         }}));
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"downloads_status", R"({"ok":{"intentId":"i","fileName":"f","error":""}})"},
      {"mining_status", R"({"ok":{"addr":"","running":false}})"},
      {"downloads_list", R"({"ok":[{"intentId":"i","kind":"range","etag":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a;
    EXPECT_TRUE(d.Dispatch(c.name, json::object(), Into(a)));
    ASSERT_TRUE(main.RunUntil([&] { return a.got; }));
    ASSERT_TRUE(a.result.has_value());
    EXPECT_EQ(OkAnswer(*a.result), c.answer);
  }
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

// Where each kind of command runs: a transfer that never ends holds only its own thread, so
// more transfers than the short pool has threads still leave the pool and the waiting
// commands free; the table decides, and an installer that says otherwise is refused.
TEST(DispatcherTest, LongCommandsHoldOnlyThreadsOfTheirOwn) {
  TaskPool pool(2);
  FakeMain main;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int holding = 0;
  auto hold = [&](const json&) -> core::Result<ordered_json> {
    std::unique_lock lock(mu);
    ++holding;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return json("done");
  };
  {
    Dispatcher d(pool, main.Poster());
    ASSERT_TRUE(d.Install({"downloads_start", true, hold}));
    ASSERT_TRUE(d.Install({"uploads_direct", true, hold}));
    ASSERT_TRUE(d.Install({"downloads_list", true, [](const json&) -> core::Result<json> {
                             return json::array();
                           }}));
    ASSERT_TRUE(d.Install({"signer_vault_key", true, [](const json&) -> core::Result<json> {
                             return json("key");
                           }}));
    // The table says where a command runs; an installer that says otherwise is refused.
    EXPECT_FALSE(d.Install({"downloads_list", false, nullptr}).has_value());
    EXPECT_FALSE(d.Install({"mining_status", true, nullptr}).has_value());

    constexpr int kHeld = 12;  // more than the pool's threads
    std::vector<Answer> held(kHeld);
    for (int i = 0; i < kHeld; ++i) {
      EXPECT_TRUE(d.Dispatch(i % 2 == 0 ? "downloads_start" : "uploads_direct", json::object(),
                             Into(held[i])));
    }
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding == kHeld; }));
    }
    Answer list, key;
    EXPECT_TRUE(d.Dispatch("downloads_list", json::object(), Into(list)));
    EXPECT_TRUE(d.Dispatch("signer_vault_key", json::object(), Into(key)));
    ASSERT_TRUE(main.RunUntil([&] { return list.got && key.got; }));
    EXPECT_EQ(*list.result, ordered_json::array());
    EXPECT_EQ(*key.result, "key");
    for (const Answer& a : held) EXPECT_FALSE(a.got);
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(main.RunUntil([&] {
      return std::all_of(held.begin(), held.end(), [](const Answer& a) { return a.got; });
    }));
    for (const Answer& a : held) EXPECT_EQ(*a.result, "done");
    // Closed, the dispatcher takes no more long work; it answers at once.
    d.Close();
    Answer late;
    EXPECT_TRUE(d.Dispatch("downloads_start", json::object(), Into(late)));
    ASSERT_TRUE(late.got);
    EXPECT_EQ(late.result.error().Text(), "background task failed");
  }
}

// The commands that wait, for a lock held across a transfer or its completion check, a child
// process, a peer, the keyring or the user, never run on the main thread, where a wait freezes
// the window; the transfers run among the transfers.
TEST(DispatcherTest, CommandsThatCanWaitNeverRunOnTheMainThread) {
  const struct {
    const char* name;
    CommandRuns runs;
  } cases[] = {
      // waits for the run lock, held while the whole file is checked against its roots
      {"downloads_cancel", CommandRuns::kWaits},
      // wait for the operation lock a start holds across the launch
      {"mining_stop", CommandRuns::kWaits},
      {"mining_stop_cleanup", CommandRuns::kWaits},
      {"downloads_start", CommandRuns::kTransfer},
      {"uploads_direct", CommandRuns::kTransfer},
      {"uploads_pick_files", CommandRuns::kWaits},
      {"signer_vault_key", CommandRuns::kWaits},
      {"downloads_shard_finish", CommandRuns::kWaits},
      // may reach the keyring over the session bus
      {"encrypt_secret", CommandRuns::kPool},
      {"decrypt_secret", CommandRuns::kPool},
      {"signer_unlock", CommandRuns::kPool},
      {"keyring_status", CommandRuns::kPool},
      {"keyring_unprotect", CommandRuns::kPool},
      // a call to the notification server, which may hang
      {"notify", CommandRuns::kWaits},
      // wait for the disk
      {"state_keep", CommandRuns::kPool},
      {"state_kept", CommandRuns::kPool},
      // read and write up to 64 MiB
      {"uploads_read_range", CommandRuns::kPool},
      {"uploads_append_bundle", CommandRuns::kPool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(CommandTable().begin(), CommandTable().end(),
                           [&](const CommandEntry& e) { return e.name == c.name; });
    ASSERT_NE(it, CommandTable().end());
    EXPECT_EQ(it->runs, c.runs);
    EXPECT_TRUE(it->async);
  }
}

// The exit: Close waits for the long commands still running, each on the thread it had, and
// joins them; nothing is left running after it returns.
TEST(ThreadPerTaskTest, CloseWaitsForTheRunningTasksAndDropsTheQueuedOnes) {
  std::atomic<int> ran{0};
  std::atomic<bool> go{false};
  ThreadPerTask tasks(2, 8);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(tasks.Submit([&] {
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++ran;
    }));
  }
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       tasks.Running() < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(tasks.Running(), 2u);  // at most two threads; three wait in the queue
  std::thread closer([&] { tasks.Close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  go.store(true);
  closer.join();
  EXPECT_EQ(ran.load(), 2);  // the running ones ended; the queued ones were dropped
  EXPECT_EQ(tasks.Running(), 0u);
  EXPECT_FALSE(tasks.Submit([] {}));
}

}  // namespace
}  // namespace zelk::desktop
