// A signer over an in-memory secret store and a scripted gateway client, driven through the
// dispatcher; Seal makes the "safe:" text the page would keep for a key text.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "clients/desktop/src/secret_store/secret_commands.h"
#include "clients/desktop/src/secret_store/secret_payload.h"
#include "clients/desktop/src/secret_store/tests/command_harness.h"
#include "clients/desktop/src/secret_store/tests/fake_secret_backend.h"
#include "clients/desktop/src/signer/signer_commands.h"
#include "platform/core/base64.h"

namespace zelk::desktop::signer::testing {

// Answers every request with `answer`, counting them.
class ScriptedClient final : public http::Client {
 public:
  std::function<core::Result<http::Response>(const http::Request&)> answer =
      [](const http::Request&) -> core::Result<http::Response> {
    return core::Fail("no gateway in this test");
  };
  std::atomic<int> requests{0};

  core::Result<http::Response> Do(const http::Request& request,
                                  const http::CancelToken&) override {
    ++requests;
    return answer(request);
  }
};

class SignerFixture : public ::testing::Test {
 protected:
  explicit SignerFixture(http::Client* client = nullptr)
      : backend_(core::Base64Encode(core::Bytes(32, 0x6d))),
        secrets_(backend_, secret_store::PinOptions{.attempts_file = {},
                                                    .kdf = {.log2_n = 10, .r = 8, .p = 1},
                                                    .now_ms = {}}),
        state_(secrets_, client ? *client : scripted_),
        harness_(Commands()) {}

  std::vector<Command> Commands() {
    std::vector<Command> out = secret_store::SecretStoreCommands(secrets_);
    for (Command& c : SignerCommands(state_)) out.push_back(std::move(c));
    return out;
  }

  std::string Seal(const std::string& key_text) {
    return "safe:" + secret_store::EncryptSecretPayload(*secrets_.LoadSecretKey(), key_text).value();
  }

  // Unlocks `key_hex` (64 digits) and answers the address the signer derived.
  std::string Unlock(const std::string& key_hex) {
    const nlohmann::json r =
        harness_.Value("signer_unlock", {{"address", ""}, {"cipher", Seal(key_hex)}});
    EXPECT_TRUE(r.is_object()) << r.dump();
    return r.is_object() ? r.at("address").get<std::string>() : "";
  }

  ScriptedClient scripted_;
  secret_store::testing::FakeSecretBackend backend_;
  secret_store::SecretState secrets_;
  SignerState state_;
  desktop::testing::CommandHarness harness_;
};

}  // namespace zelk::desktop::signer::testing
