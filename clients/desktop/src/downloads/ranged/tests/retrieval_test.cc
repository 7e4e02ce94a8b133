/*
 * Checks how a node is chosen for a download, using local fake servers in place of the gateway and
 * the nodes. A scripted gateway lists the nodes and hands out signed URLs, while each node answers
 * its health probe after a set delay, so the delays decide the ranking. A lookup runs against that
 * gateway with a fixed clock, and the tests compare both the returned source and the requests the
 * servers recorded. The last test calls the expiry time parser directly.
 */
#include "clients/desktop/src/downloads/ranged/retrieval.h"

#include <gtest/gtest.h>

#include <thread>

#include "clients/desktop/src/downloads/ranged/tests/fake_server.h"
#include "clients/desktop/src/downloads/ranged/tests/harness.h"

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;
using testing::FakeServer;
using testing::SeenRequest;

// The instant 2023-11-14T22:13:20Z in milliseconds, held fixed so that expiry times can be
// compared exactly.
constexpr int64_t kNow = 1'700'000'000'000;

// A retrieval node whose health answer takes `delay_ms`.
struct Node {
  explicit Node(int delay_ms, int health = 200)
      : server([delay_ms, health](const SeenRequest& r) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          // Matching the end of the path lets a node sit under a base such as /r. File paths get
          // 404, as the tests only compare signed URLs as text.
          return FakeServer::Reply(r.path.ends_with("/healthz") ? health : 404, "");
        }) {}
  FakeServer server;
};

struct Lookup {
  http::CurlClient gateway_client;
  http::CurlClient retrieval_client{testing::NoRedirects()};
  std::optional<RetrievalSource> Run(const FakeServer& gateway) {
    RetrievalClients clients{gateway_client, retrieval_client, [] { return kNow; }};
    // The space and slash make the id need percent-encoding: Gateway answers only for
    // intent%201%2Fx, so an id sent raw would get 404.
    return FetchRetrievalSources(clients, gateway.Url(""), "intent 1/x");
  }
};

// A gateway listing `nodes` and answering signed URLs through `sign` (node id -> answer).
FakeServer::Script Gateway(ordered_json nodes, std::function<ordered_json(const std::string&)> sign) {
  // Both are copied because the script outlives this call. The tests' `sign` lambdas still refer
  // to the node servers, which must therefore be declared before the gateway.
  return [nodes, sign](const SeenRequest& r) {
    if (r.path == "/retrieval/nodes") return FakeServer::Reply(200, nodes.dump());
    const std::string prefix = "/retrieval/url/intent%201%2Fx?node=";
    if (r.path.starts_with(prefix)) return FakeServer::Reply(200, sign(r.path.substr(prefix.size())).dump());
    return FakeServer::Reply(404, "");
  };
}

// Returns node ids in the order the gateway recorded them; the node list request has no ?node= and
// is skipped.
std::vector<std::string> AskedNodes(const FakeServer& gateway) {
  std::vector<std::string> out;
  for (const auto& r : gateway.Seen()) {
    const size_t at = r.path.find("?node=");
    if (at != std::string::npos) out.push_back(r.path.substr(at + 6));
  }
  return out;
}

TEST(RetrievalTest, TheFastestHealthyNodeIsAskedFirst) {
  // dead replies as quickly as fast but with 503, so speed alone cannot settle the order.
  Node slow(300), fast(0), dead(0, 503);
  FakeServer gateway(Gateway(
      {{"nodes",
        {{{"id", "slow"}, {"url", slow.server.Url("/r/")}},
         {{"id", "dead"}, {"url", dead.server.Url("")}},
         {{"id", " fast "}, {"url", fast.server.Url("/r")}},
         {{"id", "fast"}, {"url", slow.server.Url("/dup")}},
         {{"id", "cred"}, {"url", "http://user@127.0.0.1:1/"}},
         {{"id", ""}, {"url", fast.server.Url("")}},
         "junk"}}},
      [&](const std::string& id) {
        const FakeServer& s = id == "fast" ? fast.server : slow.server;
        return ordered_json{{"url", s.Url("/r/file?sig=" + id)}, {"expires_in", 60}};
      }));
  Lookup lookup;
  auto source = lookup.Run(gateway);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->node_id, "fast");
  EXPECT_EQ(source->url, fast.server.Url("/r/file?sig=fast"));
  // expires_in counts seconds from the clock's reading, so 60 adds 60'000 ms.
  EXPECT_EQ(source->expires_at_ms, kNow + 60'000);
  EXPECT_EQ(AskedNodes(gateway), std::vector<std::string>{"fast"});
  // Each kept node was probed once, at its base without the trailing slash; the duplicate id
  // and the refused entries never were.
  EXPECT_EQ(fast.server.Count("/r/healthz"), 1);
  EXPECT_EQ(slow.server.Count("/r/healthz"), 1);
  EXPECT_EQ(slow.server.Count("/dup"), 0);
  EXPECT_EQ(dead.server.Count("/healthz"), 1);
}

