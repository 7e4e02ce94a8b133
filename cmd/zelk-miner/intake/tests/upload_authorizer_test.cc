/*
 * Runs an UploadAuthorizer against a fake chain and canned gateway replies, with a fixed clock,
 * and judges it by the text of its refusals, where an empty text means accepted. A test copies the
 * fixture's matching document, changes a part of it, of the miner or of the chain's view, and
 * signs it where the mode asks for that. Most go through the whole path of signature, intent
 * lookup, nonce and assignment; two call AuthorizeAssignment directly with the mode off. Uploads
 * of one test share a nonce cache, so accepted envelopes need nonces of their own.
 */
#include "cmd/zelk-miner/intake/upload_authorizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/intake/tests/fake_chain_lookups.h"
#include "cmd/zelk-miner/intake/tests/upload_test_keys.h"

namespace zelk::miner {
namespace {

using testing::Bech32Of;
using testing::SignEnvelope;
using testing::TestKey;

// The authorizer's clock stands still at this second. Expiries are written relative to it: one
// equal to it has already expired, while one 60 seconds later is still open.
constexpr int64_t kAuthorizerNow = 1700000000;
const std::string kAuthorizedIntent(64, 'c');
const std::string kHash(64, 'd');

// One miner and one intent, owned by key 2, with a single assignment: segment 0, shard 1, kHash,
// 100 bytes. `doc` agrees with it, so a copy passes the assignment check until a test changes
// something. The agent key is not on the chain yet.
struct AuthFixture : testing::MinerFixture {
  AuthFixture() : MinerFixture("upload-auth"), owner(TestKey(2)), agent(TestKey(3)) {
    miner->evm_chain_id = testing::kEvmChainId;
    miner->upload_auth_mode = "enforce";
    miner->chain = &chain;
    storage::IntentView view;
    view.IntentId = kAuthorizedIntent;
    view.User = Bech32Of(owner);
    storage::StorageAssignment a;
    a.MinerAddress = miner->address;
    a.SegmentIndex = 0;
    a.ShardIndex = 1;
    a.ShardHash = kHash;
    a.ShardSize = 100;
    view.Assignments.push_back(a);
    chain.intents[kAuthorizedIntent] = view;
    doc.intent_id = kAuthorizedIntent;
    doc.shard_hash = kHash;
    doc.shard_index = 1;
    doc.shard_size = 100;
  }
  // The cache belongs to the fixture, so a test can look at its size. A second call would replace
  // the cache under an earlier authorizer, so keep to one call per fixture.
  std::unique_ptr<UploadAuthorizer> Authorizer(size_t capacity = 100) {
    nonces = std::make_unique<uploadauth::NonceCache>(capacity);
    return std::make_unique<UploadAuthorizer>(
        *miner, *nonces, [] { return std::chrono::system_clock::from_time_t(kAuthorizerNow); });
  }
  // Plays an upload of 100 received bytes through the signature and assignment checks. A refusal
  // leaves last_signer at its former value, so read it only after an accepted check.
  core::Status Check(UploadAuthorizer& a, const UploadRequest& d) {
    auto r = a.AuthorizeUpload(http::CancelToken(), 100, d);
    if (!r) return core::Fail(r.error());
    last_signer = *r;
    return {};
  }

