// The upload client: the plan fetch, the order and budget of the p2p attempts, the envelopes
// each attempt carries, the gateway fallback, and the refusal of a peer that is not the
// assigned miner on real hosts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/testing/hostile_texts.h"
#include "platform/eth/address.h"
#include "platform/http/tests/endless_body_server.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/dcutr/holepunch.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/core/hex.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "uploadclient/client.h"
#include "uploadclient/errors.h"

namespace zelk::uploadclient {
namespace {

// Plan answers and the recovered signature must agree with this chain id when the client has a
// key.
constexpr uint64_t kChain = 4242;
// Accepted by ParseIntentID and free of characters that a URL would escape.
const std::string kIntent = std::string(64, 'a');

// Byte i is (31 * i + 3) mod 256, so the shard starts 3, 34, 65. As 31 is odd, the pattern repeats
// only after 256 bytes, which makes lost or swapped bytes show up in a comparison.
core::Bytes Data(size_t n) {
  core::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 3);
  return b;
}

// One secp256k1 secret serves as both the libp2p identity and the Ethereum key, so peer and evm
// belong together. The miner identity check needs such a pair; mixing fields of two MinerKeys is
// how a test makes an impostor.
struct MinerKeys {
  core::Bytes secret;
  eth::PrivateKey eth_key;
  libp2p::PrivateKey p2p_key;
  std::string peer, evm;
};

// The seed becomes the whole secret as a big-endian number. It must not be 0, which is no valid
// secp256k1 key; different seeds give different peers.
MinerKeys Keys(uint8_t seed) {
  core::Bytes secret(32, 0);
  secret[31] = seed;
  auto p2p = libp2p::PrivateKey::Secp256k1FromSecret(secret).value();
  auto eth_key = eth::PrivateKey::FromBytes(secret).value();
  return {secret, eth_key, p2p, libp2p::PeerId::FromPublicKey(p2p.Public()).ToString(),
          eth::ChecksumHex(eth::AddressOf(eth_key))};
}

// Answers by exact URL and records each request, routed or not. A URL without an answer gets a
// 404, so a test that forgets a route sees an HTTP refusal rather than a failed connection.
class FakeHttp final : public http::Client {
 public:
  std::vector<http::Request> requests;
  std::map<std::string, http::Response> answers;  // by URL
  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken&) override {
    // Guards calls to Do against each other. Tests read requests and write answers without the
    // lock, so they do it while no client call is running.
    std::lock_guard<std::mutex> lock(mu_);
    requests.push_back(r);
    auto it = answers.find(r.url);
    if (it == answers.end()) return http::Response{404, {}, "no route"};
    return it->second;
  }

 private:
  std::mutex mu_;
};

// One recorded upload: whom it was for, the addresses offered, the JSON document sent with the
// shard, and the time left until the deadline when the dialer was called.
struct Attempt {
  std::string peer;
  std::vector<std::string> addrs;
  nlohmann::ordered_json doc;
  std::chrono::steady_clock::duration budget;
};

// Stands in for the network: Connect succeeds at once, and Upload records the attempt before
// asking the answer function for the outcome, so failed attempts are counted too.
class FakeDialer final : public ShardDialer {
 public:
  std::vector<Attempt> attempts;
  std::vector<std::string> connects;
  // The default fails with a text that does not read as a timeout, so the client moves on to its
  // next route and does not put the local address on hold.
  std::function<core::Result<core::Bytes>(const Attempt&)> answer =
      [](const Attempt&) -> core::Result<core::Bytes> { return core::Fail("connection refused"); };
  core::Status Connect(const std::string& peer, const std::vector<std::string>&,
                       libp2p::Deadline) override {
    std::lock_guard<std::mutex> lock(mu_);
    connects.push_back(peer);
    return {};
  }
  core::Result<DialedUpload> Upload(libp2p::Deadline deadline, const http::CancelToken&,
                                    const std::string& peer,
                                    const std::vector<std::string>& addrs, std::string_view doc,
                                    core::ByteView) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The document must be JSON, or value() fails here. The budget is measured on entry, so it
    // comes out slightly below what the client granted.
    attempts.push_back({peer, addrs, core::ReadJson(doc).value(),
                        *deadline - std::chrono::steady_clock::now()});
    // Runs with the mutex held: an answer function must not call back into this dialer, or it
    // would deadlock.
    ASSIGN_OR_RETURN(core::Bytes got, answer(attempts.back()));
    return DialedUpload{std::move(got), relayed};
  }
  std::optional<bool> relayed;  // the connection an upload that was answered went over

 private:
  std::mutex mu_;
};

