/*
 * Runs CurlClient against real servers on the loopback interface and checks both sides of each
 * exchange. Many of the servers answer with the request they received, so a test reads what went
 * over the wire from the reply's body; others stall, hang up, redirect or overrun a limit. A
 * failed call is checked by its error kind and mostly by its exact text too, which follows the
 * wording of Go's HTTP client. The last tests count connections and open descriptors to see what a
 * client keeps between calls and releases at its end.
 */
#include "platform/http/curl_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/errors.h"
#include "platform/http/tests/endless_body_server.h"
#include "platform/http/tests/loopback_server.h"
#include "platform/http/tests/ports.h"

namespace zelk::http {
namespace {

using std::chrono::milliseconds;
using testing::EndlessBodyServer;
using testing::LoopbackServer;

// Replies with the raw request as the body, so that a test can inspect it through resp->body.
// X-Multi is sent twice to show that repeated headers keep both values in order.
std::string Echo(const std::string& request) {
  return LoopbackServer::Reply(200, request, "X-Reply: yes\r\nX-Multi: a\r\nX-Multi: b\r\n");
}

TEST(CurlClientTest, SendsMethodHeadersAndBodyAndReadsTheReply) {
  LoopbackServer server(Echo);
  CurlClient client;
  struct Case {
    const char* method;
    std::string body;
    const char* want_line;
    // Whether a Content-Length must be sent: a GET without a body carries none, while a POST or
    // DELETE with an empty body still says "Content-Length: 0".
    bool sends_length;
  } cases[] = {
      {"GET", "", "GET /p?q=1 HTTP/1.1\r\n", false},
      {"POST", R"({"a":1})", "POST /p?q=1 HTTP/1.1\r\n", true},
      {"POST", "", "POST /p?q=1 HTTP/1.1\r\n", true},
      {"PUT", "put-body", "PUT /p?q=1 HTTP/1.1\r\n", true},
      {"DELETE", "", "DELETE /p?q=1 HTTP/1.1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request req{.method = c.method, .url = server.Url("/p?q=1"), .body = c.body};
    req.header.Add("X-Custom", "v1");
    req.header.Add("Content-Type", "application/json");
    auto resp = client.Do(req, CancelToken());
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->header.Get("x-reply"), "yes");
    EXPECT_EQ(resp->header.Values("X-Multi"), (std::vector<std::string>{"a", "b"}));
    const std::string& sent = resp->body;
    EXPECT_TRUE(sent.starts_with(c.want_line)) << sent;
    EXPECT_NE(sent.find("\r\nX-Custom: v1\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Accept:"), std::string::npos) << sent;
    // Compares presence with the expected flag, so the check works both ways: a missing length
    // fails the POST cases, and "Content-Length: 0" on the GET fails that one.
    EXPECT_EQ(sent.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n") !=
                  std::string::npos,
              c.sends_length)
        << sent;
    // The blank line is part of the match, so the body must start right after the head and be the
    // last thing sent, with nothing before or after it.
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + c.body)) << sent;
  }
}

// Echoes the request, but /moved answers 307, which sends the same body again to /p.
std::string EchoOrMoved(const std::string& request) {
  // The spaces on both sides match the whole target in the request line, so a longer path that
  // merely starts with /moved would be echoed instead.
  if (request.find(" /moved ") != std::string::npos) {
    return LoopbackServer::Reply(307, "", "Location: /p\r\n");
  }
  return Echo(request);
}

