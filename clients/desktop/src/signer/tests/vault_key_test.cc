// signer_vault_key against a gateway on loopback whose /status the test scripts.
#include <gtest/gtest.h>

#include <mutex>

#include "clients/desktop/src/signer/chain_id_cache.h"
#include "clients/desktop/src/signer/tests/signer_fixture.h"
#include "clients/desktop/src/signer/vault_keys.h"
#include "clients/desktop/src/signer/wallet_keys.h"
#include "platform/core/hex.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/loopback_server.h"

namespace zelk::desktop::signer {
namespace {

using nlohmann::json;

// The address enters the derivation as text, so Expected needs this lower-case spelling to reach
// the same key as the command.
constexpr char kVaultKey[] = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr char kVaultAddress[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

// One real HTTP client shared by the tests, made at first use. The pointer is never deleted, so no
// destructor runs at exit.
http::Client& Curl() {
  static http::CurlClient* const client =
      new http::CurlClient(http::ClientOptions{.timeout = std::chrono::seconds(10)});
  return *client;
}

// A gateway whose /status reply the test sets; it records the request lines it was sent.
class Gateway {
 public:
  Gateway()
      : server_([this](const std::string& request) {
          // Requests are handled while the test may be calling Set or Lines, so the script and the
          // record share one mutex.
          std::lock_guard lock(mu_);
          // Keeps the text before the first line break, such as "GET /status HTTP/1.1", so tests
          // can check the exact path.
          lines_.push_back(request.substr(0, request.find("\r\n")));
          return http::testing::LoopbackServer::Reply(status_, body_,
                                                      "Content-Type: application/json\r\n");
        }) {}

  // Both fields change under one lock, so a reply cannot pair the old status with the new body.
  void Set(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void SetChain(const std::string& id) { Set(200, json{{"chain_id", id}}.dump()); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string Url() const { return server_.Url(""); }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::vector<std::string> lines_;
  // Must stay the last member: its handler uses the fields above, which are therefore built before
  // the server starts and destroyed after it has gone.
  http::testing::LoopbackServer server_;
};

// Computes the key straight from the derivation functions, past the dispatcher and the caches:
// signing key to master encryption key, then to the vault key for the address and chain.
std::string Expected(const std::string& chain_id) {
  const auto key = secret_store::Secret32::From(core::HexDecode(kVaultKey).value());
  const auto mek = DeriveMasterEncryptionKey(key).value();
  return core::HexEncode(DeriveVaultKey(mek, kVaultAddress, chain_id).View());
}

class VaultKeyTest : public testing::SignerFixture {
 protected:
  VaultKeyTest() : SignerFixture(&Curl()) {}

  // Returns the Result itself so that tests can look at failures. Callers' value_or("failed")
  // turns an error into a text that matches no expected key.
  core::Result<json> VaultKey(const std::string& address, const std::string& url) {
    return harness_.Call("signer_vault_key", {{"address", address}, {"chain_url", url}});
  }
};

TEST_F(VaultKeyTest, EachGatewayIsAskedForItsChainOnce) {
  Gateway gw;
  ASSERT_EQ(Unlock(kVaultKey), kVaultAddress);
  gw.SetChain("zelk-testnet-v2");
  // Blanks and trailing slashes are trimmed before "/status" is added.
  EXPECT_EQ(VaultKey(kVaultAddress, "  " + gw.Url() + "///\n").value_or("failed"),
            json(Expected("zelk-testnet-v2")));
  // The exact line shows that "///" left no extra slash in the path.
  EXPECT_EQ(gw.Lines(), std::vector<std::string>{"GET /status HTTP/1.1"});
  // Later requests, under any spelling of the same URL and for the address in any case, take
  // the chain id this gateway reported: it is not asked again, whatever it says now.
  gw.SetChain("zelk-mainnet");
  for (const std::string& url : {gw.Url(), gw.Url() + "/", " " + gw.Url()}) {
    SCOPED_TRACE(url);
    // The address has a leading blank and capitals, yet the key equals the one derived from the
    // lower-case text, so it is normalised before derivation.
    EXPECT_EQ(VaultKey(" 0X2C7536E3605D9C16A7A3D7B1898E529396A65C23", url).value_or("failed"),
              json(Expected("zelk-testnet-v2")));
  }
  EXPECT_EQ(gw.Lines().size(), 1u);
  // Four spellings of the URL left one entry in each cache, so the trimmed form is what gets
  // stored.
  EXPECT_EQ(state_.chain_ids.Size(), 1u);
  EXPECT_EQ(state_.vault_keys.Size(), 1u);
  // Another gateway is a URL of its own: asked once, its chain's key.
  Gateway other;
  other.SetChain("zelk-mainnet");
  EXPECT_EQ(VaultKey(kVaultAddress, other.Url()).value_or("failed"), json(Expected("zelk-mainnet")));
  // If both chains gave one key, the comparisons above could not tell a stale chain id from a new
  // one.
  EXPECT_NE(Expected("zelk-mainnet"), Expected("zelk-testnet-v2"));
  EXPECT_EQ(other.Lines().size(), 1u);
  EXPECT_EQ(state_.vault_keys.Size(), 2u);
}

// Three calls make three requests: the 503 and the unknown id are not remembered, and only the
// last reply enters the cache.
TEST_F(VaultKeyTest, AFailedOrRefusedChainIdIsAskedAgain) {
  Gateway gw;
  ASSERT_EQ(Unlock(kVaultKey), kVaultAddress);
  gw.Set(503, "");
  EXPECT_FALSE(VaultKey(kVaultAddress, gw.Url()));
  gw.SetChain("attacker-1");
  EXPECT_FALSE(VaultKey(kVaultAddress, gw.Url()));
  gw.SetChain("zelk-mainnet");
  EXPECT_EQ(VaultKey(kVaultAddress, gw.Url()).value_or("failed"), json(Expected("zelk-mainnet")));
  EXPECT_EQ(gw.Lines().size(), 3u);
  EXPECT_EQ(state_.chain_ids.Size(), 1u);
}

TEST_F(VaultKeyTest, TwoGatewaysOfOneChainShareTheCachedKey) {
  Gateway a, b;
  a.SetChain("zelk-mainnet");
  // This reply uses the other member name and pads the value. Both gateways must still come to the
  // same chain id and so to one cache entry.
  b.Set(200, R"({"chainId":"  zelk-mainnet  "})");
  ASSERT_EQ(Unlock(kVaultKey), kVaultAddress);
  EXPECT_EQ(VaultKey(kVaultAddress, a.Url()).value_or("failed"), json(Expected("zelk-mainnet")));
  EXPECT_EQ(VaultKey(kVaultAddress, b.Url() + "/").value_or("failed"),
            json(Expected("zelk-mainnet")));
  EXPECT_EQ(state_.vault_keys.Size(), 1u);
}

TEST_F(VaultKeyTest, StatusRepliesThatGiveNoKnownChainFail) {
  Gateway gw;
  ASSERT_EQ(Unlock(kVaultKey), kVaultAddress);
  const std::string where = "GET \"" + gw.Url() + "/status\": ";
  // An empty chain_id is not replaced by the chainId beside it, and known ids match by exact case.
  // The 404 row carries a good body, which shows that the status is judged before the body is
  // read.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"empty chain_id beside a chainId", 200, R"({"chain_id":"","chainId":"zelk-mainnet"})",
       "chain did not report a chain_id"},
      {"blank chain_id", 200, R"({"chain_id":"   "})", "chain did not report a chain_id"},
      {"numeric chain_id", 200, R"({"chain_id":62026})", "chain did not report a chain_id"},
      {"no member", 200, R"({"height":"5"})", "chain did not report a chain_id"},
      {"an array", 200, R"(["zelk-mainnet"])", "chain did not report a chain_id"},
      {"a chain of the page's choosing", 200, R"({"chain_id":"attacker-1"})",
       "chain reported an unknown chain_id"},
      {"a known id in another case", 200, R"({"chain_id":"ZELK-MAINNET"})",
       "chain reported an unknown chain_id"},
      {"not JSON", 200, "<html>gateway</html>", where + "reply is not JSON"},
      {"not found", 404, R"({"chain_id":"zelk-mainnet"})", where + "404 Not Found"},
      {"server error", 503, "", where + "503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.Set(c.status, c.body);
    auto r = VaultKey(kVaultAddress, gw.Url());
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // None of the failures may leave a key behind, or a later call could be answered from it.
  EXPECT_EQ(state_.vault_keys.Size(), 0u);
  // A gateway that is not there: the client's own description.
  auto gone = VaultKey(kVaultAddress, "http://127.0.0.1:1");
  ASSERT_FALSE(gone);
  // "Get" here is the client's wording for a failed connection; "GET" in the rows above belongs to
  // replies that did arrive.
  EXPECT_TRUE(gone.error().Text().starts_with("Get \"http://127.0.0.1:1/status\": "))
      << gone.error().Text();
}

TEST_F(VaultKeyTest, ALockedWalletGetsNullWithoutAsking) {
  Gateway gw;
  gw.SetChain("zelk-testnet-v2");
  EXPECT_EQ(VaultKey(kVaultAddress, gw.Url()).value_or("failed"), json());
  EXPECT_EQ(harness_.Value("signer_legacy_vault_key", {{"address", kVaultAddress}}), json());
  // The wallet is looked up before the gateway is contacted, so a locked one causes no traffic.
  EXPECT_TRUE(gw.Lines().empty());
  ASSERT_EQ(Unlock(kVaultKey), kVaultAddress);
  ASSERT_TRUE(VaultKey(kVaultAddress, gw.Url()).value_or(json()).is_string());
  // A cached key is never answered once the wallet is locked again.
  EXPECT_EQ(harness_.Value("signer_lock", {{"address", kVaultAddress}}), json(true));
  EXPECT_EQ(VaultKey(kVaultAddress, gw.Url()).value_or("failed"), json());
  // Still the single request made while the wallet was unlocked, so the null came without asking
  // again.
  EXPECT_EQ(gw.Lines().size(), 1u);
}

}  // namespace
}  // namespace zelk::desktop::signer

namespace zelk::desktop::signer {
namespace {

// The page chooses the URLs: however many it names, the cache keeps at most kMaxChainIds, the
// newest, and a URL named again keeps its place.
TEST(ChainIdCacheTest, HoldsABoundedNumberOfUrlsDroppingTheOldest) {
  ChainIdCache cache;
  // Ten more URLs than fit push out the ten oldest, gw0 to gw9, and leave gw10 as the oldest one
  // kept.
  for (size_t i = 0; i < kMaxChainIds + 10; ++i) {
    cache.Insert("https://gw" + std::to_string(i) + ".example", "zelk-testnet-v2");
    EXPECT_LE(cache.Size(), kMaxChainIds);
  }
  EXPECT_EQ(cache.Size(), kMaxChainIds);
  EXPECT_FALSE(cache.Find("https://gw0.example").has_value());
  EXPECT_FALSE(cache.Find("https://gw9.example").has_value());
  EXPECT_EQ(cache.Find("https://gw10.example"), "zelk-testnet-v2");
  // Inserting a URL already held replaces its chain id without adding an entry, so nothing is
  // dropped for it.
  cache.Insert("https://gw10.example", "zelk-mainnet");
  EXPECT_EQ(cache.Find("https://gw10.example"), "zelk-mainnet");
  EXPECT_EQ(cache.Size(), kMaxChainIds);
}

}  // namespace
}  // namespace zelk::desktop::signer