// A plan with one shard, assigned to miner and paid for by no real key but signed for by owner.
// The clients made by New hold pointers to http, dialer and the fixture itself, so a test declares
// the fixture first and lets the client go before it.
struct Fixture {
  MinerKeys miner = Keys(7);
  MinerKeys owner = Keys(9);
  FakeHttp http;
  FakeDialer dialer;
  // The client reads its clock through this field, so a test moves time forward by adding to it,
  // without sleeping.
  WallClock::time_point now = WallClock::now();
  Plan plan;
  core::Bytes data = Data(9000);

  Fixture() {
    plan.IntentID = kIntent;
    plan.User = "0x" + std::string(40, '1');
    plan.FileRoot = "root";
    PlanShard s;
    s.SegmentID = 1;
    s.ShardIndex = 3;
    // Hash and size describe data; a test that uploads other bytes has to replace both.
    s.ShardHash = p2pnet::ShardCommitment(data);
    s.ShardSize = static_cast<int64_t>(data.size());
    s.MinerEVM = miner.evm;
    s.PeerID = miner.peer;
    // One private address and one circuit address give two p2p routes, tried in that order. Tests
    // clear one list or both to narrow the routes down.
    s.LocalAddrs = {"/ip4/192.168.0.9/tcp/4001"};
    s.RelayAddrs = {"/ip4/8.8.8.8/tcp/1/p2p/" + Keys(40).peer + "/p2p-circuit"};
    s.AuthReady = true;
    plan.Shards = {s};
  }
  // With a key the client can sign an envelope for each attempt; without one it is transport-only
  // and needs an envelope from the caller. Setting fallback to false takes the gateway away as the
  // last route.
  std::unique_ptr<Client> New(bool with_key, bool fallback = true) {
    Config c;
    c.Gateway = " http://gw.test/// ";
    c.ChainID = with_key ? kChain : 0;
    if (with_key) c.Key = owner.eth_key;
    c.TransportOnly = !with_key;
    c.NoHost = true;
    c.HTTPClient = &http;
    c.Dialer = &dialer;
    c.Warmup = std::chrono::nanoseconds(-1);
    c.NoGatewayFallback = !fallback;
    // Short, so that the test of a busy miner does not wait for real pauses.
    c.BusyPause = std::chrono::milliseconds(1);
    c.Now = [this] { return now; };
    return Client::New(std::move(c)).value();
  }
  // The signature is a dummy, which is enough where no real miner checks it; 77 is the nonce the
  // tests look for. The expiry lies 300 seconds after the fixture's current time, so a test that
  // moves the clock has to ask for a new envelope.
  uploadauth::Envelope CallerEnvelope() const {
    const int64_t unix_now =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return {"0x" + std::string(130, '1'), 77, static_cast<uint64_t>(unix_now + 300)};
  }
};