TEST(CurlClientTest, ABodyInPartsIsSentWholeAndAgainAfterARedirectThatKeepsIt) {
  LoopbackServer server(EchoOrMoved);
  CurlClient client;
  const std::string large(300'000, 'z');
  struct Case {
    const char* method;
    const char* path;
    // These are views, so `large` has to outlive each call. The first case has an empty part in
    // the middle, which must neither end the body early nor count towards its length: the three
    // parts join to {"a":1}, 7 bytes.
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {"POST", "/p", {"{\"a\":", "", "1}"}, R"({"a":1})"},
      {"PUT", "/p", {"put-", "body"}, "put-body"},
      {"POST", "/p", {"<", large, ">"}, "<" + large + ">"},
      {"POST", "/moved", {"again-", large}, "again-" + large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request req{.method = c.method, .url = server.Url(c.path)};
    req.body_parts = c.parts;
    auto resp = client.Do(req, CancelToken());
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    const std::string& sent = resp->body;
    // For /moved this is the second request: a 307 keeps the method, so a POST must arrive at /p
    // as a POST, with the same length and body as the first time.
    EXPECT_TRUE(sent.starts_with(std::string(c.method) + " /p HTTP/1.1\r\n")) << sent.substr(0, 200);
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(c.want.size()) + "\r\n"),
              std::string::npos)
        << sent.substr(0, 200);
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + c.want)) << sent.size();
  }
}

// A body made as it is sent: a pattern written from any offset, in the pieces the transfer
// asks for; sent whole, and again from its start after a redirect that keeps it.
TEST(CurlClientTest, ABodyFromASourceIsSentWholeAndAgainAfterARedirectThatKeepsIt) {
  LoopbackServer server(EchoOrMoved);
  CurlClient client;
  // The byte at any offset can be computed without the ones before it. The i / 251 term shifts the
  // pattern as it goes, so it does not simply repeat every 26 bytes and a piece sent from a wrong
  // offset shows: at(0) is 'a', at(1) is 'h', and at(251) is 'q' where the plain pattern would
  // give 'p'.
  auto at = [](uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); };
  // One byte is the smallest body with anything to ask for; 300,001 bytes at no more than 1,000 a
  // call need at least 301 calls, the last of them for a single byte.
  for (const uint64_t size : {uint64_t{1}, uint64_t{300'001}}) {
    for (const char* path : {"/p", "/moved"}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(size));
      std::string want(size, ' ');
      for (uint64_t i = 0; i < size; ++i) want[i] = at(i);
      Request req{.method = "POST", .url = server.Url(path)};
      // At most 1,000 bytes a call: the transfer asks again for the rest.
      req.body_source = [&](uint64_t offset, std::span<char> into) {
        // The source does not look at `size`: offered a wide span for the one-byte body, it would
        // fill far more than one byte. Keeping to body_size is therefore the client's part.
        const size_t n = std::min<size_t>(into.size(), 1000);
        for (size_t i = 0; i < n; ++i) into[i] = at(offset + i);
        return n;
      };
      req.body_size = size;
      auto resp = client.Do(req, CancelToken());
      ASSERT_TRUE(resp.has_value()) << resp.error().Text();
      const std::string& sent = resp->body;
      EXPECT_TRUE(sent.starts_with("POST /p HTTP/1.1\r\n")) << sent.substr(0, 200);
      EXPECT_NE(sent.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos)
          << sent.substr(0, 200);
      EXPECT_TRUE(sent.ends_with("\r\n\r\n" + want)) << sent.size();
    }
  }
  // A source that runs dry before its size fails the call rather than send a short body.
  Request dry{.method = "POST", .url = server.Url("/p")};
  // Gives one byte a call for offsets 0 to 9 and then 0, so the body ends at 10 of the 20 bytes
  // that body_size promises.
  dry.body_source = [](uint64_t offset, std::span<char> into) -> size_t {
    if (offset >= 10) return 0;
    into[0] = 'x';
    return 1;
  };
  dry.body_size = 20;
  EXPECT_FALSE(client.Do(dry, CancelToken()).has_value());
}

TEST(CurlClientTest, HeadReadsStatusAndHeadersWithoutBody) {
  LoopbackServer server([](const std::string& request) {
    EXPECT_TRUE(request.starts_with("HEAD / HTTP/1.1\r\n")) << request;
    // The head has no Content-Length, and neither a HEAD reply nor a 204 has a body, so the client
    // must finish at the blank line rather than wait for more bytes.
    return std::string("HTTP/1.1 204 No Content\r\nX-H: 1\r\n\r\n");
  });
  CurlClient client;
  auto resp = client.Do({.method = "HEAD", .url = server.Url("/")}, CancelToken());
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(resp->header.Get("X-H"), "1");
  EXPECT_EQ(resp->body, "");
}

