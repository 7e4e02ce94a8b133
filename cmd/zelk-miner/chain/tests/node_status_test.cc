// The chain id of a node's status answer.
#include "cmd/zelk-miner/chain/node_status.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

// Each row gives ReadNodeStatusNetwork an HTTP status and a body, and an empty want_error marks
// the rows that must succeed. The rows pin the order of the checks: 503 with "{}" must report the
// HTTP status, not the missing network id. An empty id and an absent node_info must end in the
// same error, while a number in place of the text is a decode error.
TEST(NodeStatusTest, Answers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_network;
    std::string want_error;
  } cases[] = {
      {"network", 200,
       R"({"jsonrpc":"2.0","id":-1,"result":{"node_info":{"network":"zelk-testnet-v2","version":"0.38"},"sync_info":{}}})",
       "zelk-testnet-v2", ""},
      {"keys in other case", 200, R"({"Result":{"Node_Info":{"NETWORK":"n"}}})", "n", ""},
      {"status first", 503, "{}", "", "node status: HTTP 503"},
      {"not json", 200, "nope", "", "decode node status: invalid JSON"},
      {"network of wrong kind", 200, R"({"result":{"node_info":{"network":5}}})", "",
       "decode node status: json: field \"network\" is not a text"},
      {"empty network", 200, R"({"result":{"node_info":{"network":""}}})", "",
       "node status carries no network id"},
      {"no node info", 200, R"({"result":{}})", "", "node status carries no network id"},
  };
  for (const auto& c : cases) {
    // The rows share the assertions below, so the row's name is what tells a failure's case apart.
    SCOPED_TRACE(c.name);
    auto got = ReadNodeStatusNetwork(c.status, c.body);
    if (c.want_error.empty()) {
      // ASSERT leaves the whole test on failure, so the dereference below never meets an empty
      // result, and the rows after a failed one do not run.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want_network);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

// The latest block's time, as CometBFT writes it (nanoseconds, "Z") or with an offset.
TEST(NodeStatusTest, TheLatestBlockTimeInUnixSeconds) {
  // 1800000000 is 20833 days of 86400 seconds plus 28800, which is 08:00 UTC; the fraction
  // .123456789 is dropped. The offset row names the same instant: 10:30 minus 02:30 is 08:00.
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Zero is both the epoch row's true answer and the filler of the error rows, so want_error
    // alone decides which branch checks a row.
    int64_t want;
    std::string want_error;
  } cases[] = {
      {"nanoseconds", 200,
       R"({"result":{"sync_info":{"latest_block_time":"2027-01-15T08:00:00.123456789Z"}}})",
       1800000000, ""},
      {"whole seconds", 200, R"({"result":{"sync_info":{"latest_block_time":"1970-01-01T00:00:00Z"}}})",
       0, ""},
      {"offset", 200,
       R"({"result":{"sync_info":{"latest_block_time":"2027-01-15T10:30:00+02:30"}}})",
       1800000000, ""},
      {"leap day", 200, R"({"result":{"sync_info":{"latest_block_time":"2024-02-29T12:00:00Z"}}})",
       1709208000, ""},
      {"status first", 500, "{}", 0, "node status: HTTP 500"},
      {"no time", 200, R"({"result":{"sync_info":{}}})", 0,
       "node status carries no block time \"\""},
      {"not a time", 200, R"({"result":{"sync_info":{"latest_block_time":"yesterday"}}})", 0,
       "node status carries no block time \"yesterday\""},
      {"no zone", 200, R"({"result":{"sync_info":{"latest_block_time":"2027-01-15T08:00:00"}}})",
       0, "node status carries no block time \"2027-01-15T08:00:00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadNodeStatusBlockTime(c.status, c.body);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      // The whole text is compared, including the quoted input; an absent time shows as an empty
      // pair of quotes.
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace zelk::miner