// Each case spoils one setting of a configuration that is otherwise filled in, so the error text
// can be tied to that setting. The listen address case also turns the host on, as the address
// matters only then.
TEST(UploadClientTest, NewRefusesMissingSettings) {
  FakeHttp http;
  struct Case {
    const char* name;
    std::function<void(Config&)> edit;
    const char* error;
  } cases[] = {
      {"no key", [](Config& c) { c.Key.reset(); }, "upload client: signing key is required"},
      {"no gateway", [](Config& c) { c.Gateway = " "; }, "upload client: gateway is required"},
      {"no chain", [](Config& c) { c.ChainID = 0; }, "upload client: EVM chain id is required"},
      {"bad listen address", [](Config& c) { c.NoHost = false; c.ListenAddr = "/dns4/x/tcp/1"; },
       "listen address \"/dns4/x/tcp/1\" is not /ip4 or /ip6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.Gateway = "http://gw";
    cfg.ChainID = 1;
    cfg.Key = Keys(1).eth_key;
    cfg.NoHost = true;
    cfg.HTTPClient = &http;
    // Applied last, over the good values, and to a configuration built anew for each case.
    c.edit(cfg);
    auto got = Client::New(std::move(cfg));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A transport-only client with a host on loopback, asking `http` for gateway answers.
Config LoopbackHostConfig(http::Client& http) {
  // The HTTP client is borrowed, so it must outlive the client made from this configuration.
  Config c;
  c.Gateway = "http://gw.test";
  c.TransportOnly = true;
  // Port 0 lets the system pick a free port, so several hosts can run side by side.
  c.ListenAddr = "/ip4/127.0.0.1/tcp/0";
  c.HTTPClient = &http;
  return c;
}

// The client's host listens on its QUIC twin beside TCP: the twin of "/ip4/127.0.0.1/tcp/0"
// is bound to a UDP port of its own.
TEST(UploadClientTest, TheHostListensOnItsQuicTwin) {
  FakeHttp http;
  auto client = Client::New(LoopbackHostConfig(http));
  ASSERT_TRUE(client) << client.error().Text();
  // This is the address asked for, still with port 0; the ports really bound appear in Addrs,
  // which the loop below inspects.
  EXPECT_EQ((*client)->QUICListenAddr(), "/ip4/127.0.0.1/udp/0/quic-v1");
  bool tcp = false, quic = false;
  for (const std::string& a : (*client)->Addrs()) {
    SCOPED_TRACE(a);
    if (a.starts_with("/ip4/127.0.0.1/tcp/")) tcp = true;
    if (a.starts_with("/ip4/127.0.0.1/udp/") && a.ends_with("/quic-v1")) {
      quic = true;
      EXPECT_FALSE(a.starts_with("/ip4/127.0.0.1/udp/0/")) << "the twin is bound to a port";
    }
  }
  EXPECT_TRUE(tcp);
  EXPECT_TRUE(quic);
  (*client)->Close();
}

// Covers the request's URL, the forms of answer that are refused, and a blank id. The first id is
// passed with spaces around it and must arrive trimmed.
TEST(UploadClientTest, FetchPlanEscapesTheIdAndChecksTheAnswer) {
  Fixture f;
  auto client = f.New(true);
  const std::string url = "http://gw.test/upload/plan?intent=" + kIntent;
  f.http.answers[url] = {200, {}, R"({"intent_id":")" + kIntent + R"(","chain_id":4242})"};
  auto plan = client->FetchPlan({}, " " + kIntent + " ");
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->IntentID, kIntent);
  EXPECT_EQ(f.http.requests.back().method, "GET");

  // The space becomes a plus sign and the ampersand %26; left as it is, the ampersand would begin
  // a second query parameter. The empty object also shows that an answer naming no chain id is
  // accepted.
  f.http.answers["http://gw.test/upload/plan?intent=a+b%26c"] = {200, {}, "{}"};
  EXPECT_TRUE(client->FetchPlan({}, "a b&c"));

  // The status case shows the body trimmed from "  down \n" to "down". The last body is valid JSON
  // as a whole, but its string holds 5 MiB: after 4 MiB the closing quote and brace are lost, so
  // parsing fails.
  struct Case {
    const char* name;
    http::Response answer;
    std::string error;
  } cases[] = {
      {"status", {503, {}, "  down \n"}, "upload plan: HTTP 503: down"},
      {"not JSON", {200, {}, "nope"}, "upload plan: invalid JSON"},
      {"chain", {200, {}, R"({"chain_id":1})"},
       "upload plan: chain id 1 does not match the configured 4242"},
      {"cut at 4 MiB", {200, {}, "{\"user\":\"" + std::string(5 << 20, 'x') + "\"}"},
       "upload plan: invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.http.answers[url] = c.answer;
    auto got = client->FetchPlan({}, kIntent);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
  EXPECT_EQ(client->FetchPlan({}, "  ").error().Text(), "upload client: intent id is required");
}

// What the gateway answers a refused plan or upload with reaches the error on one line and
// bounded: the sidecar hands these errors to the page.
TEST(UploadClientTest, TheGatewaysRefusalsReachTheErrorOnOneLineAndBounded) {
  Fixture f;
  auto client = f.New(true);
  PlanShard s = f.plan.Shards[0];
  // Without relay and local addresses the shard has no p2p route at all, so the upload goes
  // straight to the gateway, whose refusal is what the test is about.
  s.RelayAddrs.clear();
  s.LocalAddrs.clear();
  // Each sample pairs a raw text, sent as the gateway's body, with the form in which it has to
  // appear in the error. The same form is expected from the plan fetch and from the upload.
  for (const auto& h : core::testing::HostileTexts()) {
    SCOPED_TRACE(h.name);
    f.http.answers["http://gw.test/upload/plan?intent=" + kIntent] = {503, {}, h.text};
    auto plan = client->FetchPlan({}, kIntent);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().Text(), "upload plan: HTTP 503: " + h.shown);
    f.http.answers["http://gw.test/upload"] = {500, {}, h.text};
    auto upload = client->UploadShardWithEnvelope({}, f.plan, s, f.data, f.CallerEnvelope());
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().Text(), "upload gateway: HTTP 500: " + h.shown);
  }
}

// The dialer refuses everything, so one upload passes through local address, relay and gateway.
// Each step must sign anew with a higher nonce, and the gateway request must carry the same
// envelope in its headers and in its body.
TEST(UploadClientTest, LaterAttemptsCarryFreshHigherNonces) {
  Fixture f;
  auto client = f.New(true);
  f.http.answers["http://gw.test/upload"] = {200, {}, R"({"receipt":1})"};
  auto got = client->UploadShard({}, f.plan, f.plan.Shards[0], f.data);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Path, "gateway");
  EXPECT_EQ(core::AsText(got->Receipt), R"({"receipt":1})");
  ASSERT_EQ(f.dialer.attempts.size(), 2u);  // local probe, then the relay
  // The local probe may take 2 seconds at most, so an unreachable private address costs little;
  // the relay gets far longer. Budgets are measured a moment after they are granted, so the lower
  // bound leaves slack.
  EXPECT_LE(f.dialer.attempts[0].budget, std::chrono::seconds(2));
  EXPECT_GT(f.dialer.attempts[1].budget, std::chrono::seconds(80));
  const uint64_t n1 = f.dialer.attempts[0].doc["auth"]["nonce"].get<uint64_t>();
  const uint64_t n2 = f.dialer.attempts[1].doc["auth"]["nonce"].get<uint64_t>();
  const http::Request& gw = f.http.requests.back();
  const uint64_t n3 = std::stoull(gw.header.Get("X-Ostrel-Upload-Nonce"));
  EXPECT_LT(n1, n2);
  EXPECT_LT(n2, n3);
  // Every envelope is the owner's signature over this shard for the assigned miner.
  auto doc = core::ReadJson(gw.body).value();
  EXPECT_EQ(core::Base64DecodeStrict(doc["data_base64"].get<std::string>()).value(), f.data);
  EXPECT_EQ(doc["auth"]["nonce"].get<uint64_t>(), n3);
  EXPECT_EQ(gw.header.Get("X-Ostrel-Upload-Signature"),
            doc["auth"]["signature"].get<std::string>());
  EXPECT_EQ(gw.header.Get("Content-Type"), "application/json");
  // Built from the fixture's own values, apart from the nonce and expiry the client chose.
  // Recovery gives the owner's address only if the client signed these very fields for this chain;
  // one differing field would yield another address.
  uploadauth::Upload up;
  up.intent_id = uploadauth::ParseIntentID(kIntent).value();
  up.shard_hash = uploadauth::ParseShardHash(f.plan.Shards[0].ShardHash).value();
  up.shard_size = f.data.size();
  up.miner = eth::ParseAddress(f.miner.evm).value();
  up.nonce = n3;
  up.expiry = std::stoull(gw.header.Get("X-Ostrel-Upload-Expiry"));
  // The first two characters are the 0x prefix, which is cut off before decoding.
  auto sig = core::HexDecode(doc["auth"]["signature"].get<std::string>().substr(2)).value();
  EXPECT_EQ(uploadauth::Recover(kChain, sig, up).value(), eth::AddressOf(f.owner.eth_key));
}

// Without a key the client cannot sign again, so both p2p attempts must repeat the caller's nonce
// and signature unchanged. With the fallback off, the failure is reported as a missing route.
TEST(UploadClientTest, TransportOnlyClientSendsTheCallersEnvelopeEveryTime) {
  Fixture f;
  auto client = f.New(false, false);
  const auto env = f.CallerEnvelope();
  auto got = client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "no p2p route to the assigned miner (shard 1/3)");
  // Callers tell this failure by its identity, so it is checked apart from the text, which also
  // names the segment and shard.
  EXPECT_TRUE(got.error().Is(kNoP2PRoute));
  ASSERT_EQ(f.dialer.attempts.size(), 2u);
  for (const Attempt& a : f.dialer.attempts) {
    EXPECT_EQ(a.doc["auth"]["nonce"].get<uint64_t>(), 77u);
    EXPECT_EQ(a.doc["auth"]["signature"], env.signature);
  }
  EXPECT_TRUE(f.http.requests.empty());  // never the gateway
}

