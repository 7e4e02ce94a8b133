// The guarded HTTP client and the HTTP shard fetch: literal and named loopback targets are
// refused before any connection, a redirect to a refused address is refused, and a fetch
// builds its URL, checks the status and verifies the shard.
#include "p2pnet/guarded_http.h"

#include <gtest/gtest.h>

#include "p2pnet/shard_verify.h"
#include "platform/http/tests/loopback_server.h"

namespace zelk::p2pnet {
namespace {

using http::testing::LoopbackServer;

// The server would answer 200 to whoever connects, so a client that dialled first and checked
// later would show up as a success or in the connection count.
TEST(GuardedHttpTest, LoopbackTargetsAreRefusedBeforeConnecting) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Reply(200, "ok"); });
  auto client = NewGuardedHTTPClient();
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    std::string cause;
  };
  const Case table[] = {
      {"http://127.0.0.1:" + port + "/x", "refusing to dial 127.0.0.1:" + port + ": not a public address"},
      {"http://[::1]:" + port + "/x", "refusing to dial [::1]:" + port + ": not a public address"},
      {"http://localhost:" + port + "/x", "refusing to dial localhost: "},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.url);
    auto got = client->Do({"GET", c.url, {}, {}}, http::CancelToken());
    ASSERT_FALSE(got.has_value());
    // Searches for the cause inside the text, so words the client may put around it are not pinned
    // here.
    EXPECT_NE(got.error().Text().find(c.cause), std::string::npos) << got.error().Text();
  }
  // Read after the loop, so one connection from whichever row would fail it.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(GuardedHttpTest, RedirectsAreCheckedAgain) {
  // 127.0.0.1 is allowed here, 127.0.0.2 is not: the first hop connects, the redirect does not.
  LoopbackServer server([&](const std::string&) {
    return LoopbackServer::Reply(302, "", "Location: http://127.0.0.2:1/next\r\n");
  });
  // The function returns true to refuse. A missing address is refused too, and testing for it
  // first keeps the dereference behind it valid.
  auto client = NewGuardedHTTPClient([](const std::optional<encoding::IpAddress>& ip) {
    return !ip || ip->ToString() == "127.0.0.2";
  });
  auto got = client->Do({"GET", server.Url("/start"), {}, {}}, http::CancelToken());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("refusing to dial 127.0.0.2:1: not a public address"),
            std::string::npos)
      << got.error().Text();
  // Exactly one: the first hop did reach the server, so the refusal above belongs to the redirect
  // and not to the start URL.
  EXPECT_EQ(server.Connections(), 1);
}

TEST(GuardedHttpTest, NamesAreCheckedForEveryResolvedAddress) {
  // CheckDial takes the name, the port and one resolved address, so the rule can be tested without
  // any name lookup. The refusal names both the host and the address it resolved to, unlike the
  // text for a literal target.
  const BlockedFn only_loopback_v4 = [](const std::optional<encoding::IpAddress>& ip) {
    return !ip || ip->ToString() == "127.0.0.1";
  };
  EXPECT_TRUE(CheckDial("miner.example", "80", "8.8.8.8", only_loopback_v4).has_value());
  auto refused = CheckDial("miner.example", "80", "127.0.0.1", only_loopback_v4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "refusing to dial miner.example: 127.0.0.1 is not a public address");
}

// One server plays all the cases: the intent travels in the query string, and the handler picks
// its status by searching the request for that word.
TEST(FetchShardHttpTest, UrlStatusAndVerification) {
  const std::string shard(5000, 's');
  // Keeps the request line of the latest request, so it has to be compared before the next fetch
  // overwrites it.
  std::string seen;
  LoopbackServer server([&](const std::string& request) {
    seen = request.substr(0, request.find("\r\n"));
    if (request.find("missing") != std::string::npos) return LoopbackServer::Reply(404, "");
    if (request.find("busy") != std::string::npos) return LoopbackServer::Reply(429, "");
    if (request.find("gone") != std::string::npos) return LoopbackServer::Reply(410, "");
    if (request.find("odd") != std::string::npos) return LoopbackServer::Reply(299, "");
    // A request with none of the words gets the shard whatever hash it names, which is what the
    // mismatch case below relies on.
    return LoopbackServer::Reply(200, shard);
  });
  // The test's own client: the guarded one would refuse the loopback server.
  auto client = NewGuardedHTTPClient([](const std::optional<encoding::IpAddress>& ip) { return !ip; });
  const std::string hash = ShardCommitment(core::AsBytes(shard));
  // Three inputs are normalised on the way to the URL: the slash ending the base is not doubled,
  // the 0x before the hash is dropped, and the blank in the intent becomes a plus sign.
  auto got = FetchShardHTTP(http::CancelToken(), client.get(), server.Url("/"), "0x" + hash, "", "in tent");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->size(), shard.size());
  EXPECT_EQ(seen, "GET /shards/" + hash + ".bin?intent=in+tent HTTP/1.1");

  auto missing = FetchShardHTTP(http::CancelToken(), client.get(), server.Url(""), hash, "", "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "http miner " + server.Url("") + ": 404 Not Found");
  // Every registered status names its reason phrase; an unregistered one is its code alone.
  struct Refusal {
    const char* intent;
    const char* status_line;
  };
  for (const Refusal& r : {Refusal{"busy", "429 Too Many Requests"}, Refusal{"gone", "410 Gone"},
                           Refusal{"odd", "299"}}) {
    SCOPED_TRACE(r.intent);
    auto refused =
        FetchShardHTTP(http::CancelToken(), client.get(), server.Url(""), hash, "", r.intent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "http miner " + server.Url("") + ": " + r.status_line);
  }
  // A well-formed hash of the wrong content: the server answers 200 with the shard, so the
  // verification is what fails here.
  auto wrong = FetchShardHTTP(http::CancelToken(), client.get(), server.Url(""), std::string(64, 'a'), "", "");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Text().starts_with("http miner " + server.Url("") + ": shard hash mismatch"));
  // With neither hash nor cid there is nothing to ask for, and the error does not carry the "http
  // miner" prefix of a failed exchange.
  auto nothing = FetchShardHTTP(http::CancelToken(), client.get(), server.Url(""), "", "", "");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().Text(), "p2pnet: hash or sha2-256 cid is required for the HTTP fallback");
}

}  // namespace
}  // namespace zelk::p2pnet
