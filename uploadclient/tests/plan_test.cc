// The upload plan's JSON form, its checks against the request, and the shard checks.
#include <gtest/gtest.h>

#include "p2pnet/shard_verify.h"
#include "uploadclient/plan.h"
#include "uploadclient/upload_document.h"

namespace zelk::uploadclient {
namespace {

// The one document gives a value to each field checked below, and no value occurs twice, so two
// swapped keys would show. The unknown keys sit at the top level ("other", an object) and inside a
// shard ("extra", a null), because each level has to skip them.
TEST(PlanTest, ReadsEveryFieldAndIgnoresUnknownKeys) {
  auto plan = ParsePlan(R"({"intent_id":"ab","user":"u","file_root":"fr","chain_id":7,
    "auth":{"verifying_contract":"0xA03","max_validity_seconds":900},"relays":["/r"],
    "other":{"x":1},
    "shards":[{"segment_id":3,"segment_root":"sr","shard_index":5,"shard_hash":"0xAB",
      "shard_size":4096,"miner":"m","miner_evm":"0x01","peer_id":"p","direct_addrs":["d"],
      "local_addrs":["l"],"public_addrs":["pa"],"relay_addrs":["ra"],"transports":["tcp"],
      "paths":["direct"],"auth_ready":true,"extra":null}]})");
  // An assertion that ends the test, since the lines below dereference the plan.
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->IntentID, "ab");
  EXPECT_EQ(plan->User, "u");
  EXPECT_EQ(plan->FileRoot, "fr");
  EXPECT_EQ(plan->ChainID, 7u);
  EXPECT_EQ(plan->Auth.VerifyingContract, "0xA03");
  EXPECT_EQ(plan->Auth.MaxValidity, 900);
  EXPECT_EQ(plan->Relays, std::vector<std::string>{"/r"});
  // Stops here on a wrong count, so that Shards[0] is not read from an empty vector.
  ASSERT_EQ(plan->Shards.size(), 1u);
  const PlanShard& s = plan->Shards[0];
  EXPECT_EQ(s.SegmentID, 3);
  EXPECT_EQ(s.SegmentRoot, "sr");
  EXPECT_EQ(s.ShardIndex, 5);
  // The hash comes through with its 0x and capitals. Parsing does not normalise it; CheckShard
  // does that when it compares, and the upload document repeats the text as given.
  EXPECT_EQ(s.ShardHash, "0xAB");
  EXPECT_EQ(s.ShardSize, 4096);
  EXPECT_EQ(s.Miner, "m");
  EXPECT_EQ(s.MinerEVM, "0x01");
  EXPECT_EQ(s.PeerID, "p");
  EXPECT_EQ(s.DirectAddrs, std::vector<std::string>{"d"});
  EXPECT_EQ(s.LocalAddrs, std::vector<std::string>{"l"});
  EXPECT_EQ(s.PublicAddrs, std::vector<std::string>{"pa"});
  EXPECT_EQ(s.RelayAddrs, std::vector<std::string>{"ra"});
  EXPECT_EQ(s.Transports, std::vector<std::string>{"tcp"});
  EXPECT_EQ(s.Paths, std::vector<std::string>{"direct"});
  EXPECT_TRUE(s.AuthReady);
}

// The error texts are compared whole and follow the wording of Go's encoding/json, Go type names
// included. A number that does not fit an integer field is quoted (-1, 1.5), while a number given
// for a flag or a string is only called "number".
TEST(PlanTest, RefusesValuesOfTheWrongType) {
  // 2147483648 is 2^31, one more than the largest int32, so it is the smallest positive segment id
  // that must be refused.
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  } cases[] = {
      {"not an object", "[]", "json: cannot unmarshal array into Go value of type uploadclient.Plan"},
      {"not JSON", "{", "invalid JSON"},
      {"chain id as text", R"({"chain_id":"7"})",
       "json: cannot unmarshal string into Go struct field Plan.chain_id of type uint64"},
      {"negative chain id", R"({"chain_id":-1})",
       "json: cannot unmarshal number -1 into Go struct field Plan.chain_id of type uint64"},
      {"segment id over int32", R"({"shards":[{"segment_id":2147483648}]})",
       "json: cannot unmarshal number 2147483648 into Go struct field PlanShard.segment_id of type int32"},
      {"fractional size", R"({"shards":[{"shard_size":1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field PlanShard.shard_size of type int64"},
      {"flag as number", R"({"shards":[{"auth_ready":1}]})",
       "json: cannot unmarshal number into Go struct field PlanShard.auth_ready of type bool"},
      {"address list of numbers", R"({"shards":[{"public_addrs":[1]}]})",
       "json: cannot unmarshal number into Go struct field PlanShard.public_addrs of type string"},
      {"auth as text", R"({"auth":"x"})",
       "json: cannot unmarshal string into Go struct field Plan.auth of type uploadclient.PlanAuth"},
  };
  // The trace puts the case name on a failure. A case that parses ends the whole loop, because
  // there is then no error to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = ParsePlan(c.json);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().Text(), c.error);
  }
}