// A miner whose upload slots are taken is asked again the same way, with the same envelope (the
// sidecar cannot sign another), until it takes the shard; one that stays busy was reached, so
// the sidecar's caller is not told there is no route to it.
TEST(UploadClientTest, ABusyMinerIsAskedAgainAndStayingBusyIsNoMissingRoute) {
  struct Case {
    const char* name;
    // The value 100 is simply more than the client will try: it gives up after five attempts, as
    // the second case expects.
    int busy;  // refusals before the miner takes the shard
    size_t attempts;
    const char* error;  // "" when taken
  } cases[] = {
      {"busy twice, then taken", 2, 3, ""},
      {"busy throughout", 100, 5,
       "miner rejected upload: miner upload slots are busy; retry shortly (shard 1/3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Leaves the relay as the only route, so the number of attempts is the number of times the
    // same miner was asked.
    f.plan.Shards[0].LocalAddrs.clear();
    auto client = f.New(false, false);
    int refused = 0;
    f.dialer.answer = [&](const Attempt&) -> core::Result<core::Bytes> {
      // The counter goes up before its parity is read, so the first refusal uses kUploadBusyText,
      // the second kTooManyUploadsText, and so on. Both must count as busy. The fifth is odd
      // again, which is why the final error carries the first of the two texts.
      if (refused++ < c.busy) {
        return core::Fail(std::string("miner rejected upload: ") +
                          std::string(refused % 2 ? p2pnet::kUploadBusyText
                                                  : p2pnet::kTooManyUploadsText));
      }
      return core::ToBytes("{\"receipt\":1}");
    };
    auto got = client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data,
                                               f.CallerEnvelope());
    ASSERT_EQ(f.dialer.attempts.size(), c.attempts);
    for (const Attempt& a : f.dialer.attempts) {
      // Each retry goes to the same addresses with the same nonce.
      EXPECT_EQ(a.addrs, f.plan.Shards[0].RelayAddrs);
      EXPECT_EQ(a.doc["auth"]["nonce"].get<uint64_t>(), 77u);
    }
    if (*c.error == '\0') {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Path, "p2p-relay");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_FALSE(got.error().Is(kNoP2PRoute));
  }
}

