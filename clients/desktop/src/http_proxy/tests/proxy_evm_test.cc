/*
 * Exercises the proxy end to end against a local HTTP server, from the JSON payload to the JSON
 * answer. The server echoes what reached it, so a test can judge the request as sent, or it
 * misbehaves in a chosen way, so a test can judge how the answer is passed on. The fixture allows
 * this server's origin and loopback connections; tests of the address guard take that allowance
 * away again. Later tests go through the command table instead, where the list given to one
 * command changes what the other may reach.
 */
#include "clients/desktop/src/http_proxy/proxy_evm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "platform/encoding/web_url.h"
#include "testing/vectors/vector_file.h"

#include <functional>
#include <optional>
#include <string>

#include "clients/desktop/src/http_proxy/proxy_commands.h"
#include "clients/desktop/src/http_proxy/proxy_request.h"
#include "clients/desktop/src/testing/handler_server.h"
#include "platform/core/base64.h"

namespace zelk::desktop::http_proxy {
namespace {

using nlohmann::json;

// Folds ASCII letters only. The echo uses it so that the lookups below can compare header names
// exactly, whatever letter case the client sent.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The gateway stand-in: /evm/echo answers what it received; the other routes answer in the
// ways the proxy must pass on or refuse.
void Gateway(http::ResponseWriter& w, http::ServerRequest& r) {
  // The path is compared without its query, so "/evm/big?n=5" still selects the big route. Any
  // path not matched below, "/evm" and "/evm/" included, falls through to the echo.
  const std::string path(r.Path());
  if (path == "/evm/redirect") {
    w.header().Set("Location", "https://elsewhere.example/evm");
    w.WriteHeader(302);
    return;
  }
  if (path == "/evm/fail") {
    w.WriteHeader(500);
    (void)w.Write("boom");
    return;
  }
  if (path == "/evm/headers") {
    w.header().Add("Set-Cookie", "session=1");
    w.header().Add("Access-Control-Allow-Origin", "*");
    w.header().Add("X-Kept", "one");
    // Add rather than Set, so the name occurs twice; the proxy must hand on both values as
    // separate pairs.
    w.header().Add("X-Kept", "two");
    w.header().Add("X-Empty", "");
    w.header().Add("X-High", "caf\xc3\xa9");
    w.WriteHeader(200);
    (void)w.Write("{}");
    return;
  }
  if (path == "/evm/big") {
    const size_t n = std::stoul(r.QueryValue("n"));
    w.WriteHeader(200);
    // Sent in pieces of 64 KiB: an answer of 16 MiB takes 256 of them, and one byte more adds a
    // 257th piece of a single byte.
    const std::string piece(64 * 1024, 'z');
    for (size_t sent = 0; sent < n;) {
      const size_t k = std::min(piece.size(), n - sent);
      // A failed write ends the route, as can happen when the proxy gives up on an answer that is
      // too large.
      if (!w.Write(std::string_view(piece).substr(0, k))) return;
      sent += k;
    }
    return;
  }
  // Pairs in an array, not an object, so that repeated names and their order stay visible.
  json headers = json::array();
  for (const auto& [name, value] : r.header().Fields()) {
    headers.push_back(json::array({Lower(name), value}));
  }
  auto body = r.ReadAllBody();
  // The size stands for the whole body and only its first 32 bytes are copied back, which keeps
  // the echo small even for a 2 MiB request. A body that could not be read shows as size 0.
  json echo = {{"method", r.Method()},
               {"target", r.Target()},
               {"headers", headers},
               {"body_size", body ? body->size() : 0},
               {"body_head", body ? body->substr(0, 32) : ""}};
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(echo.dump());
}

std::string B64(std::string_view s) { return core::Base64Encode(core::AsBytes(s)); }

// Unwraps the server's echo from the proxy's answer. Bad base64 gives a null value and text that
// is not JSON gives a discarded one, since parsing is told not to throw; a missing "body_base64"
// does throw, through at().
json Echoed(const json& answer) {
  auto bytes = core::Base64DecodeStrict(answer.at("body_base64").get<std::string>());
  if (!bytes) return json();
  return json::parse(core::AsText(*bytes), nullptr, false);
}

// Looks at what the server received. The name must be given in lower case, the first match wins,
// and an absent header differs from one with an empty value.
std::optional<std::string> EchoedHeader(const json& echo, const std::string& name) {
  for (const json& pair : echo.at("headers")) {
    if (pair[0] == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// Looks at the headers the proxy returned, not at those the server received. Names are matched
// exactly, so this also relies on the proxy's answer using lower-case names.
std::optional<std::string> AnswerHeader(const json& answer, const std::string& name) {
  for (const json& pair : answer.at("headers")) {
    if (pair[0] == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

class ProxyEvmTest : public ::testing::Test {
 protected:
  ProxyEvmTest() : server_(Gateway) {
    // Set in the body because the origin contains the port of server_, which must be constructed
    // first.
    policy_.allowed_origins = {server_.Url("")};
    // The server listens on a loopback address, which the proxy would otherwise refuse when
    // connecting.
    policy_.allow_private_targets = true;
  }
  std::string Url(const std::string& path) { return server_.Url(path); }

  testing::HandlerServer server_;
  ProxyPolicy policy_;
};

// One row of the table: a payload and either the exact refusal text or a judge of the answer. A
// row with an empty `error` must supply `check`, because the loop calls it without testing for
// null.
struct Case {
  std::string name;
  json payload;
  std::string error;  // empty: the call succeeds and `check` judges the answer
  std::function<void(const json& answer)> check = nullptr;
};

TEST_F(ProxyEvmTest, EdgeCases) {
  ASSERT_TRUE(server_.ok());
  const std::string base = Url("");
  // One byte over kMaxHeaderValue (8192), so the header is dropped while the request still goes
  // out.
  const std::string big_header(8193, 'v');
  // Names x-n0 to x-n63 fill the 64 places examined. The 65th name holds a blank and would fail
  // the request with "invalid header name" if it were looked at, so success shows that the reader
  // stopped in time.
  json many = json::array();
  for (int i = 0; i < 64; ++i) many.push_back(json::array({"x-n" + std::to_string(i), "v"}));
  many.push_back(json::array({"bad name", "v"}));
  const std::string two_mib(kMaxRequestBody, 'b');

  const Case cases[] = {
      {"path /evm", {{"url", Url("/evm")}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["target"], "/evm"); }},
      {"path /evm/", {{"url", Url("/evm/")}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["target"], "/evm/"); }},
      {"path /evm/rpc with query", {{"url", Url("/evm/rpc?x=1")}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["target"], "/evm/rpc?x=1"); }},
      {"dot segments normalised", {{"url", Url("/a/../evm")}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["target"], "/evm"); }},
      {"no path", {{"url", base}}, "proxy is restricted to /evm"},
      {"path /evmx", {{"url", Url("/evmx")}}, "proxy is restricted to /evm"},
      {"path /EVM", {{"url", Url("/EVM")}}, "proxy is restricted to /evm"},
      {"ftp", {{"url", "ftp://127.0.0.1/evm"}}, "proxy url must be http(s)"},
      {"user name", {{"url", "http://u@127.0.0.1/evm"}}, "proxy url must not contain credentials"},
      {"password only", {{"url", "http://:p@127.0.0.1/evm"}},
       "proxy url must not contain credentials"},
      {"missing url", json::object(), "proxy url is invalid"},
      {"url not text", {{"url", 5}}, "proxy url is invalid"},
      {"payload not an object", json::array({Url("/evm")}), "proxy url is invalid"},
      {"lower-case post", {{"url", Url("/evm")}, {"method", "post"}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["method"], "POST"); }},
      {"missing method is GET", {{"url", Url("/evm")}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["method"], "GET"); }},
      {"method not text is GET", {{"url", Url("/evm")}, {"method", 1}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["method"], "GET"); }},
      {"options", {{"url", Url("/evm")}, {"method", "OPTIONS"}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["method"], "OPTIONS"); }},
      {"empty method", {{"url", Url("/evm")}, {"method", ""}}, "proxy method is not allowed"},
      {"put", {{"url", Url("/evm")}, {"method", "PUT"}}, "proxy method is not allowed"},
      {"body of exactly 2 MiB", {{"url", Url("/evm")}, {"method", "POST"}, {"body_base64", B64(two_mib)}},
       "", [](const json& a) { EXPECT_EQ(Echoed(a)["body_size"], kMaxRequestBody); }},
      {"body one byte over 2 MiB",
       {{"url", Url("/evm")}, {"method", "POST"}, {"body_base64", B64(two_mib + "b")}},
       "proxy request is too large"},
      {"body without padding", {{"url", Url("/evm")}, {"body_base64", "YWI"}},
       "proxy body is not base64"},
      {"body with non-zero trailing bits", {{"url", Url("/evm")}, {"body_base64", "YWJ="}},
       "proxy body is not base64"},
      {"empty body", {{"url", Url("/evm")}, {"method", "POST"}, {"body_base64", ""}}, "",
       [](const json& a) { EXPECT_EQ(Echoed(a)["body_size"], 0); }},
      {"body sent", {{"url", Url("/evm")}, {"method", "POST"}, {"body_base64", B64("{\"id\":1}")}},
       "", [](const json& a) { EXPECT_EQ(Echoed(a)["body_head"], "{\"id\":1}"); }},
      {"header trimmed and lower-cased",
       {{"url", Url("/evm")}, {"headers", json::array({json::array({"  Content-Type ", "application/json"})})}},
       "",
       [](const json& a) { EXPECT_EQ(EchoedHeader(Echoed(a), "content-type"), "application/json"); }},
      {"headers dropped silently",
       {{"url", Url("/evm")},
        {"headers", json::array({json::array({"Host", "evil.example"}),
                                 json::array({"Origin", "https://page.example"}),
                                 json::array({"Sec-Ch-Ua", "x"}),
                                 json::array({"Cookie", "session=secret"}),
                                 json::array({"Authorization", "Bearer secret"}),
                                 json::array({"Proxy-Authorization", "Basic secret"}),
                                 json::array({"x-long", big_header}),
                                 json::array({"x-fine", "yes"})})}},
       "",
       [](const json& a) {
         const json echo = Echoed(a);
         // The HTTP client sends a Host of its own, so the test can ask only that the page's value
         // did not replace it, not that the header is absent.
         EXPECT_NE(EchoedHeader(echo, "host"), "evil.example");
         EXPECT_FALSE(EchoedHeader(echo, "origin"));
         EXPECT_FALSE(EchoedHeader(echo, "sec-ch-ua"));
         EXPECT_FALSE(EchoedHeader(echo, "cookie"));
         EXPECT_FALSE(EchoedHeader(echo, "authorization"));
         EXPECT_FALSE(EchoedHeader(echo, "proxy-authorization"));
         // Dropped for its length alone; x-fine, which follows it in the list, shows that reading
         // went on.
         EXPECT_FALSE(EchoedHeader(echo, "x-long"));
         EXPECT_EQ(EchoedHeader(echo, "x-fine"), "yes");
       }},
      {"malformed header members skipped",
       {{"url", Url("/evm")},
        {"headers", json::array({"x", json::array({"only-name"}), json::array({1, "v"}),
                                 json::array({"x-ok", "v", "extra"})})}},
       "", [](const json& a) { EXPECT_EQ(EchoedHeader(Echoed(a), "x-ok"), "v"); }},
      {"blank inside a name", {{"url", Url("/evm")}, {"headers", json::array({json::array({"x y", "v"})})}},
       "invalid header name"},
      {"line feed in a value",
       {{"url", Url("/evm")}, {"headers", json::array({json::array({"x-a", "a\nb"})})}},
       "invalid header value"},
      {"65th header never examined", {{"url", Url("/evm")}, {"headers", many}}, "",
       [](const json& a) { EXPECT_EQ(EchoedHeader(Echoed(a), "x-n63"), "v"); }},
      {"redirect returned, not followed", {{"url", Url("/evm/redirect")}}, "",
       [](const json& a) {
         // Seeing the 302 itself, with its Location intact, shows that the proxy did not go on to
         // the other host, which is not among the allowed origins.
         EXPECT_EQ(a["status"], 302);
         EXPECT_EQ(AnswerHeader(a, "location"), "https://elsewhere.example/evm");
       }},
      {"server error is an answer", {{"url", Url("/evm/fail")}}, "",
       [](const json& a) {
         // An upstream error status is a successful call: the body comes back as for a 200, and no
         // error text is produced.
         EXPECT_EQ(a["status"], 500);
         EXPECT_EQ(a["body_base64"], B64("boom"));
       }},
      {"answer headers filtered", {{"url", Url("/evm/headers")}}, "",
       [](const json& a) {
         EXPECT_FALSE(AnswerHeader(a, "set-cookie"));
         EXPECT_FALSE(AnswerHeader(a, "access-control-allow-origin"));
         EXPECT_FALSE(AnswerHeader(a, "content-length"));
         // Answer values are held to a stricter rule than request values: bytes above 0x7f pass
         // ValidFieldValue but are not passed on to the page.
         EXPECT_FALSE(AnswerHeader(a, "x-high"));
         // An empty value must survive as empty text; a dropped header would give nullopt here and
         // fail the comparison.
         EXPECT_EQ(AnswerHeader(a, "x-empty"), "");
         // AnswerHeader stops at the first match, so the repeated header is collected by hand to
         // check both values and their order.
         json kept = json::array();
         for (const json& pair : a["headers"]) {
           if (pair[0] == "x-kept") kept.push_back(pair[1]);
         }
         EXPECT_EQ(kept, json::array({"one", "two"}));
       }},
      {"answer of exactly 16 MiB", {{"url", Url("/evm/big?n=" + std::to_string(kMaxResponseBody))}},
       "",
       [](const json& a) {
         // Padded base64 takes 4 characters for every 3 bytes begun. 16777216 bytes are 5592405
         // full groups and one byte over, so 5592406 groups and 22369624 characters; a truncated
         // body would come out shorter.
         EXPECT_EQ(a["body_base64"].get<std::string>().size(), (kMaxResponseBody + 2) / 3 * 4);
       }},
      {"answer one byte over 16 MiB",
       {{"url", Url("/evm/big?n=" + std::to_string(kMaxResponseBody + 1))}},
       "proxy response is too large"},
      {"origin not configured", {{"url", "http://localhost:" + std::to_string(server_.port()) + "/evm"}},
       "proxy url is not a configured gateway"},
      {"other port not configured", {{"url", "http://127.0.0.1:1/evm"}},
       "proxy url is not a configured gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ProxyEvm(c.payload, policy_);
    if (!c.error.empty()) {
      // An ASSERT leaves the whole test, so the first row with the wrong outcome hides those after
      // it, whereas a wrong text or value lets the loop go on.
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    // This JSON type keeps object keys sorted, so "body_base64" comes first before "headers" and
    // "status", the order promised for the answer.
    EXPECT_EQ(answer->begin().key(), "body_base64");
    c.check(*answer);
  }
}

// Without the tests' allowance, a configured origin that is a loopback or private address is
// refused when the connection is made, and nothing reaches the server.
TEST_F(ProxyEvmTest, RefusesLoopbackAndPrivateTargets) {
  ASSERT_TRUE(server_.ok());
  ProxyPolicy strict = policy_;
  strict.allow_private_targets = false;
  // Every target is put on the allowed list, so the origin check lets it through and the refusal
  // must come from the address check. The localhost entry covers a host name, whose address is
  // known only after it is resolved.
  strict.allowed_origins = {Url(""), "http://10.0.0.1:" + std::to_string(server_.port()),
                            "http://169.254.1.1",
                            "http://localhost:" + std::to_string(server_.port())};
  for (const std::string& url :
       {Url("/evm"), "http://10.0.0.1:" + std::to_string(server_.port()) + "/evm",
        std::string("http://169.254.1.1/evm"),
        "http://localhost:" + std::to_string(server_.port()) + "/evm"}) {
    SCOPED_TRACE(url);
    auto answer = ProxyEvm(json{{"url", url}}, strict);
    ASSERT_FALSE(answer.has_value());
    // Only part of the text is matched, because the refusal arrives inside the HTTP client's own
    // error message.
    EXPECT_NE(answer.error().Text().find("not a public address"), std::string::npos)
        << answer.error().Text();
  }
}

TEST(ProxyEvmDefaults, ReachesOnlyTheBuiltInGateways) {
  ProxyPolicy policy;
  policy.allowed_origins = DefaultGatewayOrigins();
  ASSERT_FALSE(policy.allowed_origins.empty());
  for (const std::string& origin : policy.allowed_origins)
    EXPECT_TRUE(origin.starts_with("https://"));
  // The exact text shows that the origin check refused the URL, not a failed connection, so the
  // test does not depend on the network.
  auto answer = ProxyEvm(json{{"url", "https://evil.example/evm"}}, policy);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Text(), "proxy url is not a configured gateway");
}

// The page's pool starts from its built-in gateways (chain/networkUrls.ts and
// chain/builtinGateways.ts): the fall-back reaches each of them.
TEST(ProxyEvmDefaults, ReachesEveryBuiltInGatewayOfThePage) {
  const std::vector<std::string> origins = DefaultGatewayOrigins();
  // A set, since the same origin may occur in both sources or several times in one.
  std::set<std::string> page;
  for (const char* file : {"clients/desktop/ui/src/chain/networkUrls.ts",
                           "clients/desktop/ui/src/chain/builtinGateways.ts"}) {
    const std::string text = vectors::SourceText(file);
    // Captures each double-quoted https literal in the source text. Addresses written with other
    // quotes or assembled from parts would not be seen.
    const std::regex url(R"re("(https://[^"]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), url); it != std::sregex_iterator();
         ++it) {
      auto parsed = encoding::ParseWebUrl((*it)[1].str());
      ASSERT_TRUE(parsed.has_value()) << (*it)[1].str();
      page.insert("https://" + *parsed->host +
                  (parsed->port ? ":" + std::to_string(*parsed->port) : ""));
    }
  }
  // Guards against passing on nothing: if the sources changed so that the pattern no longer
  // matched, the loop below would check an empty set.
  ASSERT_GE(page.size(), 4u);
  for (const std::string& origin : page) {
    SCOPED_TRACE(origin);
    // Checked in one direction only: the proxy may allow further origins, such as those the
    // build's configuration adds.
    EXPECT_NE(std::find(origins.begin(), origins.end(), origin), origins.end());
  }
}

// Returns a reference into `commands`, so the vector must outlive it and must not be changed
// meanwhile.
const Command& Named(const std::vector<Command>& commands, const std::string& name) {
  auto it = std::find_if(commands.begin(), commands.end(),
                         [&](const Command& c) { return c.name == name; });
  EXPECT_NE(it, commands.end()) << name;
  return *it;
}

TEST_F(ProxyEvmTest, CommandReadsItsPayloadArgument) {
  ASSERT_TRUE(server_.ok());
  std::vector<Command> commands = ProxyCommands(policy_);
  ASSERT_EQ(commands.size(), 2u);
  const Command& proxy = Named(commands, "proxy_evm");
  EXPECT_TRUE(proxy.async);
  // The missing argument is reported by the command itself, before the request checks run; those
  // would have said "proxy url is invalid".
  auto missing = proxy.run(json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "invalid args `payload` for command `proxy_evm`: command proxy_evm missing required "
            "key payload");
  auto answer = proxy.run(json{{"payload", {{"url", Url("/evm")}}}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["status"], 200);
}

// The page names the gateways its pool holds besides the built-in ones (the chain's, the
// user's): the fall-back reaches their /evm, only that, and only as long as the page's latest
// list holds them; a list it cannot take leaves the one before.
TEST_F(ProxyEvmTest, ThePageNamesTheGatewaysOfItsPool) {
  ASSERT_TRUE(server_.ok());
  // The copy keeps allow_private_targets on, so in this test reachability depends on the origin
  // lists alone.
  ProxyPolicy policy = policy_;
  policy.allowed_origins.clear();  // the built-in gateways only, none of them this server
  policy.allowed_origins.push_back("https://mainnet.rpc.zelk.network");
  // Both commands must come from the same ProxyCommands call: the list that proxy_evm_gateways
  // stores is the one this proxy_evm consults.
  std::vector<Command> commands = ProxyCommands(policy);
  const Command& proxy = Named(commands, "proxy_evm");
  const Command& gateways = Named(commands, "proxy_evm_gateways");
  EXPECT_FALSE(gateways.async);
  // Folds success and failure into one text, so that each step below is a single comparison.
  auto evm = [&](const std::string& path) {
    auto answer = proxy.run(json{{"payload", {{"url", Url(path)}}}});
    return answer ? "status " + std::to_string((*answer)["status"].get<int>())
                  : answer.error().Text();
  };
  auto name = [&](const json& list) {
    auto answer = gateways.run(json{{"gateways", list}});
    return answer ? answer->dump() : answer.error().Text();
  };
  const std::string refused = "proxy url is not a configured gateway";
  EXPECT_EQ(evm("/evm"), refused);

  // The gateway is named by its /rpc/ address, yet /evm becomes reachable: only the origin of a
  // named URL counts, not its path.
  EXPECT_EQ(name(json::array({"https://chain-a.example/rpc", Url("/rpc/")})), "true");
  EXPECT_EQ(evm("/evm"), "status 200");
  EXPECT_EQ(evm("/evm/echo"), "status 200");
  // Naming an origin does not widen the paths: even the named /rpc/ branch stays closed to the
  // proxy.
  EXPECT_EQ(evm("/rpc/status"), "proxy is restricted to /evm");
  EXPECT_EQ(evm("/"), "proxy is restricted to /evm");

  json too_many = json::array();
  // The bound is inclusive, which makes one entry more than kMaxPageGateways.
  for (size_t i = 0; i <= kMaxPageGateways; ++i)
    too_many.push_back("https://g" + std::to_string(i) + ".example");
  // Apart from the "no URL" row, none of these lists names this server, so a refused list that was
  // stored anyway would make the /evm check in the loop fail. That row puts a good address before
  // a bad one: a single bad entry refuses the whole list.
  const struct {
    const char* name;
    json list;
    std::string error;
  } refusals[] = {
      {"a list longer than the pool can be", too_many, "too many gateways: at most 64"},
      {"another scheme", json::array({"ftp://g.example/rpc"}),
       "not an http(s) gateway URL: ftp://g.example/rpc"},
      {"credentials", json::array({"https://u:p@g.example/rpc"}),
       "not an http(s) gateway URL: https://u:p@g.example/rpc"},
      {"a query", json::array({"https://g.example/rpc?x=1"}),
       "not an http(s) gateway URL: https://g.example/rpc?x=1"},
      {"a fragment", json::array({"https://g.example/#f"}),
       "not an http(s) gateway URL: https://g.example/#f"},
      {"no URL", json::array({Url("/rpc"), "g.example"}), "not an http(s) gateway URL: g.example"},
      {"an empty text", json::array({""}), "not an http(s) gateway URL: "},
      {"not a list of texts", json::array({1}),
       "invalid args `gateways` for command `proxy_evm_gateways`: invalid type: integer `1`, "
       "expected a string"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name(c.list), c.error);
    EXPECT_EQ(evm("/evm"), "status 200");  // the list before stands
  }
  auto missing = gateways.run(json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "invalid args `gateways` for command `proxy_evm_gateways`: command "
            "proxy_evm_gateways missing required key gateways");

  // A list without this gateway: no longer reached.
  EXPECT_EQ(name(json::array({"https://chain-a.example/rpc"})), "true");
  EXPECT_EQ(evm("/evm"), refused);
  // An empty list is valid and leaves the page with no gateways of its own.
  EXPECT_EQ(name(json::array()), "true");
  EXPECT_EQ(evm("/evm"), refused);
}

// A page-named gateway at a loopback or private address is refused when the connection is
// made, as a configured one is: the page cannot point the fall-back into the local network.
TEST_F(ProxyEvmTest, PageNamedGatewaysStillPassTheDialGuard) {
  ASSERT_TRUE(server_.ok());
  // No configured origins at all, so the page's list is the only thing that can let these URLs
  // past the origin check.
  ProxyPolicy strict;
  strict.allow_private_targets = false;
  std::vector<Command> commands = ProxyCommands(strict);
  const std::string port = std::to_string(server_.port());
  const std::vector<std::string> named = {Url("/rpc"), "http://localhost:" + port,
                                          "http://10.0.0.1:" + port + "/rpc",
                                          "http://[::1]:" + port, "http://169.254.1.1/rpc"};
  // Naming such addresses succeeds; they are judged at connection time, when a host name has been
  // resolved.
  ASSERT_TRUE(Named(commands, "proxy_evm_gateways").run(json{{"gateways", named}}).has_value());
  for (const std::string& url :
       {Url("/evm"), "http://localhost:" + port + "/evm", "http://10.0.0.1:" + port + "/evm",
        "http://[::1]:" + port + "/evm", std::string("http://169.254.1.1/evm")}) {
    SCOPED_TRACE(url);
    auto answer = Named(commands, "proxy_evm").run(json{{"payload", {{"url", url}}}});
    ASSERT_FALSE(answer.has_value());
    // This text, rather than "proxy url is not a configured gateway", shows that the named origin
    // was accepted and the address check refused it.
    EXPECT_NE(answer.error().Text().find("not a public address"), std::string::npos)
        << answer.error().Text();
  }
}

}  // namespace
}  // namespace zelk::desktop::http_proxy