  eth::PrivateKey owner, agent;
  testing::FakeChainLookups chain;
  std::unique_ptr<uploadauth::NonceCache> nonces;
  UploadRequest doc;
  std::optional<eth::Address> last_signer;
};

std::string Text(const core::Status& st) { return st ? "" : st.error().Text(); }

// The chain's view writes the intent id as "intent_<hex>"; an upload naming it by the bare hex
// (as the web client and the gateway do) is the same intent, and another intent's view is not.
TEST(UploadAuthorizerTest, TheChainsPrefixedIntentIdNamesTheSameIntent) {
  AuthFixture f;
  auto a = f.Authorizer();
  f.chain.intents[kAuthorizedIntent].IntentId = "intent_" + kAuthorizedIntent;
  UploadRequest good = f.doc;
  good.auth = SignEnvelope(f.owner, f.doc, 100, 5, kAuthorizerNow + 900);
  EXPECT_EQ(Text(f.Check(*a, good)), "");
  f.chain.intents[kAuthorizedIntent].IntentId = "intent_" + std::string(64, 'e');
  UploadRequest other = f.doc;
  // Nonce 5 was recorded by the accepted upload above, so a new one is needed to get as far as the
  // id comparison, which comes after the nonce check.
  other.auth = SignEnvelope(f.owner, f.doc, 100, 6, kAuthorizerNow + 900);
  EXPECT_TRUE(Text(f.Check(*a, other)).find("intent id mismatch") != std::string::npos)
      << Text(f.Check(*a, other));
}

TEST(UploadAuthorizerTest, EnforceModeEnvelopes) {
  AuthFixture f;
  auto a = f.Authorizer();
  UploadRequest missing = f.doc;
  EXPECT_EQ(Text(f.Check(*a, missing)), "upload auth: upload authorization is missing");
  UploadRequest expired = f.doc;
  expired.auth = SignEnvelope(f.owner, f.doc, 100, 1, kAuthorizerNow);
  EXPECT_EQ(Text(f.Check(*a, expired)), "upload auth: upload authorization has expired");
  UploadRequest good = f.doc;
  good.auth = SignEnvelope(f.owner, f.doc, 100, 2, kAuthorizerNow + 900);
  EXPECT_EQ(Text(f.Check(*a, good)), "");
  EXPECT_EQ(f.last_signer, eth::AddressOf(f.owner));
  // The same envelope once more. Its signature and owner still check out, and the refusal comes
  // from the nonce that the accepted upload recorded.
  EXPECT_EQ(Text(f.Check(*a, good)),
            "upload auth: upload authorization nonce 2 was already used by " +
                eth::ChecksumHex(eth::AddressOf(f.owner)));
  // Signed for another miner's address: another signer comes out, which is no key of the owner.
  UploadRequest other = f.doc;
  other.auth = SignEnvelope(f.owner, f.doc, 100, 3, kAuthorizerNow + 60,
                            "0x" + std::string(40, '9'));
  EXPECT_TRUE(Text(f.Check(*a, other)).starts_with("upload auth: read agent key cosmos1"))
      << Text(f.Check(*a, other));
}

TEST(UploadAuthorizerTest, ShadowModeLogsAndGoesOnWithoutRecording) {
  AuthFixture f;
  f.miner->upload_auth_mode = "shadow";
  auto a = f.Authorizer();
  UploadRequest expired = f.doc;
  expired.auth = SignEnvelope(f.owner, f.doc, 100, 1, kAuthorizerNow);
  EXPECT_EQ(Text(f.Check(*a, expired)), "");
  // The window check failed before the nonce step was reached, so the cache is still empty.
  EXPECT_EQ(f.nonces->Size(), 0u);
  ASSERT_FALSE(f.lines.empty());
  EXPECT_EQ(f.lines.back(), "upload auth (shadow) intent=" + kAuthorizedIntent +
                                " shard=1: upload authorization has expired");
  // Two uploads without an envelope pass, but an authorizer logs the missing-envelope warning once
  // in its lifetime, so one line is counted below, not two.
  UploadRequest none = f.doc;
  EXPECT_EQ(Text(f.Check(*a, none)), "");
  EXPECT_EQ(Text(f.Check(*a, none)), "");
  int missing_lines = 0;
  for (const auto& l : f.lines) missing_lines += l.find("is missing") != std::string::npos;
  EXPECT_EQ(missing_lines, 1);
}

// A key scoped to the intent matches however the upload writes the id: the permission says
// "intent_" + hex, the upload sends the bare hex.
TEST(UploadAuthorizerTest, AgentKeyScopedWriteData) {
  AuthFixture f;
  auto a = f.Authorizer();
  struct Case {
    std::string name, permission, status;
    int64_t expires;
    std::string error;
  };
  // An expiry of 0 means the key does not expire; one equal to the clock has expired. The status
  // is compared exactly, so "Active" is refused, while the hex in a permission's scope matches in
  // either case.
  const Case cases[] = {
      {"scoped, other spelling", "write_data:intent_" + kAuthorizedIntent, "active", 0, ""},
      {"scoped upper 0x", "write_data:0X" + std::string(64, 'C'), "active", 0, ""},
      {"unscoped", "write_data", "active", kAuthorizerNow + 10, ""},
      {"other intent", "write_data:intent_" + std::string(64, 'e'), "active", 0,
       "agent key lacks write_data for intent " + kAuthorizedIntent},
      {"status case", "write_data", "Active", 0, "agent key status is \"Active\""},
      {"expired", "write_data", "active", kAuthorizerNow, "agent key has expired"},
  };
  uint64_t nonce = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agentkey::v1::AgentKey key;
    key.Master = Bech32Of(f.owner);
    key.Permissions = {c.permission};
    key.Status = c.status;
    key.ExpiresAtUnix = c.expires;
    f.chain.agent_keys[Bech32Of(f.agent)] = key;
    UploadRequest d = f.doc;
    // ++nonce gives 11, 12 and so on. Accepted cases record their nonce under the same agent
    // address, so a repeated number would turn the next accepted case into a replay.
    d.auth = SignEnvelope(f.agent, f.doc, 100, ++nonce, kAuthorizerNow + 60);
    const std::string got = Text(f.Check(*a, d));
    EXPECT_EQ(got, c.error.empty() ? "" : "upload auth: " + c.error);
  }
}

TEST(UploadAuthorizerTest, FullReplayCacheIsBusyNotReplay) {
  AuthFixture f;
  // Room for one nonce. The first upload's entry stays open until 60 seconds after the fixed time,
  // so it does not make way for the second.
  auto a = f.Authorizer(1);
  UploadRequest first = f.doc, second = f.doc;
  first.auth = SignEnvelope(f.owner, f.doc, 100, 1, kAuthorizerNow + 60);
  second.auth = SignEnvelope(f.owner, f.doc, 100, 2, kAuthorizerNow + 60);
  ASSERT_EQ(Text(f.Check(*a, first)), "");
  EXPECT_EQ(Text(f.Check(*a, second)), "upload auth: " + std::string(kNonceCacheBusy));
}

TEST(UploadAuthorizerTest, ChainAssignmentDecides) {
  AuthFixture f;
  f.miner->upload_auth_mode = "off";
  auto a = f.Authorizer();
  struct Case {
    std::string name;
    int64_t segment, shard, size;
    std::string hash, error;
  };
  const Case cases[] = {
      {"match", 0, 1, 100, kHash, ""},
      {"hash case", 0, 1, 100, std::string(64, 'D'), ""},
      // The document may carry the hash as the client's plan wrote it, with "0x".
      {"0x prefix", 0, 1, 100, "0x" + kHash, ""},
      {"0x other hash", 0, 1, 100, "0x" + std::string(64, 'e'),
       "upload shard hash does not match the chain assignment for segment 0 shard 1"},
      {"other hash", 0, 1, 100, std::string(64, 'e'),
       "upload shard hash does not match the chain assignment for segment 0 shard 1"},
      {"other size", 0, 1, 99, kHash,
       "upload shard size does not match the chain assignment for segment 0 shard 1"},
      {"unassigned", 2, 1, 100, kHash,
       "chain has no assignment for segment 2 shard 1 of intent " + kAuthorizedIntent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadRequest d = f.doc;
    d.segment_id = c.segment;
    d.shard_index = c.shard;
    d.shard_size = c.size;
    d.shard_hash = c.hash;
    // The null view makes the authorizer fetch the intent itself. Passing c.size as the received
    // count keeps declared and received sizes equal, so the larger-than-declared check stays out
    // of these cases.
    EXPECT_EQ(Text(a->AuthorizeAssignment(http::CancelToken(), c.size, nullptr, d)), c.error);
  }
  UploadRequest big = f.doc;
  big.shard_size = 5;
  EXPECT_EQ(Text(a->AuthorizeAssignment(http::CancelToken(), 10, nullptr, big)),
            "upload chunk is larger than the declared shard size");
}

TEST(UploadAuthorizerTest, GatewayPlanDecidesWithoutChainPin) {
  AuthFixture f;
  f.miner->upload_auth_mode = "off";
  // The intent still exists on the chain, but with no assignments it pins nothing, and the
  // decision passes to the gateway's plan.
  f.chain.intents[kAuthorizedIntent].Assignments.clear();
  auto a = f.Authorizer();
  const std::string url = "http://gw/intents/" + kAuthorizedIntent;
  struct Case {
    std::string name, plan, error;
  };
  const std::string own = testing::kKeyOneAddrHex;
  // The first plan lists the right hash at index 1 but assigns the shard to nobody, which is
  // refused. The second names this miner without listing segments, and that is enough. In the
  // third, another miner's entry with hash "ff" comes first; an entry's hash is checked before its
  // miner, so it refuses the upload although the next entry names this node.
  const Case cases[] = {
      {"no assignments", R"({"intent_id":")" + kAuthorizedIntent +
                             R"(","segments":[{"segment_id":0,"shard_hashes":["x",")" + kHash +
                             R"("]}]})",
       "upload shard is not assigned to this storage node"},
      {"assigned without segment", R"({"intent_id":")" + kAuthorizedIntent +
                                       R"(","assignments":[{"miner_address":")" + own +
                                       R"(","segment_id":0,"shard_index":1}]})",
       ""},
      {"other miner other hash first", R"({"intent_id":")" + kAuthorizedIntent +
                                           R"(","assignments":[{"miner_address":"0x01","segment_id":0,"shard_index":1,"shard_hash":"ff"},{"miner_address":")" +
                                           own + R"(","segment_id":0,"shard_index":1}]})",
       "upload shard hash does not match assignment"},
      {"0x-prefixed hashes", R"({"intent_id":")" + kAuthorizedIntent +
                                 R"(","assignments":[{"miner_address":")" + own +
                                 R"(","segment_id":0,"shard_index":1,"shard_hash":"0x)" + kHash +
                                 R"("}],"segments":[{"segment_id":0,"shard_hashes":["x","0x)" +
                                 kHash + R"("]}]})",
       ""},
      {"other id", R"({"intent_id":"x"})", "upload intent id mismatch"},
      {"not a plan", R"({"intent_id":5})", "parse intent plan: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.http.Answer(url, 200, c.plan);
    const std::string got = Text(a->AuthorizeAssignment(http::CancelToken(), 100, nullptr, f.doc));
    if (c.error.ends_with(": ")) {
      // The decoder's own text follows the prefix.
      EXPECT_TRUE(got.starts_with(c.error) && got.size() > c.error.size()) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
}

// The refusals of the chain's intent (with a chain RPC, the gateway is never asked for a shard
// the chain pins) and of the envelope's local checks.
TEST(UploadAuthorizerTest, ChainIntentAndEnvelopeRefusals) {
  const std::string other_miner = Bech32Of(TestKey(9));
  // setup runs after the authorizer is built and may change the fixture, the document or both.
  // signed_upload picks enforce mode and a signed envelope; without it the mode is off and the
  // refusal comes from the other checks.
  struct Case {
    std::string name;
    std::function<void(AuthFixture&, UploadRequest&)> setup;
    bool signed_upload;
    std::string error;
  };
  const Case cases[] = {
      {"no intent id", [](AuthFixture&, UploadRequest& d) { d.intent_id.clear(); }, false,
       "intent id is required"},
      {"chain intent unreadable",
       [](AuthFixture& f, UploadRequest&) { f.chain.intents.clear(); }, false,
       "verify upload assignment on chain: intent " + kAuthorizedIntent +
           " not found (refusing the upload: -chain-rpc is configured, so the gateway is not "
           "trusted for assignments)"},
      {"another miner's shard",
       [&](AuthFixture& f, UploadRequest&) {
         f.chain.intents[kAuthorizedIntent].Assignments[0].MinerAddress = other_miner;
       },
       false, "chain assignment for segment 0 shard 1 belongs to " + other_miner + ", not this miner"},
      {"user", [](AuthFixture&, UploadRequest& d) { d.user = Bech32Of(TestKey(5)); }, false,
       "upload user does not match chain intent"},
      {"file root",
       [](AuthFixture& f, UploadRequest& d) {
         f.chain.intents[kAuthorizedIntent].FileRoot = "root-a";
         d.file_root = "root-b";
       },
       false, "upload file root does not match chain intent"},
      {"enforce without -chain-rpc", [](AuthFixture& f, UploadRequest&) { f.miner->chain = nullptr; },
       true, "upload auth: enforced upload auth requires -chain-rpc"},
      {"unknown EVM chain id", [](AuthFixture& f, UploadRequest&) { f.miner->evm_chain_id = 0; },
       true, "upload auth: the EVM chain id for upload signatures is unknown"},
  };
  uint64_t nonce = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, because a setup may empty the chain or clear a miner setting.
    AuthFixture f;
    f.miner->upload_auth_mode = c.signed_upload ? "enforce" : "off";
    auto a = f.Authorizer();
    UploadRequest d = f.doc;
    c.setup(f, d);
    if (c.signed_upload) d.auth = SignEnvelope(f.owner, f.doc, 100, ++nonce, kAuthorizerNow + 60);
    EXPECT_EQ(Text(f.Check(*a, d)), c.error);
  }
}

