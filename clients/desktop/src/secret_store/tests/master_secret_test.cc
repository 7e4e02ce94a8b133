/*
 * Checks how the master secret is decoded, loaded and created, against a scripted backend in
 * memory. The tests compare the key that SecretState returns with the text the backend holds, and
 * use the backend's counters to show which calls were made. Together they fix the central rule
 * that an entry is created only when it is really missing, and that an existing one, even a bad
 * one, is left as it is. A second SecretState over the same backend plays the part of a restarted
 * program.
 */
#include "clients/desktop/src/secret_store/master_secret.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/tests/fake_secret_backend.h"
#include "platform/core/base64.h"

namespace zelk::desktop::secret_store {
namespace {

using testing::FakeSecretBackend;
using Next = FakeSecretBackend::Next;

// 32 bytes give 44 characters, the last of them a single "=".
std::string Base64Of(size_t n, uint8_t fill = 0x5a) {
  return core::Base64Encode(core::Bytes(n, fill));
}

TEST(MasterSecretTest, DecodesBase64OfExactlyThirtyTwoBytes) {
  const std::string good = Base64Of(32);
  // Cutting the text to 43 characters removes just that "=". In the URL-safe case the first six
  // bits of 0xfb are 62, written "+" in the standard alphabet and "-" in the other, so the text
  // would decode to 32 bytes if both alphabets were accepted.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"plain", good, true},
      {"blanks and line breaks around", " \t" + good + "\r\n", true},
      {"31 bytes", Base64Of(31), false},
      {"33 bytes", Base64Of(33), false},
      {"padding missing", good.substr(0, 43), false},
      {"URL-safe alphabet", core::Base64Encode(core::Bytes(32, 0xfb)).replace(0, 1, "-"), false},
      {"blank inside", good.substr(0, 20) + " " + good.substr(20), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = DecodeSecretKey(c.text);
    EXPECT_EQ(key.has_value(), c.ok);
    if (key) {
      EXPECT_EQ(core::Base64Encode(key->View()), good);
    } else {
      EXPECT_EQ(key.error().Text(), "secret key must be 32 bytes");
    }
  }
}

TEST(MasterSecretTest, AThirtyOneByteSecretIsRefusedAndKept) {
  FakeSecretBackend backend(Base64Of(31));
  SecretState state(backend);
  auto key = state.LoadSecretKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "secret key must be 32 bytes");
  EXPECT_FALSE(state.SafeStorageAvailable());
  // A bad entry is not a missing one: replacing it would destroy whatever could still be recovered
  // from it.
  EXPECT_EQ(backend.Creates(), 0);
  EXPECT_EQ(backend.Stored(), Base64Of(31));
}

TEST(MasterSecretTest, AMissingEntryIsCreatedOnceForConcurrentFirstUses) {
  FakeSecretBackend backend;
  // Slow reads leave room for every thread to find the entry missing at once unless the
  // read-then-create is serialised.
  backend.read_delay = std::chrono::milliseconds(20);
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<SecretState>> states;
  // Sized before the threads start, so each thread writes only its own slot and no lock is needed.
  std::vector<core::Result<Secret32>> keys(kThreads);
  // Each thread has its own SecretState, so a lock held inside one state would not be enough to
  // serialise them.
  for (int i = 0; i < kThreads; ++i) states.push_back(std::make_unique<SecretState>(backend));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { keys[i] = states[i]->LoadSecretKey(); });
  }
  for (auto& t : threads) t.join();
  // The fake counts a creation even when it refuses it, so 1 means that no other thread even
  // tried.
  EXPECT_EQ(backend.Creates(), 1);
  ASSERT_TRUE(backend.Stored().has_value());
  auto stored = DecodeSecretKey(*backend.Stored());
  ASSERT_TRUE(stored);
  // Every caller must get the stored secret; a key generated by a thread that lost the race would
  // seal texts nobody could open later.
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(keys[i]) << keys[i].error().Text();
    EXPECT_TRUE(keys[i]->Equals(*stored));
  }
}

TEST(MasterSecretTest, AnExistingEntryIsNeverOverwritten) {
  const std::string text = Base64Of(32, 0x11);
  FakeSecretBackend backend(text);
  SecretState state(backend);
  // Repeats both calls, since the availability check must not create or change anything either.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(state.SafeStorageAvailable());
    auto key = state.LoadSecretKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(core::Base64Encode(key->View()), text);
  }
  EXPECT_EQ(backend.Creates(), 0);
  EXPECT_EQ(backend.Stored(), text);
}

TEST(MasterSecretTest, AFailedReadIsReportedAndNothingIsWritten) {
  const std::string text = Base64Of(32, 0x22);
  // The second case shows that a missing entry is read again before anything is created, and that
  // a failure of that second read also stops the creation.
  struct Case {
    const char* name;
    std::initializer_list<Next> script;
  } cases[] = {
      {"first read fails", {Next::kFailure}},
      {"entry missing, then the second read fails", {Next::kMissing, Next::kFailure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSecretBackend backend(text);
    backend.Script(c.script);
    SecretState state(backend);
    auto key = state.LoadSecretKey();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text(), "keyring failure: Platform secure storage failure: blinked");
    EXPECT_EQ(backend.Creates(), 0);
    EXPECT_EQ(backend.Stored(), text);
    // Once the store answers again, the secret it always held is the answer.
    auto again = state.LoadSecretKey();
    // The failure must not be remembered: the same state asks the backend again.
    ASSERT_TRUE(again);
    EXPECT_EQ(core::Base64Encode(again->View()), text);
  }
}

TEST(MasterSecretTest, AnEntryFoundOnTheSecondReadIsUsed) {
  const std::string text = Base64Of(32, 0x33);
  FakeSecretBackend backend(text);
  // One false "no entry" must not lead to a new secret; after the script runs out, the fake
  // answers with what it holds.
  backend.Script({Next::kMissing});
  SecretState state(backend);
  auto key = state.LoadSecretKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(core::Base64Encode(key->View()), text);
  EXPECT_EQ(backend.Creates(), 0);
}

TEST(MasterSecretTest, TheSecretIsReadOnceAndSurvivesARestart) {
  FakeSecretBackend backend;
  std::string sealed;
  {
    SecretState first_run(backend);
    auto key = first_run.LoadSecretKey();
    ASSERT_TRUE(key);
    // Taken after the first load, so the test does not depend on how many reads that load needs,
    // only on later loads adding none.
    const int reads = backend.Reads();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first_run.LoadSecretKey());
    EXPECT_EQ(backend.Reads(), reads);
    sealed = EncryptSecretPayload(*key, "phrase").value();
  }
  SecretState second_run(backend);
  auto key = second_run.LoadSecretKey();
  ASSERT_TRUE(key);
  // Opening the earlier payload proves that the second run got the same key, as another key would
  // fail the tag check.
  EXPECT_EQ(DecryptSecretPayload(*key, sealed).value().Text(), "phrase");
  EXPECT_EQ(backend.Creates(), 1);
}

}  // namespace
}  // namespace zelk::desktop::secret_store
