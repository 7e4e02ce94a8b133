/*
 * Feeds literal gateway bodies to the decoders and pins what each makes of good, odd and broken
 * input. The account decoder searches the raw text for its keys, so it works even where the body
 * is not JSON. Base fee and result height give an empty optional for whatever they cannot use,
 * while account and broadcast decoding can fail with an error.
 */
#include "cmd/zelk-miner/txclient/gateway_answers.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

TEST(GatewayAnswersTest, AccountNumbersAreFoundInTheText) {
  struct Case {
    const char* name;
    const char* body;
    // A key that is not found leaves its number at 0 without an error. The first row expects
    // sequence 0 because only "nonce" feeds it, not "sequence".
    uint64_t number, sequence;
  } cases[] = {
      {"quoted number, sequence under another key",
       R"({"account":{"account_number": "12","sequence":"4"}})", 12, 0},
      {"plain numbers", R"({"account_number":7,"nonce":300})", 7, 300},
      {"blanks around", "{\"nonce\" :\n \" 9\"}", 0, 9},
      {"first match wins", R"({"nonce":"1","nested":{"nonce":"2"}})", 0, 1},
      {"key without digits is passed over", R"({"nonce":"x","b":{"nonce":5}})", 0, 5},
      {"not JSON at all", R"(account_number: 4 "nonce":8)", 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = DecodeGatewayAccount(c.body);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(s->account_number, c.number);
    EXPECT_EQ(s->sequence, c.sequence);
  }
  // The number is 2^64, one more than uint64_t holds. It must fail, since wrapping to 0 would look
  // like an absent nonce.
  auto big = DecodeGatewayAccount(R"({"nonce":"18446744073709551616"})");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(),
            "nonce: strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
}

TEST(GatewayAnswersTest, BaseFee) {
  struct Case {
    const char* name;
    const char* body;
    // The text is cut at the point, then trimmed: " 5000 .9" gives 5000, while ".5" leaves nothing
    // to parse. Zero counts as no fee.
    std::optional<uint64_t> want;
  } cases[] = {
      {"fraction dropped", R"({"base_fee_wei":"2000000000000.7"})", 2000000000000},
      {"blanks trimmed", R"({"base_fee_wei":" 5000 .9"})", 5000},
      {"zero", R"({"base_fee_wei":"0"})", std::nullopt},
      {"no leading digits", R"({"base_fee_wei":".5"})", std::nullopt},
      {"text", R"({"base_fee_wei":"abc"})", std::nullopt},
      {"number instead of text", R"({"base_fee_wei":5})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeBaseFeeWei(c.body), c.want);
  }
}

TEST(GatewayAnswersTest, ResultHeight) {
  struct Case {
    const char* name;
    const char* body;
    // Only a positive height names a block, so "0" and -3 read as none.
    std::optional<int64_t> want;
  } cases[] = {
      {"text", R"({"code": 13, "height": "41"})", 41},
      {"number", R"({"height": 7, "log": ""})", 7},
      {"no height", R"({"log": "refused"})", std::nullopt},
      {"zero", R"({"height": "0"})", std::nullopt},
      {"negative", R"({"height": -3})", std::nullopt},
      {"not a number", R"({"height": "soon"})", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"not JSON", "oops", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeResultHeight(c.body), c.want);
  }
}

TEST(GatewayAnswersTest, BroadcastAnswer) {
  // The key "TxHash" must still fill txhash despite its different case.
  auto a = DecodeBroadcastAnswer(R"({"TxHash":"AB","code":32,"raw_log":"x"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->txhash, "AB");
  EXPECT_EQ(a->code, 32u);
  struct Case {
    const char* name;
    const char* body;
  } bad[] = {
      {"not JSON", "oops"},
      {"array", "[]"},
      {"negative code", R"({"code":-1})"},
      {"code beyond 32 bits", R"({"code":4294967296})"},
      {"hash as number", R"({"txhash":5})"},
  };
  // 4294967296 is 2^32; cut to 32 bits it would become 0, the code of an accepted transaction.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBroadcastAnswer(c.body).has_value());
  }
  EXPECT_EQ(DecodeResultLog(R"({"log":"out of gas"})").value(), "out of gas");
}

}  // namespace
}  // namespace zelk::miner