// The gateway plan's refusals, for a miner without a chain RPC.
TEST(UploadAuthorizerTest, GatewayPlanRefusals) {
  const std::string own = testing::kKeyOneAddrHex;
  const std::string owner = Bech32Of(TestKey(2));
  // A plan that confirms the shard for segment 0 at index 1; `assigned` adds this miner.
  auto plan = [&](bool assigned) {
    // Two hashes, so index 1 is the uploaded shard and index 2 is the first one past the plan. The
    // extra braces round the segment make a one-element array of it.
    nlohmann::json p = {
        {"intent_id", kAuthorizedIntent},
        {"user", owner},
        {"file_root", "root-a"},
        {"segments", {{{"segment_id", 0}, {"segment_root", "seg-a"},
                       {"shard_hashes", {std::string(64, 'e'), kHash}}}}}};
    if (assigned) {
      p["assignments"] = {{{"miner_address", own}, {"segment_id", 0}, {"shard_index", 1}}};
    }
    return p.dump();
  };
  struct Case {
    std::string name;
    std::function<void(UploadRequest&)> change;
    bool assigned;
    int status;
    std::string error;
  };
  // Where the index runs past the plan or the segment is not in it, assigned is false: with an
  // assignment list present, a shard without an entry would be refused there, before the segments
  // are read. The negative index is refused ahead of the list, so that case can keep it.
  const Case cases[] = {
      {"accepted", [](UploadRequest&) {}, true, 200, ""},
      {"user", [](UploadRequest& d) { d.user = Bech32Of(TestKey(5)); }, true, 200,
       "upload user does not match intent"},
      {"user in hex form", [&](UploadRequest& d) { d.user = eth::LowerHex(eth::AddressOf(TestKey(2))); },
       true, 200, ""},
      {"file root", [](UploadRequest& d) { d.file_root = "root-b"; }, true, 200,
       "upload file root does not match intent"},
      {"segment root", [](UploadRequest& d) { d.segment_root = "seg-b"; }, true, 200,
       "upload segment root does not match intent"},
      {"negative shard index", [](UploadRequest& d) { d.shard_index = -1; }, true, 200,
       "invalid upload shard index"},
      {"shard index past the plan", [](UploadRequest& d) { d.shard_index = 2; }, false, 200,
       "upload shard index is not in intent plan"},
      {"segment not in plan", [](UploadRequest& d) { d.segment_id = 3; }, false, 200,
       "upload segment is not in intent plan"},
      {"hash not the plan's", [](UploadRequest& d) { d.shard_hash = std::string(64, 'f'); }, false,
       200, "upload shard hash does not match intent plan"},
      {"gateway error", [](UploadRequest&) {}, true, 500, "verify upload assignment: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthFixture f;
    f.miner->upload_auth_mode = "off";
    f.miner->chain = nullptr;
    auto a = f.Authorizer();
    f.http.Answer("http://gw/intents/" + kAuthorizedIntent, c.status, plan(c.assigned));
    UploadRequest d = f.doc;
    // The user and roots are filled in because an empty field on either side skips its comparison.
    // The case's change comes last so that it overrides them.
    d.user = owner;
    d.file_root = "root-a";
    d.segment_root = "seg-a";
    c.change(d);
    EXPECT_EQ(Text(f.Check(*a, d)), c.error);
  }
}

TEST(UploadAuthorizerTest, NinthStalledLookupIsBusy) {
  AuthFixture f;
  auto a = f.Authorizer();
  f.chain.Hold(true);
  std::vector<std::future<core::Status>> running;
  for (uint64_t i = 0; i < 8; ++i) {
    UploadRequest d = f.doc;
    // Nonces 100 to 107: all eight uploads are accepted in the end, which a shared nonce would
    // prevent.
    d.auth = SignEnvelope(f.owner, f.doc, 100, 100 + i, kAuthorizerNow + 60);
    // Calls the authorizer itself, not Check, which writes the fixture's last_signer and would do
    // so from several threads. d is captured by value because the loop's copy is gone before the
    // thread is done.
    running.push_back(std::async(std::launch::async, [&a, d]() -> core::Status {
      auto r = a->AuthorizeUpload(http::CancelToken(), 100, d);
      if (!r) return core::Fail(r.error());
      return {};
    }));
  }
  while (f.chain.IntentCalls() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above ends once eight lookups have begun, so the slots are known to be taken. The
  // ninth has a good envelope and is refused for want of a slot alone.
  UploadRequest ninth = f.doc;
  ninth.auth = SignEnvelope(f.owner, f.doc, 100, 200, kAuthorizerNow + 60);
  EXPECT_EQ(Text(f.Check(*a, ninth)), "upload auth: upload auth lookup is busy; retry shortly");
  // The lookups must be let go before the results are collected, or get() would wait for ever.
  f.chain.Hold(false);
  for (auto& r : running) EXPECT_EQ(Text(r.get()), "");
}

}  // namespace
}  // namespace zelk::miner