// The request's intent id is "abc" in all cases. An empty intent id, a chain id of 0 on either
// side and an empty contract each mean "not given" and skip their comparison: chains 9 and 0 pass,
// 9 and 8 do not.
TEST(PlanTest, ChecksAgainstTheRequest) {
  struct Case {
    const char* name;
    std::string intent;
    // plan_chain goes into the plan and chain is the configured one handed to CheckPlan. The error
    // names them in that order.
    uint64_t plan_chain, chain;
    // The contract is compared without regard to letter case, so the addresses ending in a03 and
    // A03 both pass and the one ending in a04 is refused.
    std::string contract;
    std::string error;  // empty: passes
  } cases[] = {
      {"all empty pass", "", 0, 0, "", ""},
      {"same intent", "abc", 0, 0, "", ""},
      {"other intent", "abd", 0, 0, "",
       "upload plan: intent id \"abd\" does not match the request \"abc\""},
      {"chain unknown here", "", 9, 0, "", ""},
      {"chain unknown in plan", "", 0, 9, "", ""},
      {"other chain", "", 9, 8, "", "upload plan: chain id 9 does not match the configured 8"},
      {"contract lower case", "", 0, 0, "0x0000000000000000000000000000000000000a03", ""},
      {"contract upper case", "", 0, 0, "0x0000000000000000000000000000000000000A03", ""},
      {"other contract", "", 0, 0, "0x0000000000000000000000000000000000000a04",
       "upload plan: verifying contract 0x0000000000000000000000000000000000000a04 is not the "
       "storage precompile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p;
    p.IntentID = c.intent;
    p.ChainID = c.plan_chain;
    p.Auth.VerifyingContract = c.contract;
    auto st = CheckPlan(p, "abc", c.chain);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

// Gives the same bytes on each call: 1, 8, 15 and so on, modulo 256. As 7 is odd, the first 256
// bytes all differ before the pattern repeats.
core::Bytes PlanData(size_t n) {
  core::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each case changes one field of a shard that passes, so an error can only come from that field.
TEST(ShardCheckTest, RefusesBeforeAnythingIsSent) {
  const core::Bytes data = PlanData(5000);
  // CheckShard computes its hash with the same function, so this covers the comparison and not the
  // commitment itself.
  const std::string hash = p2pnet::ShardCommitment(data);
  PlanShard good;
  good.SegmentID = 2;
  good.ShardIndex = 4;
  good.ShardHash = hash;
  good.ShardSize = 5000;
  good.MinerEVM = "0x00000000000000000000000000000000000000aa";
  good.AuthReady = true;
  struct Case {
    const char* name;
    // The edits run inside the loop below, and one of them captures hash by reference, so hash has
    // to outlive the table. Upper is applied before "0x" is put in front, which leaves the x in
    // lower case.
    std::function<void(PlanShard&)> edit;
    std::string error;
  } cases[] = {
      {"good", [](PlanShard&) {}, ""},
      {"0x and upper case", [&](PlanShard& s) { s.ShardHash = "0x" + Upper(hash); }, ""},
      {"unknown size", [](PlanShard& s) { s.ShardSize = 0; }, ""},
      {"not auth ready", [](PlanShard& s) { s.AuthReady = false; },
       "upload client: shard 2/4 has no pinned hash; use the gateway"},
      {"no hash", [](PlanShard& s) { s.ShardHash.clear(); },
       "upload client: shard 2/4 has no pinned hash; use the gateway"},
      {"size", [](PlanShard& s) { s.ShardSize = 4999; },
       "upload client: shard 2/4 is 5000 bytes, plan says 4999"},
      {"hash", [](PlanShard& s) { s.ShardHash = std::string(64, '0'); },
       "upload client: shard 2/4 hash mismatch: got " + hash + " want " + std::string(64, '0')},
      {"miner", [](PlanShard& s) { s.MinerEVM = "  "; },
       "upload client: shard 2/4 has no miner EVM address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one edit from reaching the next.
    PlanShard s = good;
    c.edit(s);
    auto st = CheckShard(s, data);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

// The shard is given no size, so the document must carry the length of the data, 10.
// UploadDocument does not verify anything: the hash "0xAB" does not belong to these bytes and is
// still written out.
TEST(ShardCheckTest, DocumentCarriesThePlanAndTheDataSize) {
  Plan plan;
  plan.IntentID = "i";
  plan.User = "u";
  plan.FileRoot = "f";
  PlanShard s;
  s.SegmentID = 1;
  s.SegmentRoot = "r";
  s.ShardIndex = 2;
  s.ShardHash = "0xAB";
  const auto doc = UploadDocument(plan, s, PlanData(10), {"0xsig", 5, 99});
  // Comparing the dumped text and not the parsed values makes the order of the keys part of the
  // check.
  EXPECT_EQ(doc.dump(),
            R"({"intent_id":"i","user":"u","file_root":"f","segment_id":1,"segment_root":"r",)"
            R"("shard_index":2,"shard_hash":"0xAB","shard_size":10,)"
            R"("auth":{"signature":"0xsig","nonce":5,"expiry":99}})");
}

}  // namespace
}  // namespace zelk::uploadclient
