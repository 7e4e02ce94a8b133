// The PIN lock of the master secret, through the commands the page calls: the wrapped entry,
// wrong PINs and their lock-out (kept in a file, so a new process sees them), and a store
// without a PIN answering as before.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "clients/desktop/src/secret_store/master_secret.h"
#include "clients/desktop/src/secret_store/pin_wrap.h"
#include "clients/desktop/src/secret_store/secret_commands.h"
#include "clients/desktop/src/secret_store/tests/command_harness.h"
#include "clients/desktop/src/secret_store/tests/fake_secret_backend.h"
#include "platform/core/base64.h"

namespace zelk::desktop::secret_store {
namespace {

using nlohmann::json;
using testing::FakeSecretBackend;

// The unprotected form of the entry: 32 bytes as base64, without a wrapper.
const std::string kPlain = core::Base64Encode(core::Bytes(32, 0x42));

// Runs the commands over a backend, an attempts file and a clock that outlive each simulated
// process. The members are destroyed in reverse order, so the harness goes first, then the state,
// and only then the clock and backend that the state uses.
class PinLockTest : public ::testing::Test {
 protected:
  PinLockTest() : dir_(std::filesystem::path(::testing::TempDir()) / ("pin-lock-" + Unique())) {
    // Clears what an earlier run with the same process id may have left, since an old attempts
    // file would change the failure counts.
    std::filesystem::remove_all(dir_);
    Start();
  }
  ~PinLockTest() override { std::filesystem::remove_all(dir_); }

  // The process id separates test processes running side by side, and the counter separates the
  // tests within one.
  static std::string Unique() {
    static std::atomic<int> n{0};
    return std::to_string(::getpid()) + "-" + std::to_string(n++);
  }

  // A new process over the same backend and attempts file.
  void Start() {
    // The commands are built over the current state, so the harness is dropped before that state
    // is replaced.
    harness_.reset();
    // The clock is read from now_ms_, which lets a test step through a lock-out without waiting;
    // it is atomic because commands may run on pool threads. A log2_n of 10 means a cost of 1024,
    // low enough to keep the many unlocks quick.
    state_ = std::make_unique<SecretState>(
        backend_, PinOptions{.attempts_file = dir_ / "pin-attempts.json",
                             .kdf = {.log2_n = 10, .r = 8, .p = 1},
                             .now_ms = [this] { return now_ms_.load(); }});
    harness_ = std::make_unique<desktop::testing::CommandHarness>(SecretStoreCommands(*state_));
  }

  json Status() { return harness_->Value("keyring_status"); }
  json Unlock(const std::string& pin) { return harness_->Value("keyring_unlock", {{"pin", pin}}); }