// An error status is still a completed exchange: Do returns a value with the status and body, and
// callers must look at `status` themselves. Errors are left for calls that got no usable reply.
TEST(CurlClientTest, StatusCodesOtherThan200AreReplies) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Reply(503, "busy"); });
  CurlClient client;
  auto resp = client.Do({.url = server.Url("/")}, CancelToken());
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 503);
  EXPECT_EQ(resp->body, "busy");
}

TEST(CurlClientTest, BodyLimitIsAnErrorOrACut) {
  const std::string big(100000, 'x');
  LoopbackServer server([&](const std::string& request) {
    // Takes the body size from the path: 5 skips "/len/", and stoul stops at the space after the
    // digits, so "/len/50001" gives 50001. A path without the marker gives an empty body.
    size_t n = request.find("/len/") != std::string::npos
                   ? std::stoul(request.substr(request.find("/len/") + 5))
                   : 0;
    return LoopbackServer::Reply(200, big.substr(0, n));
  });
  const size_t limit = 50000;
  CurlClient strict({.max_body_bytes = limit});
  CurlClient cutting({.max_body_bytes = limit, .cut_body_at_limit = true});

  // The limit is inclusive: 50,000 bytes pass whole, and the 50,001 of the next call are one too
  // many.
  auto exact = strict.Do({.url = server.Url("/len/50000")}, CancelToken());
  ASSERT_TRUE(exact.has_value()) << exact.error().Text();
  EXPECT_EQ(exact->body.size(), limit);

  std::string url = server.Url("/len/50001");
  auto over = strict.Do({.url = url}, CancelToken());
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kResponseTooLarge));
  EXPECT_EQ(over.error().Text(),
            "Get \"" + url + "\": response body exceeds the 50000-byte limit");

  // The same kind of overrun counts as success here: the status is kept and the body holds the
  // first 50,000 of the 100,000 bytes, with nothing in the error to say that it was cut.
  auto cut = cutting.Do({.url = server.Url("/len/100000")}, CancelToken());
  ASSERT_TRUE(cut.has_value()) << cut.error().Text();
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, big.substr(0, limit));

  // The client stays usable after a cut-off transfer.
  auto again = strict.Do({.url = server.Url("/len/10")}, CancelToken());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->body, big.substr(0, 10));
}

// A body under a limit is received into room for the length its reply declares (one
// allocation, no copies as it grows), and never into more room than the limit, whatever the
// peer declares.
TEST(CurlClientTest, ABodyIsReceivedIntoRoomForItsDeclaredLengthUpToTheLimit) {
  // The few extra bytes give sizes that a buffer growing by doubling would hardly land on, so a
  // capacity equal to the size shows that the room was reserved for exactly that length.
  constexpr size_t kSize = (size_t{3} << 20) + 1;
  constexpr size_t kLimit = (size_t{1} << 20) + 5;
  const std::string body(kSize, 'b');
  LoopbackServer server([&](const std::string& request) {
    if (request.find("/overstated") != std::string::npos) {
      // Declares 1 GiB but sends 3,145,729 bytes. The client has to stop at its limit of 1,048,581
      // without reserving the declared length or waiting for bytes that never come.
      return "HTTP/1.1 200 X\r\nContent-Length: 1073741824\r\n\r\n" + body;
    }
    return LoopbackServer::Reply(200, body);
  });
  struct Case {
    const char* name;
    const char* path;
    size_t limit;
    size_t want;  // the body's size and its room
  } cases[] = {
      {"declared within the limit", "/exact", 8 * kSize, kSize},
      {"declared beyond the limit, cut there", "/overstated", kLimit, kLimit},
  };
  CurlClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req{.url = server.Url(c.path)};
    req.max_body_bytes = c.limit;
    req.cut_body_at_limit = true;
    auto got = client.Do(req, CancelToken());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->body, body.substr(0, c.want));
    // In the first case the limit is eight times the body, so this also shows that the room
    // follows the declared length and not the limit.
    EXPECT_EQ(got->body.capacity(), c.want);
  }
}

