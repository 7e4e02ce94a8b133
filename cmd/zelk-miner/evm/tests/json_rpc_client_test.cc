#include "cmd/zelk-miner/evm/json_rpc_client.h"

#include <gtest/gtest.h>

#include "platform/core/testing/hostile_texts.h"

namespace zelk::miner {
namespace {

// Answers every request with one status and body.
class OneAnswer final : public http::Client {
 public:
  OneAnswer(int status, std::string body) : status_(status), body_(std::move(body)) {}
  core::Result<http::Response> Do(const http::Request&, const http::CancelToken&) override {
    return http::Response{status_, {}, body_};
  }

 private:
  int status_;
  std::string body_;
};

// A refused call's body reaches the error on one line and bounded.
TEST(JsonRpcEvmTest, ARefusedCallsBodyIsShownOnOneLineAndBounded) {
  for (const auto& h : core::testing::HostileTexts()) {
    SCOPED_TRACE(h.name);
    JsonRpcEvm rpc("http://evm.test", std::make_shared<OneAnswer>(502, h.text));
    auto got = rpc.SuggestGasPrice({});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "502 Bad Gateway: " + h.shown);
  }
}

}  // namespace
}  // namespace zelk::miner