// The nodes' health answers are 150 ms apart: the probes run side by side, and on a busy machine
// one probe's thread can be held up by more than 50 ms (50 ms apart, b was ranked after c
// 2 times in 1,600 runs of 16 at once). c still answers well within the probes' time limit.
TEST(RetrievalTest, RefusedSignedUrlsMoveToTheNextNodeAndTheFourthIsNeverAsked) {
  Node a(0), b(150), c(300), d(450);
  FakeServer other([](const SeenRequest&) { return FakeServer::Reply(404, ""); });
  FakeServer gateway(Gateway(
      {{"nodes",
        {{{"id", "a"}, {"url", a.server.Url("")}},
         {{"id", "b"}, {"url", b.server.Url("")}},
         {{"id", "c"}, {"url", c.server.Url("")}},
         {{"id", "d"}, {"url", d.server.Url("")}}}}},
      [&](const std::string& id) -> ordered_json {
        if (id == "a") return {{"url", other.Url("/elsewhere")}};           // another host
        if (id == "b") return {{"url", b.server.Url("/f")}, {"expires_in", 20}};  // expires soon
        // An expiry of -1 leaves the URL usable with no expiry time, unlike b's 20 seconds, which
        // gets it refused.
        if (id == "c") return {{"url", c.server.Url("/f")}, {"expiresIn", "-1"}};
        return {{"url", d.server.Url("/f")}};
      }));
  Lookup lookup;
  auto source = lookup.Run(gateway);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->node_id, "c");
  EXPECT_FALSE(source->expires_at_ms);
  EXPECT_EQ(AskedNodes(gateway), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RetrievalTest, ANodeListThatIsOffGivesNoSourceWithoutProbing) {
  Node node(0);
  // Either flag being false is enough to turn the list off.
  for (const char* flag : {"enabled", "signed_urls"}) {
    SCOPED_TRACE(flag);
    FakeServer gateway(Gateway({{flag, false}, {"nodes", {{{"id", "n"}, {"url", node.server.Url("")}}}}},
                               [&](const std::string&) { return ordered_json{{"url", node.server.Url("/f")}}; }));
    Lookup lookup;
    EXPECT_FALSE(lookup.Run(gateway));
  }
  // Must come before the next lookup, which probes this same node.
  EXPECT_EQ(node.server.Count("/healthz"), 0);
  // The string "false" is not the JSON boolean, so this list still counts as on.
  FakeServer on(Gateway({{"enabled", "false"}, {"nodes", {{{"id", "n"}, {"url", node.server.Url("")}}}}},
                        [&](const std::string&) { return ordered_json{{"url", node.server.Url("/f")}}; }));
  Lookup lookup;
  EXPECT_TRUE(lookup.Run(on));
  FakeServer broken([](const SeenRequest&) { return FakeServer::Reply(200, "{not json"); });
  EXPECT_FALSE(lookup.Run(broken));
}

TEST(RetrievalTest, ExpiryTimesAreRfc3339) {
  EXPECT_EQ(ParseRfc3339Ms("1970-01-01T00:00:01Z"), 1000);
  EXPECT_EQ(ParseRfc3339Ms("2023-11-14T22:13:20.5+00:00"), 1'700'000'000'500);
  // The offset is subtracted: 00:13:20 on the 15th at +02:00 is 22:13:20 UTC on the 14th.
  EXPECT_EQ(ParseRfc3339Ms("2023-11-15T00:13:20+02:00"), 1'700'000'000'000);
  // 2023 is not a leap year, so the day does not exist.
  EXPECT_FALSE(ParseRfc3339Ms("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(ParseRfc3339Ms("2023-11-14 22:13"));
  // Without Z or an offset the text names no definite instant.
  EXPECT_FALSE(ParseRfc3339Ms("2023-11-14T22:13:20"));
}

}  // namespace
}  // namespace zelk::desktop::downloads