// A request's own limit stops an endless body once the limit is passed (the client hangs up
// rather than wait for more), cut or refused as the request asks; a client's smaller limit
// still wins over a larger one on the request.
TEST(CurlClientTest, TheRequestsBodyLimitStopsTheTransfer) {
  constexpr size_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    ClientOptions options;
    bool cut;
    // Zero marks a case that must be refused. In the last case the client's limit of 524,288 bytes
    // is the smaller one, and its cut setting holds too: the body is cut there although the
    // request itself asks for no cut.
    size_t want_body;  // the body kept when cut
  } cases[] = {
      {"cut", {}, true, kLimit},
      {"refused", {}, false, 0},
      {"the client's own cut is larger", {.max_body_bytes = 4 * kLimit, .cut_body_at_limit = true},
       true, kLimit},
      {"the client's own cut is smaller",
       {.max_body_bytes = kLimit / 2, .cut_body_at_limit = true}, false, kLimit / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessBodyServer server(200, 'x', kLimit + (256 << 10));
    CurlClient client(c.options);
    Request req{.url = server.Url("/endless")};
    req.max_body_bytes = kLimit;
    req.cut_body_at_limit = c.cut;
    auto got = client.Do(req, CancelToken());
    if (c.want_body != 0) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->body, std::string(c.want_body, 'x'));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(kResponseTooLarge));
      EXPECT_EQ(got.error().Text(), "Get \"" + server.Url("/endless") +
                                        "\": response body exceeds the 1048576-byte limit");
    }
    // Checked in the refused case as well as the cut ones: returning to the caller is not enough,
    // the connection must also be dropped so that the server stops sending.
    EXPECT_TRUE(server.ClientHungUp());
  }
}

TEST(CurlClientTest, WholeRequestTimeOut) {
  LoopbackServer server([](const std::string& request) {
    if (request.find("/slow-head") != std::string::npos) {
      std::this_thread::sleep_for(milliseconds(1500));
      return LoopbackServer::Reply(200, "late");
    }
    // Headers at once, then a body that never finishes.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  CurlClient client({.timeout = milliseconds(300)});
  struct Case {
    const char* path;
    // The wording depends on how far the reply had come: without headers the message speaks of
    // awaiting them, and after them of reading the body.
    const char* cause;
  } cases[] = {
      {"/slow-head",
       "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
      {"/slow-body",
       "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url = server.Url(c.path);
    auto start = std::chrono::steady_clock::now();
    auto resp = client.Do({.method = "POST", .url = url, .body = "{}"}, CancelToken());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kClientTimeout));
    EXPECT_EQ(resp.error().Text(), "Post \"" + url + "\": " + c.cause);
    // The lower bound leaves 10 ms for timer rounding below the 300 ms time-out. The upper bound
    // stays under the 1,500 ms that the slow server sleeps, so a client that merely waited for the
    // late reply would fail.
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(1200));
  }
}

TEST(CurlClientTest, CancelFromAnotherThreadAndTokenDeadline) {
  LoopbackServer server([](const std::string&) {
    std::this_thread::sleep_for(milliseconds(1500));
    return LoopbackServer::Reply(200, "late");
  });
  CurlClient client;
  std::string url = server.Url("/wait");

  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    token.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do({.url = url}, token);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().Is(kCanceled));
  EXPECT_EQ(resp.error().Text(), "Get \"" + url + "\": context canceled");
  // The cancel comes at about 100 ms and the reply not before 1,500 ms, so this bound shows that
  // Cancel interrupts a transfer already waiting and is not first noticed when data arrives.
  EXPECT_LT(took, milliseconds(700));

  // A deadline on the token gives kDeadlineExceeded and the bare text, without the Client.Timeout
  // note that the client's own time-out adds, so a caller can tell the two apart.
  auto timed = client.Do({.url = url}, CancelToken().WithTimeout(milliseconds(100)));
  ASSERT_FALSE(timed.has_value());
  EXPECT_TRUE(timed.error().Is(kDeadlineExceeded));
  EXPECT_EQ(timed.error().Text(), "Get \"" + url + "\": context deadline exceeded");

  // A token that has already ended sends nothing.
  CancelToken ended;
  ended.Cancel();
  // Taken just before the call, since the two calls above have already connected; an unchanged
  // count afterwards shows that no new connection was opened.
  int before = server.Connections();
  auto none = client.Do({.url = url}, ended);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(kCanceled));
  EXPECT_EQ(server.Connections(), before);
}