// Uploads at 0:00, 4:00 and 5:01 on the fixture's clock. After a timeout the second finds the
// local address on hold, so the attempts stand at 1 and then 2; after a plain refusal nothing is
// held back and they stand at 2 and then 3.
TEST(UploadClientTest, ATimedOutLocalProbeIsSkippedForFiveMinutes) {
  struct Case {
    const char* name;
    // A timeout is recognised both by the error's identity and by its text, here with a capital T;
    // the third error is neither.
    core::Error error;
    bool skipped;
  } cases[] = {
      {"deadline identity", libp2p::DeadlineError(), true},
      {"timeout text", core::Error::New("dial: i/o Timeout"), true},
      {"refused", core::Error::New("connection refused"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With the local address as the only route, each attempt counted is a local probe.
    f.plan.Shards[0].RelayAddrs.clear();
    auto client = f.New(false, false);
    f.dialer.answer = [&](const Attempt&) -> core::Result<core::Bytes> { return core::Fail(c.error); };
    const auto env = f.CallerEnvelope();
    EXPECT_FALSE(client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data, env));
    // The later calls ask for new envelopes: the first one lasts 300 seconds and would have
    // expired at 5:01, which is refused before any attempt and would upset the count.
    f.now += std::chrono::minutes(4);
    EXPECT_FALSE(client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data,
                                                 f.CallerEnvelope()));
    EXPECT_EQ(f.dialer.attempts.size(), c.skipped ? 1u : 2u);
    f.now += std::chrono::seconds(61);
    EXPECT_FALSE(client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data,
                                                 f.CallerEnvelope()));
    EXPECT_EQ(f.dialer.attempts.size(), c.skipped ? 2u : 3u);
  }
}

// The shard and the envelope are checked before a route is tried, so the dialer must stay unused
// over all cases. An expiry of 1 is one second into 1970 and thus long past.
TEST(UploadClientTest, RefusalsComeBeforeAnyAttempt) {
  Fixture f;
  auto client = f.New(false, false);
  struct Case {
    const char* name;
    std::function<void(PlanShard&, uploadauth::Envelope&)> edit;
    std::string error;
  } cases[] = {
      {"no pinned hash", [](PlanShard& s, uploadauth::Envelope&) { s.AuthReady = false; },
       "upload client: shard 1/3 has no pinned hash; use the gateway"},
      {"expired envelope", [&](PlanShard&, uploadauth::Envelope& e) { e.expiry = 1; },
       "upload authorization has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shard and envelope are fresh copies, so one case's edit does not leak into the next.
    PlanShard s = f.plan.Shards[0];
    auto env = f.CallerEnvelope();
    c.edit(s, env);
    auto got = client->UploadShardWithEnvelope({}, f.plan, s, f.data, env);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
  EXPECT_TRUE(f.dialer.attempts.empty());
  // The same keyless client refuses to sign, with an error of its own.
  EXPECT_EQ(client->SignEnvelope(kIntent, 1, f.plan.Shards[0]).error().Text(),
            "upload client: no signing key (transport-only client)");
}

// Two uploads on one client: the first ends on the relay because the direct address is refused,
// the second goes direct. The relays named by the plan may be warmed only once over both.
TEST(UploadClientTest, SuccessNamesThePathAndWarmsTheRelaysOnce) {
  Fixture f;
  const std::string relay = Keys(41).peer;
  // The second entry is no address at all; it must be passed over without failing the upload or
  // the warming of the first.
  f.plan.Relays = {"/ip4/8.8.8.8/tcp/1/p2p/" + relay, "junk"};
  f.plan.Shards[0].LocalAddrs.clear();
  f.plan.Shards[0].PublicAddrs = {"/ip4/8.8.4.4/tcp/4001"};
  auto client = f.New(false, false);
  // Tells the routes apart by the circuit component in the first address. The dialer's relayed
  // flag stays unset, so the path has to come from the class of the chosen route.
  f.dialer.answer = [](const Attempt& a) -> core::Result<core::Bytes> {
    if (a.addrs[0].find("p2p-circuit") == std::string::npos) return core::Fail("refused");
    return core::Bytes{'{', '}'};
  };
  auto got = client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data, f.CallerEnvelope());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Path, "p2p-relay");
  f.dialer.answer = [](const Attempt&) -> core::Result<core::Bytes> { return core::Bytes{'1'}; };
  got = client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data, f.CallerEnvelope());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, "p2p-direct");
  client->Close();
  // Checked after Close, as the list is read here without the dialer's lock. A single entry after
  // two uploads shows that the second did not warm the relay again.
  EXPECT_EQ(f.dialer.connects, std::vector<std::string>{relay});
  // The successful connection also left a latency under the relay's peer id, the key by which
  // OrderRelayAddrs looks relays up.
  EXPECT_EQ(client->RelayLatencySnapshot().count(relay), 1u);
}

