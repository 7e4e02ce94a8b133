/*
 * Exercises the timed clearing of copied secrets against an in-memory clipboard that counts writes
 * and can be told to refuse them. Clearing can happen on another thread, so the fake locks around
 * its text and signals each successful text write. One test replaces the sleep with a function it
 * holds open while it inspects the clipboard; the exit test keeps the real sleep with long waits,
 * to show that ClearAll cuts them short.
 */
#include "clients/desktop/src/native/copy_secret.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zelk::desktop {
namespace {

using std::chrono::milliseconds;

// A nullopt text stands for a clipboard without text. A successful WriteSecret raises both
// counters, because it continues through WriteText, while Set plays the user's own copy and raises
// neither.
class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> ReadText() override {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool WriteSecret(const std::string& text) override {
    {
      // Released before WriteText is called, since that takes the same non-recursive mutex and
      // would deadlock.
      std::lock_guard lock(mu_);
      if (fail_writes_) return false;
      ++secret_writes_;
    }
    return WriteText(text);
  }
  int SecretWrites() {
    std::lock_guard lock(mu_);
    return secret_writes_;
  }
  bool WriteText(const std::string& text) override {
    std::lock_guard lock(mu_);
    // Counted before the failure test, so a refused WriteText still adds one, whereas a refused
    // WriteSecret returns before reaching this.
    ++writes_;
    if (fail_writes_) return false;
    text_ = text;
    cv_.notify_all();
    return true;
  }
  void Set(std::optional<std::string> t) {
    std::lock_guard lock(mu_);
    text_ = std::move(t);
  }
  // Takes no lock, so call it before a copy has started a thread.
  void FailWrites() { fail_writes_ = true; }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool WaitForText(const std::string& want) {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first wait, so a write that has already happened is not
    // missed. The result is false if the text has not appeared after 30 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return text_ == want; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> text_;
  int writes_ = 0;
  int secret_writes_ = 0;
  bool fail_writes_ = false;
};

TEST(CopySecretTest, WaitingTimes) {
  struct Case {
    const char* name;
    std::optional<uint64_t> ttl;
    milliseconds want;
  };
  // Zero is a given time and is raised to the minimum; only an absent one selects the 30,000 ms
  // default.
  const Case cases[] = {
      {"absent", std::nullopt, milliseconds(30'000)},
      {"zero", 0, milliseconds(1'000)},
      {"500", 500, milliseconds(1'000)},
      {"1000", 1'000, milliseconds(1'000)},
      {"45000", 45'000, milliseconds(45'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopySecretWait(c.ttl), c.want);
  }
}

TEST(CopySecretTest, TheThreadSleepsTheWaitAndClearsOnlyItsOwnText) {
  struct Case {
    const char* name;
    std::optional<uint64_t> ttl;
    std::optional<std::string> user_copies;  // what the user puts on the clipboard meanwhile
    std::string want;
    milliseconds slept;
  };
  const Case cases[] = {
      {"ttl 0", 0, std::nullopt, "", milliseconds(1'000)},
      {"ttl 500", 500, std::nullopt, "", milliseconds(1'000)},
      {"no ttl", std::nullopt, std::nullopt, "", milliseconds(30'000)},
      {"user copied", std::nullopt, std::string("mine"), "mine", milliseconds(30'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboard clip;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<milliseconds> slept;
    bool done = false;
    // Records the requested wait, then blocks until the test sets `done`, ignoring the stop token.
    // This holds the clearing thread at the point between the copy and the clearing.
    auto sleep = [&](milliseconds d, std::stop_token) {
      std::unique_lock lock(mu);
      slept = d;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    };
    // Declared after everything the sleep function captures, so its destructor joins the thread
    // before those variables go away.
    CopiedSecrets secrets(clip, sleep);
    ASSERT_TRUE(secrets.Copy("secret", c.ttl));
    EXPECT_EQ(*clip.ReadText(), "secret");
    EXPECT_EQ(clip.SecretWrites(), 1);  // marked for clipboard managers to leave out
    {
      std::unique_lock lock(mu);
      // Once `slept` is set the thread is known to be inside the sleep, so the user's copy below
      // lands before the clearing looks at the clipboard.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return slept.has_value(); }));
      EXPECT_EQ(*slept, c.slept);
      if (c.user_copies) clip.Set(c.user_copies);
      done = true;
    }
    cv.notify_all();
    if (c.want.empty()) {
      EXPECT_TRUE(clip.WaitForText(""));
    } else {
      // The thread must leave the user's text: wait until it has read, then look again.
      std::this_thread::sleep_for(milliseconds(50));
      // The single write is the secret's own, so the clearing thread added none.
      EXPECT_EQ(clip.Writes(), 1);
      EXPECT_EQ(*clip.ReadText(), c.want);
    }
  }
}

// The exit comes before the secrets' time: each secret the clipboard still holds is cleared
// there and then, the clearing threads end at once, and the user's own text stays.
TEST(CopySecretTest, PendingSecretsAreClearedAtTheExit) {
  struct Case {
    const char* name;
    std::optional<std::string> user_copies;
    std::string want;
  };
  const Case cases[] = {
      {"secret still there", std::nullopt, ""},
      {"user copied", std::string("mine"), "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboard clip;
    const auto start = std::chrono::steady_clock::now();
    {
      // The default sleep is used, so the 60 and 30 second waits are real and need a stop request
      // to end early.
      CopiedSecrets secrets(clip);
      ASSERT_TRUE(secrets.Copy("older", 60'000));
      ASSERT_TRUE(secrets.Copy("secret", std::nullopt));
      if (c.user_copies) clip.Set(c.user_copies);
      // Both secrets are pending, but the clipboard holds at most the second: "older" fails the
      // comparison and "secret" is what gets cleared. The destructor then repeats ClearAll on an
      // empty list.
      secrets.ClearAll();
      EXPECT_EQ(clip.ReadText(), c.want);
      EXPECT_FALSE(secrets.Copy("late", 0));  // nothing after the exit's clearing
    }
    // The limit is well below the shorter wait of 30 seconds, so passing means the threads were
    // woken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(clip.ReadText(), c.want);
    EXPECT_EQ(clip.SecretWrites(), 2);
  }
}

TEST(CopySecretTest, AFailedWriteStartsNoClearing) {
  FakeClipboard clip;
  clip.FailWrites();
  bool slept = false;
  CopiedSecrets secrets(clip, [&](milliseconds, std::stop_token) { slept = true; });
  EXPECT_FALSE(secrets.Copy("secret", 0));
  // Joins any thread that had been started, so `slept` can be read afterwards without a lock.
  secrets.ClearAll();
  EXPECT_FALSE(slept);
  EXPECT_EQ(clip.Writes(), 0);
}

// A new fake reads as nullopt, so the function returns before comparing or writing anything.
TEST(CopySecretTest, AClipboardWithoutTextIsLeftAlone) {
  FakeClipboard clip;
  ClearClipboardIfHolds(clip, "secret");
  EXPECT_EQ(clip.Writes(), 0);
}

}  // namespace
}  // namespace zelk::desktop