TEST(CurlClientTest, TransportFailuresInGoWords) {
  // An empty reply closes the connection without a single byte, which the client must report as
  // EOF.
  LoopbackServer closer([](const std::string&) { return std::string(); });
  // Plain HTTP bytes where a TLS server would answer the client's hello.
  LoopbackServer plain([](const std::string&) { return std::string(); },
                       "HTTP/1.1 400 Bad Request\r\n\r\n");
  // Held bound without listening: refused, and no other program can take it meanwhile.
  const testing::BoundPort bound;
  const int dead = bound.Port();
  std::string refused = "http://127.0.0.1:" + std::to_string(dead) + "/x";
  std::string tls = "https://127.0.0.1:" + std::to_string(plain.Port()) + "/";
  // Each case fails at a different stage: connecting, reading the reply, the TLS handshake, the
  // choice of protocol and the name lookup. Names under .invalid are reserved and never resolve,
  // so the last case does not depend on the network's own names.
  struct Case {
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {refused, "Get \"" + refused + "\": dial tcp 127.0.0.1:" + std::to_string(dead) +
                    ": connect: connection refused"},
      {closer.Url("/"), "Get \"" + closer.Url("/") + "\": EOF"},
      {tls, "Get \"" + tls + "\": tls: "},
      {"ftp://127.0.0.1/f", "Get \"ftp://127.0.0.1/f\": unsupported protocol scheme \"ftp\""},
      {"http://no-such-host.invalid/",
       "Get \"http://no-such-host.invalid/\": dial tcp: lookup no-such-host.invalid: "
       "no such host"},
  };
  CurlClient client({.timeout = milliseconds(5000)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = client.Do({.url = c.url}, CancelToken());
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kTransport)) << resp.error().Text();
    // Compares only the start because the TLS case fixes no more than "tls: "; the detail after
    // that is left open.
    EXPECT_TRUE(resp.error().Text().starts_with(c.want_prefix)) << resp.error().Text();
  }
}

TEST(CurlClientTest, FollowsRedirectsUpToTheLimit) {
  LoopbackServer server([&](const std::string& request) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers with the method it saw.
    auto at = request.find("/hop/");
    // Skips the 5 characters of "/hop/" and reads up to the next space. Starting at /hop/10 takes
    // ten redirects to reach /hop/0, the most that the default allows, while /hop/11 needs an
    // eleventh and fails.
    int n = std::stoi(request.substr(at + 5));
    if (n == 0) return LoopbackServer::Reply(200, request.substr(0, request.find(' ')));
    return LoopbackServer::Reply(303, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
  });
  CurlClient client;
  auto ok = client.Do({.method = "POST", .url = server.Url("/hop/10"), .body = "x"},
                      CancelToken());
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "GET");  // a 303 turns the POST into a GET, as Go's client does

  std::string url = server.Url("/hop/11");
  auto too_many = client.Do({.url = url}, CancelToken());
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().Text(), "Get \"" + url + "\": stopped after 10 redirects");

  // Zero does not mean that a redirect is an error: the 303 comes back as an ordinary reply with
  // its Location as the server sent it, so the caller can decide what to do.
  CurlClient no_follow({.max_redirects = 0});
  auto first = no_follow.Do({.url = server.Url("/hop/3")}, CancelToken());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->header.Get("Location"), "/hop/2");
}