// The path names the connection the shard went over, whatever addresses were chosen: a direct
// address can end on the peerstore's circuit (a miner behind a NAT), and a circuit address on a
// hole punched meanwhile; the choice's class only when the dialer cannot tell.
TEST(UploadClientTest, ThePathNamesTheConnectionTheShardWentOver) {
  struct Case {
    const char* name;
    // What the plan offers, against relayed below, which is what the dialer reports; path must
    // follow the report when there is one. The two middle cases are those in which they disagree.
    bool circuit_chosen;
    std::optional<bool> relayed;
    const char* path;
  } cases[] = {
      {"a direct address, a direct connection", false, false, "p2p-direct"},
      {"a direct address, the peerstore's circuit", false, true, "p2p-relay"},
      {"a circuit, a punched hole", true, false, "p2p-direct"},
      {"a circuit, the circuit", true, true, "p2p-relay"},
      {"a direct address, not known", false, std::nullopt, "p2p-direct"},
      {"a circuit, not known", true, std::nullopt, "p2p-relay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Each case keeps exactly one route: the relay from the fixture, or the public address set
    // below. The single attempt expected further down depends on this.
    f.plan.Shards[0].LocalAddrs.clear();
    if (c.circuit_chosen) {
      f.plan.Shards[0].PublicAddrs.clear();
    } else {
      f.plan.Shards[0].PublicAddrs = {"/ip4/8.8.4.4/tcp/4001"};
    }
    auto client = f.New(false, false);
    f.dialer.relayed = c.relayed;
    f.dialer.answer = [](const Attempt&) -> core::Result<core::Bytes> { return core::Bytes{'1'}; };
    auto got = client->UploadShardWithEnvelope({}, f.plan, f.plan.Shards[0], f.data,
                                               f.CallerEnvelope());
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(f.dialer.attempts.size(), 1u);
    // Makes sure that the intended kind of address was offered, so that a wrong path cannot be
    // blamed on the setup.
    EXPECT_EQ(f.dialer.attempts[0].addrs[0].find("p2p-circuit") != std::string::npos,
              c.circuit_chosen);
    EXPECT_EQ(got->Path, c.path);
    client->Close();
  }
}

// Real hosts on loopback: an impostor listens where the plan says the miner is.
std::shared_ptr<libp2p::Host> LoopbackHost(libp2p::PrivateKey key) {
  // A plain libp2p host on a TCP port chosen by the system. The tests use it as the other end of a
  // real connection, under whatever identity the key gives.
  libp2p::HostConfig c;
  c.identity = std::move(key);
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return libp2p::Host::New(std::move(c)).value();
}

// Runs real hosts with no fake dialer. Two counters on the impostor's side show how far an upload
// got: headers rises when the authorizer is asked, received when a whole upload reaches the
// handler.
TEST(UploadClientTest, AnImpostorOnThePlansAddressGetsNothing) {
  Fixture f;
  const MinerKeys impostor_keys = Keys(66);
  auto impostor = LoopbackHost(impostor_keys.p2p_key);
  std::atomic<int> received{0};
  auto server = p2pnet::ShardUploadServer::New(
      impostor, [&](const p2pnet::UploadContext&, std::string_view, core::ByteView, int64_t,
                    bool) -> core::Result<core::Bytes> {
        ++received;
        return core::Bytes{'{', '}'};
      });
  ASSERT_TRUE(server);
  std::atomic<int> headers{0};
  (*server)->SetAuthorizer([&](libp2p::Deadline, std::string_view, int64_t, int64_t, bool) {
    ++headers;
    return core::Status{};
  });
  Config c = LoopbackHostConfig(f.http);
  c.NoGatewayFallback = true;
  c.Warmup = std::chrono::nanoseconds(-1);
  auto client = Client::New(std::move(c)).value();

  // The two cases fail at different places. The impostor's own id does not match the plan's
  // MinerEVM and is refused before dialling. The miner's id passes that check, but the listener
  // cannot prove it holds that key in the libp2p handshake.
  struct Case {
    const char* name;
    std::string peer;  // what the plan names as the miner's peer id
  } cases[] = {
      {"the impostor's own peer id", impostor_keys.peer},
      {"the miner's peer id", f.miner.peer},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    PlanShard s = f.plan.Shards[0];
    s.PeerID = cs.peer;
    s.RelayAddrs.clear();
    s.LocalAddrs.clear();
    // Loopback addresses may stand in the public list: ProvidersForShard takes that list as given
    // and sorts only DirectAddrs by kind.
    s.PublicAddrs = impostor->Addrs();
    auto got = client->UploadShardWithEnvelope({}, f.plan, s, f.data, f.CallerEnvelope());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kNoP2PRoute));
  }
  EXPECT_EQ(headers.load(), 0);
  EXPECT_EQ(received.load(), 0);

  // The same upload reaches the impostor when the plan names it as the miner: the refusal
  // above is the identity check, not a broken path.
  PlanShard s = f.plan.Shards[0];
  // Peer id and EVM address change together, since the check compares one with the other.
  s.PeerID = impostor_keys.peer;
  s.MinerEVM = impostor_keys.evm;
  s.RelayAddrs.clear();
  s.LocalAddrs.clear();
  s.PublicAddrs = impostor->Addrs();
  auto got = client->UploadShardWithEnvelope({}, f.plan, s, f.data, f.CallerEnvelope());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(received.load(), 1);
  client->Close();
  (*server)->Close();
  impostor->Close();
}

