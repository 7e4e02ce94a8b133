// The sidecar's receipt check: each field rule, and the signature of the assigned miner.
#include <gtest/gtest.h>

#include "cmd/zelk-miner/sidecar/receipt_check.h"
#include "platform/core/go_json.h"
#include "platform/eth/address.h"

namespace zelk::miner::sidecar {
namespace {

// The seed is the last byte of a 32-byte big-endian secret, so equal seeds give equal keys. It
// must not be 0, which is no valid secp256k1 key.
eth::PrivateKey Key(uint8_t seed) {
  core::Bytes secret(32, 0);
  secret[31] = seed;
  return eth::PrivateKey::FromBytes(secret).value();
}

// A plan, a shard and a receipt that agree with each other, so that a test changes one thing and
// sees the one rule it breaks.
struct Fixture {
  eth::PrivateKey miner = Key(5);
  uploadclient::Plan plan;
  uploadclient::PlanShard shard;
  legacysign::MinerReceipt receipt;
  Fixture() {
    plan.IntentID = std::string(64, 'b');
    plan.User = "0x" + std::string(38, '0') + "ab";
    plan.FileRoot = "froot";
    shard.SegmentID = 3;
    shard.ShardIndex = 4;
    // Written with "0x" and in upper case while the receipt has 64 bare lower-case digits, so the
    // good case passes only if both differences are ignored.
    shard.ShardHash = "0x" + std::string(64, 'C');
    shard.ShardSize = 100;
    shard.MinerEVM = eth::ChecksumHex(eth::AddressOf(miner));
    receipt.miner_address = shard.MinerEVM;
    receipt.user = plan.User;
    receipt.intent_id = plan.IntentID;
    receipt.file_root = plan.FileRoot;
    receipt.segment_id = 3;
    receipt.shard_index = 4;
    receipt.shard_hash = std::string(64, 'c');
    receipt.shard_size = 100;
    receipt.miner_endpoint = "http://m";
    receipt.merkle_path = {"p"};
  }
  // Signs a copy and leaves the argument unsigned. Since the caller's edits come first, an edited
  // receipt still carries a valid signature, and only a field rule can refuse it.
  core::Bytes Signed(const legacysign::MinerReceipt& r, const eth::PrivateKey& key) const {
    legacysign::MinerReceipt copy = r;
    legacysign::SignReceipt(copy, key);
    const std::string text = core::GoJsonOrdered(legacysign::ToJson(copy));
    return core::Bytes(text.begin(), text.end());
  }
};

TEST(SidecarReceiptTest, FieldRulesInOrder) {
  struct Case {
    const char* name;
    // Gets the receipt and the plan; the shard stays as the fixture made it.
    std::function<void(legacysign::MinerReceipt&, uploadclient::Plan&)> edit;
    std::string error;  // empty: passes
  } cases[] = {
      {"good", [](auto&, auto&) {}, ""},
      {"empty intent and user pass", [](auto& r, auto&) { r.intent_id.clear(); r.user.clear(); }, ""},
      {"user in upper case", [](auto& r, auto&) { r.user = "0x" + std::string(38, '0') + "AB"; }, ""},
      {"intent", [](auto& r, auto&) { r.intent_id = "x"; },
       "receipt intent \"x\" does not match \"" + std::string(64, 'b') + "\""},
      {"user", [](auto& r, auto&) { r.user = "0x" + std::string(40, '1'); },
       "receipt user \"0x" + std::string(40, '1') + "\" does not match the intent owner"},
      {"missing file root", [](auto& r, auto&) { r.file_root.clear(); },
       "receipt file root does not match the intent"},
      {"no plan file root", [](auto& r, auto& p) { r.file_root.clear(); p.FileRoot.clear(); }, ""},
      {"segment", [](auto& r, auto&) { r.segment_id = 9; },
       "receipt coordinates do not match the assignment"},
      {"index", [](auto& r, auto&) { r.shard_index = 9; },
       "receipt coordinates do not match the assignment"},
      {"hash", [](auto& r, auto&) { r.shard_hash = std::string(64, 'd'); },
       "receipt shard hash does not match the assignment"},
      {"size", [](auto& r, auto&) { r.shard_size = 99; },
       "receipt shard size does not match the assignment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so no edit carries over to the next.
    Fixture f;
    c.edit(f.receipt, f.plan);
    auto st = ValidateSidecarReceipt(f.Signed(f.receipt, f.miner), f.plan, f.shard);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      // Stops the test here on a pass, as the next line reads an error that would not exist.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

TEST(SidecarReceiptTest, OnlyTheAssignedMinersSignaturePasses) {
  Fixture f;
  // The signature itself is valid, but it recovers to the address of key 6 while the shard names
  // that of key 5.
  const eth::PrivateKey other = Key(6);
  auto st = ValidateSidecarReceipt(f.Signed(f.receipt, other), f.plan, f.shard);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "receipt is not signed by the assigned miner " + f.shard.MinerEVM +
                                   ": signer " + eth::ChecksumHex(eth::AddressOf(other)));

  // A field changed after signing no longer recovers to the miner.
  core::Bytes good = f.Signed(f.receipt, f.miner);
  std::string text(good.begin(), good.end());
  // 11 is the length of the text being replaced: 9 for the quoted name, then the colon and the
  // digit. The result is still JSON of the same length, and no field rule looks at the version, so
  // the signature alone has to catch the change. Were the text absent, replace would throw.
  text.replace(text.find("\"version\":2"), 11, "\"version\":3");
  EXPECT_FALSE(ValidateSidecarReceipt(core::AsBytes(text), f.plan, f.shard));

  struct Case {
    const char* name;
    std::string receipt;
    // Only the start is compared, as the rest is the wording of the signature or JSON code. The
    // unsigned receipt meets each field rule, with its intent and user left out, and so gets as
    // far as the signature. The one with a text segment is an object but fails on the field's
    // type.
    std::string prefix;
  } cases[] = {
      {"unsigned", R"({"segment_id":3,"shard_index":4,"shard_hash":")" + std::string(64, 'c') +
                       R"(","shard_size":100,"file_root":"froot"})",
       "receipt signature: "},
      {"not JSON", "nope", "receipt is not a JSON object: "},
      {"array", "[]", "receipt is not a JSON object: "},
      {"segment as text", R"({"segment_id":"3"})", "receipt is not a JSON object: json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ValidateSidecarReceipt(core::AsBytes(c.receipt), f.plan, f.shard);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << got.error().Text();
  }
}

}  // namespace
}  // namespace zelk::miner::sidecar