// Keeps what a streamed reply delivered, and refuses at a chosen point.
class RecordingSink : public BodySink {
 public:
  // Counts its calls and copies the status and URL, so a test can tell whether the sink saw only
  // the final reply or also a redirect on the way to it.
  core::Status Begin(const Response& head) override {
    ++begins;
    status = head.status;
    url = head.url;
    if (refuse_begin) return core::Fail("refused at the head");
    return {};
  }
  core::Status Write(std::string_view piece) override {
    // The piece is kept before the refusal is decided, so `body` includes the piece that was
    // refused and can be longer than refuse_after.
    body.append(piece);
    if (refuse_after != 0 && body.size() >= refuse_after) return core::Fail("refused the body");
    return {};
  }
  int begins = 0;
  int status = 0;
  std::string url, body;
  bool refuse_begin = false;
  // Body size at which Write starts to refuse; 0 accepts everything.
  size_t refuse_after = 0;
};

TEST(CurlClientTest, ASinkTakesTheBodyAndItsRefusalIsTheError) {
  const std::string big(3 << 20, 'b');
  LoopbackServer server([&](const std::string& request) {
    if (request.starts_with("GET /empty")) return LoopbackServer::Reply(204, "");
    if (request.starts_with("GET /moved")) {
      // The redirect has a body of its own. When it is followed, "old" must not reach the sink,
      // which the exact match with `big` and the single Begin below confirm.
      return LoopbackServer::Reply(302, "old", "Location: /big\r\n");
    }
    return LoopbackServer::Reply(200, big);
  });
  {
    // The client's body limit is for bodies it holds, not for a sink's.
    CurlClient client({.max_body_bytes = 1024});
    RecordingSink sink;
    auto r = client.Do({.url = server.Url("/moved"), .sink = &sink}, CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->url, server.Url("/big"));
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.url, server.Url("/big"));
    EXPECT_EQ(sink.body, big);
  }
  {
    CurlClient client;
    RecordingSink sink;
    auto r = client.Do({.url = server.Url("/empty"), .sink = &sink}, CancelToken());
    ASSERT_TRUE(r.has_value());
    // Begin is called even when no body follows, so a sink learns the status of an empty reply
    // too.
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.status, 204);
  }
  {
    CurlClient no_follow({.max_redirects = 0});
    RecordingSink sink;
    auto r = no_follow.Do({.url = server.Url("/moved"), .sink = &sink}, CancelToken());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 302);
    // A redirect that is not followed goes to the sink like any final reply, body included. Its
    // redirect_url is already absolute, though the server sent only "/big".
    EXPECT_EQ(r->redirect_url, server.Url("/big"));
    EXPECT_EQ(sink.body, "old");
  }
  for (const bool at_head : {true, false}) {
    SCOPED_TRACE(at_head ? "refused at the head" : "refused in the body");
    CurlClient client;
    RecordingSink sink;
    sink.refuse_begin = at_head;
    // Set in both rounds, but it matters only in the second, as a refusal in Begin ends the call
    // first. There the sink refuses after about 1 MiB of the 3 MiB.
    sink.refuse_after = 1 << 20;
    auto r = client.Do({.url = server.Url("/big"), .sink = &sink}, CancelToken());
    ASSERT_FALSE(r.has_value());
    // The sink's own error comes back unchanged, without the 'Get "url": ' prefix that the
    // client's errors carry.
    EXPECT_EQ(r.error().Text(), at_head ? "refused at the head" : "refused the body");
    EXPECT_LT(sink.body.size(), big.size());
  }
}