// The gateway's answers are read no further than 4 MiB: past that the client hangs up instead
// of reading an endless body, and the caller's error texts stay as they were.
TEST(UploadClientTest, GatewayAnswersStopAtTheirCap) {
  constexpr size_t kCap = 4 << 20;
  struct Case {
    const char* name;
    int status;
    // The bodies consist of the letter x, so the refused cases expect a few of them after the
    // status. The accepted plan is not JSON; only the start of its error is fixed here.
    std::string want;  // the error's start
  } cases[] = {
      {"plan", 200, "upload plan: "},
      {"plan refused", 503, "upload plan: HTTP 503: xxxx"},
      {"upload refused", 500, "upload gateway: HTTP 500: xxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::EndlessBodyServer server(c.status, 'x', kCap + (1 << 20));
    Fixture f;
    // No HTTPClient is set, so the client reads the server's answer over a real connection, where
    // hanging up can be observed.
    Config cfg;
    cfg.Gateway = server.Url("");
    cfg.TransportOnly = true;
    cfg.NoHost = true;
    cfg.Dialer = &f.dialer;
    cfg.Warmup = std::chrono::nanoseconds(-1);
    auto client = Client::New(std::move(cfg)).value();
    // Only a starting value; the upload branch replaces it.
    core::Result<UploadResult> upload = core::Fail("not run");
    core::Status st;
    // The case's name selects the call, so a new case for the plan fetch must have a name that
    // begins with plan.
    if (std::string_view(c.name).starts_with("plan")) {
      auto plan = client->FetchPlan({}, kIntent);
      ASSERT_FALSE(plan);
      st = core::Fail(plan.error());
    } else {
      // Again a shard without p2p routes, which sends the upload directly to the gateway.
      PlanShard s = f.plan.Shards[0];
      s.RelayAddrs.clear();
      s.LocalAddrs.clear();
      upload = client->UploadShardWithEnvelope({}, f.plan, s, f.data, f.CallerEnvelope());
      ASSERT_FALSE(upload);
      st = core::Fail(upload.error());
    }
    // The text may be megabytes long, so a failure prints only its first 200 bytes.
    EXPECT_TRUE(st.error().Text().starts_with(c.want)) << st.error().Text().substr(0, 200);
    EXPECT_LE(st.error().Text().size(), c.want.size() + kCap);
    EXPECT_TRUE(server.ClientHungUp());
  }
}

// The end of the caller's token stops a push in progress: a miner that reads slowly gets part
// of the shard and then the end of the stream, not the rest.
TEST(UploadClientTest, ACancelledUploadStopsPushing) {
  // A real miner host reads slowly while the upload runs on a thread of its own. The test cancels
  // once data is flowing, then checks that the call returns, that the miner sees the stream end,
  // and that much of the shard was not sent.
  const MinerKeys keys = Keys(68);
  auto miner = LoopbackHost(keys.p2p_key);
  // Larger than the most a yamux stream buffers (its window grows to 16 MiB), so what the
  // miner reads after the cancel is bounded by that buffer, not by the shard.
  constexpr size_t kShard = 48 << 20;
  std::atomic<size_t> received{0};
  std::atomic<bool> ended{false};
  miner->SetStreamHandler(std::string(p2pnet::kUploadProtocol),
                          [&](std::shared_ptr<libp2p::Stream> s) {
    s->SetDeadline(libp2p::After(std::chrono::seconds(60)));
    // The length-prefixed document comes first on the stream and must be taken off before the
    // shard's bytes can be counted.
    if (!libp2p::ReadLengthPrefixed(*s, 1 << 20)) return;
    // The shard makes 768 pieces of 64 KiB. With a pause of 5 ms after each, reading all of it
    // takes almost 4 seconds at the least, which leaves time to cancel midway.
    std::vector<uint8_t> piece(64 << 10);
    while (received < kShard) {
      auto n = s->Read(piece);
      // A reset stream gives an error and a closed one zero bytes; either ends the loop.
      if (!n || *n == 0) break;
      received += *n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (received >= kShard) (void)s->Write(core::Bytes{1, 0});  // refused, so the test ends
    ended = true;
  });
  const core::Bytes data = Data(kShard);
  Fixture f;
  PlanShard s = f.plan.Shards[0];
  // The shard is assigned to this test's own host, so peer id and EVM address come from the same
  // keys, and hash and size from the larger data.
  s.PeerID = keys.peer;
  s.MinerEVM = keys.evm;
  s.ShardHash = p2pnet::ShardCommitment(data);
  s.ShardSize = static_cast<int64_t>(data.size());
  s.RelayAddrs.clear();
  s.LocalAddrs.clear();
  s.PublicAddrs = miner->Addrs();
  Config c = LoopbackHostConfig(f.http);
  c.NoGatewayFallback = true;
  c.Warmup = std::chrono::nanoseconds(-1);
  auto client = Client::New(std::move(c)).value();
  http::CancelToken token;
  std::atomic<bool> returned{false};
  // The upload blocks, so it needs a thread. That thread uses locals of this test by reference and
  // must be joined before they go out of scope.
  std::thread upload([&] {
    (void)client->UploadShardWithEnvelope(token, f.plan, s, data, f.CallerEnvelope());
    returned = true;
  });
  // Polls for up to 60 seconds and evaluates the condition once more at the end, so a change
  // during the last pause still counts.
  const auto until = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // Waiting for 512 KiB proves that the push is under way; a cancel before that would only test a
  // call that never started sending.
  EXPECT_TRUE(until([&] { return received >= (512u << 10); }));
  token.Cancel();
  // Needs both sides: the client's call has returned and the miner's reading loop has ended, so
  // received no longer changes when it is compared.
  EXPECT_TRUE(until([&] { return returned.load() && ended.load(); }));
  // The waits above use EXPECT and not ASSERT so that this line is reached: destroying a thread
  // that is still joinable ends the whole process.
  upload.join();
  // Two thirds of 48 MiB is 32 MiB, which leaves room for the data read before the cancel and the
  // 16 MiB that the stream may have buffered.
  EXPECT_LT(received.load(), kShard * 2 / 3);
  client->Close();
  miner->Close();
}

// The client's host runs the hole-punch protocol beside the relay client, so a miner that took
// a relayed upload can turn it into a direct connection: a peer opens a hole-punch stream.
TEST(UploadClientTest, TheHostAnswersTheHolePunchProtocol) {
  FakeHttp http;
  auto client = Client::New(LoopbackHostConfig(http));
  ASSERT_TRUE(client) << client.error().Text();
  auto peer = LoopbackHost(Keys(67).p2p_key);
  const auto id = libp2p::PeerId::Parse((*client)->PeerID());
  ASSERT_TRUE(id) << id.error().Text();
  // Keeps only the TCP addresses, matching the kind LoopbackHost is set up with; the client also
  // lists its QUIC address.
  std::vector<std::string> tcp;
  for (const std::string& a : (*client)->Addrs()) {
    if (a.find("/tcp/") != std::string::npos) tcp.push_back(a);
  }
  // One deadline covers the connection and the stream together.
  const libp2p::Deadline deadline = libp2p::After(std::chrono::seconds(30));
  ASSERT_TRUE(peer->Connect(*id, tcp, deadline));
  // No hole-punch message is exchanged; the test asks only that a stream for this protocol can be
  // opened to the client's host.
  auto stream = peer->NewStream(*id, {std::string(libp2p::dcutr::kProtocol)}, deadline);
  ASSERT_TRUE(stream) << stream.error().Text();
  (*stream)->Close();
  peer->Close();
  (*client)->Close();
}

}  // namespace
}  // namespace zelk::uploadclient
