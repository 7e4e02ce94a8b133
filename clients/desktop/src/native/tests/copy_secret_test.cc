#include "clients/desktop/src/native/copy_secret.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zelk::desktop {
namespace {

using std::chrono::milliseconds;

class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> ReadText() override {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool WriteText(const std::string& text) override {
    std::lock_guard lock(mu_);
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
  void FailWrites() { fail_writes_ = true; }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool WaitForText(const std::string& want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return text_ == want; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> text_;
  int writes_ = 0;
  bool fail_writes_ = false;
};

TEST(CopySecretTest, WaitingTimes) {
  struct Case {
    const char* name;
    std::optional<uint64_t> ttl;
    milliseconds want;
  };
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
    auto sleep = [&](milliseconds d) {
      std::unique_lock lock(mu);
      slept = d;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    };
    ASSERT_TRUE(CopySecret(clip, "secret", c.ttl, sleep));
    EXPECT_EQ(*clip.ReadText(), "secret");
    {
      std::unique_lock lock(mu);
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
      EXPECT_EQ(clip.Writes(), 1);
      EXPECT_EQ(*clip.ReadText(), c.want);
    }
  }
}

TEST(CopySecretTest, AFailedWriteStartsNoClearing) {
  FakeClipboard clip;
  clip.FailWrites();
  bool slept = false;
  EXPECT_FALSE(CopySecret(clip, "secret", 0, [&](milliseconds) { slept = true; }));
  EXPECT_FALSE(slept);
}

TEST(CopySecretTest, AClipboardWithoutTextIsLeftAlone) {
  FakeClipboard clip;
  ClearClipboardAfter(clip, "secret", milliseconds(1'000), [](milliseconds) {});
  EXPECT_EQ(clip.Writes(), 0);
}

}  // namespace
}  // namespace zelk::desktop