TEST(CurlClientTest, ReusesConnectionsAndServesManyThreads) {
  LoopbackServer server([](const std::string& request) {
    return LoopbackServer::Reply(200, request.substr(0, request.find(" HTTP/")));
  });
  CurlClient client;
  for (int i = 0; i < 3; ++i) {
    auto resp = client.Do({.url = server.Url("/seq")}, CancelToken());
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  }
  // Three calls in a row share one connection, which works only if the client keeps it open after
  // each reply.
  EXPECT_EQ(server.Connections(), 1);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto resp = client.Do({.url = server.Url(path)}, CancelToken());
        // Each path is unique to its thread and turn, so a reply handed to the wrong thread would
        // not be counted. All 8 * 20 calls must match to reach 160.
        if (resp.has_value() && resp->body == "GET " + path) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 160);
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t n = 0;
  // The count includes the descriptor that the iterator itself holds on the directory. It does so
  // in every call, so it cancels out when two counts are subtracted.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A client that fetched from many hosts, from many threads at once, keeps few of their
// connections: a miner repairing shards meets a new holder for nearly every shard.
TEST(CurlClientTest, KeptConnectionsStayFewWhateverManyHostsWereFetched) {
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  for (int i = 0; i < 24; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>(
        [](const std::string&) { return LoopbackServer::Reply(200, "shard"); }));
  }
  // Each idle handle: its kept connections, both ends in this process (the servers' side
  // closes with the client's), and the pair of descriptors that wakes its waits.
  constexpr size_t kPerHandle = 2 * CurlClient::kConnectionsPerHandle + 2;
  struct Case {
    const char* name;
    size_t idle_handles;
    milliseconds idle_close_after;
    milliseconds rest;  // before one more call
    // The most descriptors that may stay open above the baseline. The last case allows four idle
    // handles, but after resting 300 ms against an idle time of 100 ms and making one more call,
    // only one handle's share may be left.
    size_t most_kept;
  };
  const Case cases[] = {
      {"default", ClientOptions{}.idle_handles, ClientOptions{}.idle_close_after, milliseconds(0),
       ClientOptions{}.idle_handles * kPerHandle},
      {"none kept", 0, ClientOptions{}.idle_close_after, milliseconds(0), 0},
      {"idle ones closed", 4, milliseconds(100), milliseconds(300), kPerHandle},
  };
  // Measured once the servers are up, so that their listening sockets belong to the baseline and
  // only what the calls open is counted.
  const size_t before = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.idle_handles = c.idle_handles;
    options.idle_close_after = c.idle_close_after;
    // Held in an optional so that reset() can destroy the client in the middle of the loop, while
    // the servers still run and the descriptors can be counted again.
    std::optional<CurlClient> client(std::in_place, options);
    std::atomic<int> good{0};
    for (int round = 0; round < 3; ++round) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          for (size_t i = 0; i < servers.size(); ++i) {
            // Thread t starts at server 3t, so the eight threads begin on eight different hosts
            // and each still visits all 24. With three rounds that makes 3 * 8 * 24 = 576 calls.
            const auto& server = servers[(i + size_t(t) * 3) % servers.size()];
            auto resp = client->Do({.url = server->Url("/s")}, CancelToken());
            if (resp.has_value() && resp->body == "shard") ++good;
          }
        });
      }
      for (auto& th : threads) th.join();
    }
    EXPECT_EQ(good.load(), 3 * 8 * 24);
    if (c.rest.count() > 0) {
      std::this_thread::sleep_for(c.rest);
      auto resp = client->Do({.url = servers[0]->Url("/s")}, CancelToken());
      EXPECT_TRUE(resp.has_value());
    }
    // The servers' ends close a moment after the client's.
    const auto kept = [&] { return OpenDescriptors() - std::min(before, OpenDescriptors()); };
    // Looks again every 20 ms for up to a second and goes on as soon as the count is low enough;
    // the check after it decides.
    for (int i = 0; i < 50 && kept() > c.most_kept; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_LE(kept(), c.most_kept);
    // Closing the client closes what it kept.
    client.reset();
    for (int i = 0; i < 50 && kept() > 0; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(kept(), 0u);
  }
}

}  // namespace
}  // namespace zelk::http