  FakeSecretBackend backend_{kPlain};
  std::filesystem::path dir_;
  std::atomic<int64_t> now_ms_{1'800'000'000'000};
  std::unique_ptr<SecretState> state_;
  std::unique_ptr<desktop::testing::CommandHarness> harness_;
};

TEST_F(PinLockTest, WithoutAPinEverythingAnswersAsBefore) {
  EXPECT_EQ(Status(), (json{{"protected", false}, {"unlocked", true}, {"failures", 0},
                            {"lockoutMs", 0}}));
  // With no PIN set there is nothing to check, so whatever PIN is given, even null, the answer is
  // true.
  EXPECT_EQ(Unlock("1234"), json(true));
  EXPECT_EQ(harness_->Value("keyring_unlock", {{"pin", nullptr}}), json(true));
  EXPECT_EQ(harness_->Value("keyring_unprotect"), json(true));
  const json sealed = harness_->Value("encrypt_secret", {{"plaintext", "key"}});
  Start();
  EXPECT_EQ(harness_->Value("decrypt_secret", {{"base64_value", sealed}}), json("key"));
  EXPECT_EQ(backend_.Stored(), kPlain);
  // Unprotecting a plain entry must not rewrite it, and unlocking must not start an attempts file.
  EXPECT_EQ(backend_.Replaces(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pin-attempts.json"));
}

TEST_F(PinLockTest, AProtectedSecretIsWrappedAndLockedInTheNextProcess) {
  const json sealed = harness_->Value("encrypt_secret", {{"plaintext", "wallet key"}});
  // The blanks are not part of the PIN: "2468" unlocks it further down.
  EXPECT_EQ(harness_->Value("keyring_protect", {{"pin", " 2468 "}}), json(true));
  ASSERT_TRUE(backend_.Stored());
  EXPECT_TRUE(IsWrappedSecret(*backend_.Stored()));
  // The wrapped text must not carry the plain entry anywhere inside it.
  EXPECT_EQ(backend_.Stored()->find(kPlain), std::string::npos);
  // This process stays unlocked.
  EXPECT_EQ(harness_->Value("decrypt_secret", {{"base64_value", sealed}}), json("wallet key"));

  Start();
  EXPECT_EQ(Status()["protected"], json(true));
  EXPECT_EQ(Status()["unlocked"], json(false));
  // Locked is not the same as unavailable: the entry is there and well formed, it only needs its
  // PIN.
  EXPECT_TRUE(state_->SafeStorageAvailable());
  EXPECT_EQ(harness_->ErrorText("decrypt_secret", {{"base64_value", sealed}}), "keyring_locked");
  EXPECT_EQ(harness_->ErrorText("encrypt_secret", {{"plaintext", "x"}}), "keyring_locked");
  // While locked there is no secret in memory to wrap again or put back, so both commands answer
  // false and the entry stays as it is.
  EXPECT_EQ(harness_->Value("keyring_protect", {{"pin", "9999"}}), json(false));
  EXPECT_EQ(harness_->Value("keyring_unprotect"), json(false));
  EXPECT_EQ(Unlock("1357"), json(false));
  EXPECT_EQ(harness_->Value("keyring_unlock", {{"pin", nullptr}}), json(false));
  EXPECT_EQ(Unlock("2468"), json(true));
  EXPECT_EQ(harness_->Value("decrypt_secret", {{"base64_value", sealed}}), json("wallet key"));
  // The wrong PIN above was counted; a successful unlock sets the count back to 0.
  EXPECT_EQ(Status()["failures"], json(0));

  // Locking forgets the secret again; taking the PIN away puts the plain entry back.
  state_->Lock();
  EXPECT_EQ(harness_->ErrorText("encrypt_secret", {{"plaintext", "x"}}), "keyring_locked");
  EXPECT_EQ(Unlock("2468"), json(true));
  EXPECT_EQ(harness_->Value("keyring_unprotect"), json(true));
  // The entry returns to exactly its earlier text, so payloads sealed before the PIN was set still
  // open after a restart.
  EXPECT_EQ(backend_.Stored(), kPlain);
  Start();
  EXPECT_EQ(Status()["protected"], json(false));
  EXPECT_EQ(harness_->Value("decrypt_secret", {{"base64_value", sealed}}), json("wallet key"));
}

TEST_F(PinLockTest, AChangedPinReplacesTheOldOne) {
  ASSERT_EQ(harness_->Value("keyring_protect", {{"pin", "1111"}}), json(true));
  // The old PIN is not asked for, because this process is still unlocked.
  ASSERT_EQ(harness_->Value("keyring_protect", {{"pin", "2222"}}), json(true));
  Start();
  // The new wrapper replaces the old one completely, so the first PIN opens nothing any more.
  EXPECT_EQ(Unlock("1111"), json(false));
  EXPECT_EQ(Unlock("2222"), json(true));
}

TEST_F(PinLockTest, ShortPinsAreNotTaken) {
  // Length is measured without the surrounding blanks: "  12  " has six characters but counts as
  // two. With "123" refused here and "1111" taken above, four is the shortest PIN accepted.
  for (const char* pin : {"", "123", "  12  "}) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(harness_->Value("keyring_protect", {{"pin", pin}}), json(false));
  }
  EXPECT_EQ(harness_->Value("keyring_protect", {{"pin", nullptr}}), json(false));
  // A refused PIN must leave the backend untouched, not merely answer false.
  EXPECT_EQ(backend_.Replaces(), 0);
}

TEST_F(PinLockTest, WrongPinsLockOutAndTheCountSurvivesARestart) {
  ASSERT_EQ(harness_->Value("keyring_protect", {{"pin", "2468"}}), json(true));
  Start();
  // The first five failures cost no waiting time.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Unlock("0000"), json(false));
    EXPECT_EQ(Status()["lockoutMs"], json(0)) << i;
  }
  // A restart in the middle keeps the count: the sixth failure locks for 30 s.
  Start();
  EXPECT_EQ(Status()["failures"], json(5));
  EXPECT_EQ(Unlock("0000"), json(false));
  EXPECT_EQ(Status()["failures"], json(6));
  EXPECT_EQ(Status()["lockoutMs"], json(30'000));
  // During the lock-out even the right PIN is refused, and not counted.
  now_ms_ += 10'000;
  // 10 s into a lock-out of 30 s, which leaves the 20 s checked below.
  EXPECT_EQ(Unlock("2468"), json(false));
  EXPECT_EQ(Status()["failures"], json(6));
  EXPECT_EQ(Status()["lockoutMs"], json(20'000));
  // After it, the seventh failure doubles the lock-out.
  now_ms_ += 20'000;
  // The clock now stands exactly 30 s after the sixth failure, so the lock-out has just ended and
  // this attempt is counted again.
  EXPECT_EQ(Unlock("0000"), json(false));
  EXPECT_EQ(Status()["lockoutMs"], json(60'000));
  Start();
  // The new process must see the remaining time as well as the count, or restarting the program
  // would end a lock-out early.
  EXPECT_EQ(Status()["lockoutMs"], json(60'000));
  now_ms_ += 60'000;
  // A lock-out that has run out does not clear the count by itself; the right PIN does.
  EXPECT_EQ(Unlock(" 2468 "), json(true));
  EXPECT_EQ(Status()["failures"], json(0));
  EXPECT_EQ(Status()["lockoutMs"], json(0));
}

TEST_F(PinLockTest, LockOutsGrowUpToTheirCap) {
  // From the sixth failure on the time is 30 s doubled once for each further one: the eighth gives
  // 30,000 × 4 = 120,000 ms. The doubling stops after 12 steps, at the 18th failure, with
  // 122,880,000 ms or about 34 hours, so a count of 1000 cannot overflow the shift.
  struct Case {
    int64_t failures;
    int64_t ms;
  } cases[] = {{0, 0}, {5, 0}, {6, 30'000}, {7, 60'000}, {8, 120'000},
               {18, 30'000LL << 12}, {1000, 30'000LL << 12}};
  for (const Case& c : cases) EXPECT_EQ(PinLockoutAfterFailure(c.failures), c.ms) << c.failures;
}

TEST_F(PinLockTest, AReplacementTheStoreRefusesLeavesThePlainSecret) {
  backend_.fail_replace = true;
  // The refusal has to reach the page as an error, not as the plain false that a short PIN gets.
  EXPECT_FALSE(harness_->Call("keyring_protect", {{"pin", "2468"}}).has_value());
  EXPECT_EQ(backend_.Stored(), kPlain);
  // The state must not call itself protected when the entry was never replaced.
  EXPECT_EQ(Status()["protected"], json(false));
}

TEST(PinWrapTest, UnwrapsWithItsPinOnlyAndRefusesDamage) {
  const Secret32 secret = Secret32::From(core::Bytes(32, 0x17));
  const PinKdfParams cheap{.log2_n = 10, .r = 8, .p = 1};
  const std::string wrapped = WrapMasterSecret(secret, "4321", cheap).value();
  auto right = UnwrapMasterSecret(wrapped, "4321");
  // Two layers: the outer result tells whether the text could be processed, the inner value
  // whether the PIN fitted.
  ASSERT_TRUE(right && *right);
  EXPECT_TRUE((*right)->Equals(secret));
  auto wrong = UnwrapMasterSecret(wrapped, "4322");
  // A wrong PIN is an ordinary answer without a secret, not an error.
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(*wrong);
  // Two wraps of one secret differ (a fresh salt and nonce each).
  EXPECT_NE(WrapMasterSecret(secret, "4321", cheap).value(), wrapped);
  const std::string body = wrapped.substr(kWrappedPrefix.size());
  // In turn: nothing after the prefix, a cost of 21 written over the first seven characters, a
  // stray character before the parameters, the last 30 characters cut off, and another derivation
  // name in place of the prefix.
  for (const std::string& damaged :
       {std::string(kWrappedPrefix), std::string(kWrappedPrefix) + "21:8:1:" + body.substr(7),
        std::string(kWrappedPrefix) + "x" + body, wrapped.substr(0, wrapped.size() - 30),
        std::string("pin1:pbkdf2:") + body}) {
    SCOPED_TRACE(damaged);
    auto r = UnwrapMasterSecret(damaged, "4321");
    // Accepts either an error or an empty answer; what matters is that the right PIN gets no
    // secret out of a damaged text.
    EXPECT_FALSE(r && *r);
  }
}

}  // namespace
}  // namespace zelk::desktop::secret_store
