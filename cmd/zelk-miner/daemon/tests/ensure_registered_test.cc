/*
 * Checks how EnsureRegistered turns the gateway's miner record into a registration, a stake top-up
 * or no transaction at all. A fake HTTP client supplies the record, a recording transaction client
 * keeps the submitted messages, and the tests decode those to compare stakes, the last log line
 * and the error text. Further tests cover the message's fields, the errors passed back to the
 * caller and the top-up arithmetic.
 */
#include "cmd/zelk-miner/daemon/ensure_registered.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {
namespace {

const std::string kE18 = "000000000000000000";
constexpr const char* kAddrHex = testing::kKeyOneAddrHex;

struct Fixture : testing::MinerFixture {
  Fixture() : MinerFixture("ensure-registered") {
    // The target that the table's records are measured against: 500 tokens, written in wei.
    miner->stake_units = core::BigInt("500" + kE18);
    miner->endpoint = "https://miner.example";
    miner->capacity = 400'000'000'000;
  }
};

// The stake of each registration message submitted, in decimal.
std::vector<std::string> SubmittedStakes(const testing::RecordingTxClient& tx) {
  std::vector<std::string> out;
  // Each submission must hold a single message. A top-up uses the same message type as a first
  // registration, with only the missing amount as its stake.
  for (const auto& msgs : tx.submitted) {
    EXPECT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type_url, "/zelk.storage.MsgRegisterMiner");
    storage::MsgRegisterMiner msg;
    EXPECT_TRUE(msg.Unmarshal(msgs[0].value).has_value());
    out.push_back(msg.Stake ? core::ToDecimal(*msg.Stake) : "none");
  }
  return out;
}

// A record of 300 against the target of 500 sends 200, and one of 600 sends nothing. An "exited"
// record is treated like no record, so the full 500 is sent despite its 900. "Exited" does not
// match that status, so its 900 counts as enough.
TEST(EnsureRegisteredTest, DecisionTable) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Empty when no transaction may be sent, which is also expected of the records that end in an
    // error.
    std::vector<std::string> want_stakes;
    std::string want_line;  // the last log line, "" for none
    std::string want_error;
  } cases[] = {
      {"no record", 404, "", {"500" + kE18}, "miner registered (tx TXHASH1)", ""},
      {"active above target", 200, R"({"status":"active","stake_wei":"600)" + kE18 + R"("})", {},
       "", ""},
      {"active below target", 200, R"({"status":"active","stake_wei":"300)" + kE18 + R"("})",
       {"200" + kE18},
       "miner_stake_topped_up (tx TXHASH1): added=200 OST previous=300 OST target=500 OST "
       "status=active",
       ""},
      {"draining above target", 200, R"({"status":"draining","stake_wei":"600)" + kE18 + R"("})",
       {},
       "miner record status=draining stake=600 OST is at/above target 500 OST; no stake top-up "
       "needed",
       ""},
      {"exited", 200, R"({"status":"exited","stake_wei":"900)" + kE18 + R"("})", {"500" + kE18},
       "miner registered (tx TXHASH1)", ""},
      {"older stake key", 200, R"({"status":"active","stake_wei":" ","stake":"100)" + kE18 + R"("})",
       {"400" + kE18},
       "miner_stake_topped_up (tx TXHASH1): added=400 OST previous=100 OST target=500 OST "
       "status=active",
       ""},
      {"unparsable stake", 200, R"({"status":"active","stake_wei":"12abc"})", {},
       "WARNING: miner record stake \"12abc\" is not a decimal wei string; skipping stake top-up "
       "but continuing to prove",
       ""},
      {"status case matters", 200, R"({"status":"Exited","stake_wei":"900)" + kE18 + R"("})", {},
       "miner record status=Exited stake=900 OST is at/above target 500 OST; no stake top-up "
       "needed",
       ""},
      {"gateway error", 503, "busy", {}, "", "read miner record: HTTP 503"},
      {"bad record", 200, R"({"status":5})", {}, "",
       "decode miner record: json: cannot unmarshal number into Go struct field "
       "main.minerRecord.status of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.http.Answer(std::string("http://gw/miners/") + kAddrHex, c.status, c.body);
    Context ctx;
    auto st = EnsureRegistered(*f.miner, ctx);
    if (c.want_error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.want_error);
    }
    // Checked after success and failure alike, so a record that cannot be read or decoded is shown
    // to cause no submission.
    EXPECT_EQ(SubmittedStakes(f.tx), c.want_stakes);
    EXPECT_EQ(f.lines.empty() ? "" : f.lines.back(), c.want_line);
  }
}

TEST(EnsureRegisteredTest, MessageCarriesTheMinerFields) {
  Fixture f;
  // The stake comes from the argument, while the other fields come from the miner; 7 differs from
  // the fixture's 500-token target.
  auto msg = RegisterMinerMessage(*f.miner, core::BigInt(7));
  ASSERT_TRUE(msg.has_value());
  storage::MsgRegisterMiner decoded;
  ASSERT_TRUE(decoded.Unmarshal(msg->value).has_value());
  EXPECT_EQ(decoded.Signer, "cosmos1miner");
  EXPECT_EQ(decoded.Endpoint, "https://miner.example");
  EXPECT_EQ(decoded.CapacityBytes, 400'000'000'000u);
  // The compressed public key as text: 0x and 66 hex digits, which are 33 bytes.
  EXPECT_EQ(decoded.PublicKey,
            "0x0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(f.miner->address_hex, kAddrHex);
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "shards"));
}

TEST(EnsureRegisteredTest, SubmissionAndTransportErrorsComeBack) {
  Fixture f;
  // No miner record is answered for the first call, so it goes on to register and meets this
  // failure, whose text comes back without a prefix.
  f.tx.fail = core::Error::New("transaction client not available in this build");
  Context ctx;
  auto st = EnsureRegistered(*f.miner, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "transaction client not available in this build");
  // The transaction client still fails, but the record is read first, so the second call returns
  // the read error with its own prefix.
  f.http.FailWith(std::string("http://gw/miners/") + kAddrHex,
                  core::Error::New("Get \"x\": connection refused"));
  st = EnsureRegistered(*f.miner, ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "read miner record: Get \"x\": connection refused");
}

TEST(EnsureRegisteredTest, StakeTopUpDelta) {
  const core::BigInt a(5), b(8);
  // The target comes first and the current stake second: 8 against 5 leaves 3 to add. A stake at
  // or above the target gives 0 and not a negative amount, and so does a null on either side.
  EXPECT_EQ(StakeTopUpDelta(&b, &a), 3);
  EXPECT_EQ(StakeTopUpDelta(&a, &b), 0);
  EXPECT_EQ(StakeTopUpDelta(&a, &a), 0);
  EXPECT_EQ(StakeTopUpDelta(nullptr, &a), 0);
  EXPECT_EQ(StakeTopUpDelta(&a, nullptr), 0);
}

}  // namespace
}  // namespace zelk::miner
