/*
 * Runs real servers and checks what clients on the same machine get back over real sockets. Tests
 * register handlers on a mux, start a server and send requests, through an HTTP client where the
 * parsed reply is enough and through a raw connection where exact bytes, reply order or closing
 * matter. Handlers run on other threads than the test body, so the two share results through
 * atomics and promises, and elapsed times are checked against loose bounds. Locals that a handler
 * captures by reference are declared ahead of the server, so that they are destroyed after it.
 */
#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/http/curl_client.h"
#include "platform/http/errors.h"
#include "platform/http/tests/raw_connection.h"
#include "platform/http/tests/running_server.h"

namespace zelk::http {
namespace {

using std::chrono::milliseconds;
using testing::RawConnection;
using testing::Running;
using Clock = std::chrono::steady_clock;

// Routes shared by most tests here. Their replies are built so that a test can tell which request
// was answered: one echoes the decoded path and query values, another the whole request body.
ServeMux InfoMux() {
  ServeMux mux;
  mux.Handle("GET /health", [](ResponseWriter& w, ServerRequest&) {
    w.header().Set("Content-Type", "application/json");
    w.header().Set("X-Ostrel-Service", "zelk-miner");
    (void)w.Write("{\"status\":\"ok\"}\n");
  });
  mux.Handle("GET /miners/{addr}", [](ResponseWriter& w, ServerRequest& r) {
    // The status has to be set before the first Write, which would otherwise send the reply with
    // the default 200.
    w.WriteHeader(202);
    (void)w.Write(r.PathValue("addr") + "|" + r.QueryValue("q") + "|" + r.RemoteAddr());
  });
  mux.Handle("POST /echo", [](ResponseWriter& w, ServerRequest& r) {
    auto body = r.ReadAllBody();
    // A body that fails to arrive in full becomes a 400 carrying the read error's text, which the
    // short-body test below relies on.
    if (!body) {
      WriteError(w, body.error().Text(), 400);
      return;
    }
    (void)w.Write(*body);
  });
  return mux;
}

TEST(ServerTest, ServesRoutesParametersAndTheRoutersOwnReplies) {
  ServeMux mux = InfoMux();
  Running running(mux);
  CurlClient client;

  auto health = client.Do({.url = running.Url("/health")}, CancelToken());
  ASSERT_TRUE(health.has_value()) << health.error().Text();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(health->header.Get("Content-Type"), "application/json");
  EXPECT_EQ(health->header.Get("X-Ostrel-Service"), "zelk-miner");
  // The handler sets no length, so the server must count it: the JSON text is 15 characters and
  // the newline makes 16.
  EXPECT_EQ(health->header.Get("Content-Length"), "16");
  EXPECT_FALSE(health->header.Get("Date").empty());

  auto miner = client.Do({.url = running.Url("/miners/0xAB%20C?q=x%2By")}, CancelToken());
  ASSERT_TRUE(miner.has_value()) << miner.error().Text();
  EXPECT_EQ(miner->status, 202);
  // The path's %20 arrives as a space and the query's %2B as a plus. The client's port differs
  // from run to run, so only the part before it is compared.
  EXPECT_TRUE(miner->body.starts_with("0xAB C|x+y|127.0.0.1:")) << miner->body;

  // No HEAD route is registered, so the GET one answers. The length still describes the body a GET
  // would get, though none is sent.
  auto head = client.Do({.method = "HEAD", .url = running.Url("/health")}, CancelToken());
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->header.Get("Content-Length"), "16");

  auto missing = client.Do({.url = running.Url("/nope")}, CancelToken());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");

  auto wrong = client.Do({.method = "POST", .url = running.Url("/health"), .body = "x"},
                         CancelToken());
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->status, 405);
  // HEAD is listed although only GET was registered, because a GET pattern serves both.
  EXPECT_EQ(wrong->header.Get("Allow"), "GET, HEAD");

  // At 3 MiB the body is far larger than a typical socket buffer, so both directions need many
  // partial reads and writes.
  auto echo = client.Do({.method = "POST", .url = running.Url("/echo"),
                         .body = std::string(3 << 20, 'e')},
                        CancelToken());
  ASSERT_TRUE(echo.has_value()) << echo.error().Text();
  EXPECT_EQ(echo->body, std::string(3 << 20, 'e'));
}

TEST(ServerTest, HeadReplyOnTheWireCarriesNoBody) {
  ServeMux mux = InfoMux();
  Running running(mux);
  RawConnection conn(running.Port());
  ASSERT_TRUE(conn.Send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  // This reply declares 16 bytes that do not follow, so the reader has to stop at the blank line
  // instead of waiting for a body.
  auto head = conn.ReadReply(milliseconds(2000), /*head_only=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK\r\n")) << *head;
  // The next bytes are the second reply, not a body of the first.
  auto get = conn.ReadReply();
  ASSERT_TRUE(get.has_value());
  EXPECT_TRUE(get->starts_with("HTTP/1.1 200 OK\r\n")) << *get;
  EXPECT_TRUE(get->ends_with("{\"status\":\"ok\"}\n")) << *get;
}

TEST(ServerTest, HeaderBlockCapAndMalformedRequests) {
  ServeMux mux = InfoMux();
  ServerOptions options;
  options.max_header_bytes = 8192;
  Running running(mux, options);
  // Builds a request whose total size, from the request line through the closing blank line, is
  // exactly the given number of bytes. The fixed start takes 38 and the final two line breaks 4,
  // so a size of 8192 gets 8150 bytes of padding. A size below 42 would wrap the unsigned
  // subtraction.
  auto request_with_header_block = [](size_t size) {
    std::string start = "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    size_t pad = size - start.size() - 4;
    return start + std::string(pad, 'p') + "\r\n\r\n";
  };
  // The limit is not a sharp edge: with a cap of 8192, a block of 10240 bytes is still served and
  // one of 12800 is refused. The cases leave the exact point between those two open.
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"at the cap", request_with_header_block(8192), "HTTP/1.1 200 OK"},
      {"within the slack", request_with_header_block(8192 + 2048), "HTTP/1.1 200 OK"},
      {"past the slack", request_with_header_block(8192 + 4096 + 512),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"far over", request_with_header_block(100000),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection for each case keeps the leftovers of a refused request out of the next
    // case's reply.
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(c.status_line + "\r\n")) << reply->substr(0, 200);
  }
}

TEST(ServerTest, SlowHeadersAndIdleConnectionsAreClosed) {
  ServeMux mux = InfoMux();
  ServerOptions options;
  // The two time-outs differ so that the last block can tell which one closed the connection.
  options.read_header_timeout = milliseconds(300);
  options.idle_timeout = milliseconds(600);
  Running running(mux, options);

  {
    SCOPED_TRACE("a header block that never ends");
    RawConnection conn(running.Port());
    auto start = Clock::now();
    // The blank line that would end the headers is left out, so the server keeps waiting for more
    // until its header time-out.
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(3000)));
    auto took = Clock::now() - start;
    // The server may start its timer before this clock is read, so the lower bound sits 50 ms
    // under the 300 ms time-out. The upper one only has to rule out a connection that lingers.
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(2000));
  }
  {
    SCOPED_TRACE("a connection that sends nothing");
    RawConnection conn(running.Port());
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(3000)));
  }
  {
    SCOPED_TRACE("idle after a reply: kept past the header time-out, closed at the idle one");
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(conn.ReadReply().has_value());
    auto start = Clock::now();
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(3000)));
    auto took = Clock::now() - start;
    // A close at the 300 ms header time-out would fail here. The bound stays 100 ms under the idle
    // time-out because the server can start counting before the client has read the reply.
    EXPECT_GE(took, milliseconds(500));
    EXPECT_LT(took, milliseconds(2500));
  }
}

TEST(ServerTest, KeepAliveCarriesManyRequestsOnOneConnection) {
  ServeMux mux = InfoMux();
  Running running(mux);
  RawConnection conn(running.Port());
  // Two at once (pipelined), then one more after the replies.
  ASSERT_TRUE(conn.Send("GET /miners/a HTTP/1.1\r\nHost: x\r\n\r\n"
                        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  // Replies must come back in request order, so the 202 of the first route precedes the echo even
  // though both requests arrived together.
  auto first = conn.ReadReply();
  auto second = conn.ReadReply();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("HTTP/1.1 202 Accepted\r\n")) << *first;
  EXPECT_TRUE(second->ends_with("\r\n\r\nhello")) << *second;
  // The client asks for the close, and the server must both announce it in the reply and carry it
  // out.
  ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto third = conn.ReadReply();
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third->find("\r\nConnection: close\r\n"), std::string::npos) << *third;
  EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));

  CurlClient client;
  for (int i = 0; i < 5; ++i) {
    auto r = client.Do({.url = running.Url("/health")}, CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  // The raw connection has been closed by now and the five requests ran one after another over the
  // client's single kept connection, so exactly one remains. A new connection for each request
  // would raise the count.
  EXPECT_EQ(running.server().OpenConnections(), 1u);
}

TEST(ServerTest, DeclaredLengthBodiesEndWhereTheirLengthSays) {
  // A body of a declared length is read past the connection's buffer straight from the
  // socket: it must stop at its length, whatever arrives with it, and leave the next
  // request's bytes for the next request.
  ServeMux mux = InfoMux();
  Running running(mux);
  std::string large(300 * 1024, '\0');
  // The repeating alphabet makes lost, repeated or shifted bytes show up in the comparison, which
  // a run of one letter would hide.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {{"larger than one read", large}, {"small", "hello"}, {"one byte", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(running.Port());
    // Body and following request go out in one send, so the server can find bytes of the second
    // request right behind the first body.
    ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(c.body.size()) + "\r\n\r\n" + c.body +
                          "GET /miners/next HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto echo = conn.ReadReply();
    auto next = conn.ReadReply();
    ASSERT_TRUE(echo && next);
    EXPECT_TRUE(echo->starts_with("HTTP/1.1 200 ")) << echo->substr(0, 200);
    EXPECT_TRUE(echo->ends_with("\r\n\r\n" + c.body));
    EXPECT_TRUE(next->starts_with("HTTP/1.1 202 ")) << *next;
    // The path value comes back whole only if the body read neither swallowed the start of this
    // request nor left body bytes in front of it.
    EXPECT_NE(next->find("\r\n\r\nnext|"), std::string::npos) << *next;
  }
  {
    SCOPED_TRACE("a body that ends before its length");
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
    // Only the sending side is shut, after 3 of the 10 promised bytes. The server sees the end of
    // the stream while the client can still read its reply.
    conn.CloseWrite();
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 400 ")) << *reply;
    EXPECT_TRUE(reply->ends_with("unexpected EOF\n")) << *reply;
  }
}

TEST(ServerTest, BodyLimitsAndStreamingReads) {
  ServeMux mux;
  const uint64_t limit = 1 << 20;
  std::atomic<int> reads{0};
  mux.Handle("POST /upload", [&](ResponseWriter& w, ServerRequest& r) {
    // The limit goes in ahead of the first read, so it covers every byte of the body.
    r.LimitBody(limit);
    uint64_t total = 0;
    char chunk[4096];
    for (;;) {
      // A read has three outcomes: an error, zero for the end of the body, or a count of at most
      // 4096 bytes now in the chunk.
      auto n = r.ReadBody(chunk);
      if (!n) {
        // Only an exceeded limit is a 413. Any other failure, such as a broken body, is answered
        // with 400.
        int status = n.error().Is(kRequestTooLarge) ? 413 : 400;
        WriteError(w, n.error().Text(), status);
        return;
      }
      if (*n == 0) break;
      total += *n;
      ++reads;
    }
    (void)w.Write(std::to_string(total));
  });
  // Answers before the body has been read: the unread rest is the server's to deal with.
  mux.Handle("POST /refuse", [](ResponseWriter& w, ServerRequest&) { w.WriteHeader(507); });
  Running running(mux);
  CurlClient client;

  struct Case {
    std::string name;
    size_t size;
    int status;
    std::string body;
  } cases[] = {
      {"exactly the limit", limit, 200, std::to_string(limit)},
      {"one byte more", limit + 1, 413, "http: request body too large\n"},
      {"small", 10, 200, "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client.Do({.method = "POST", .url = running.Url("/upload"),
                        .body = std::string(c.size, 'u')},
                       CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  // The 1 MiB body arrived in many reads of at most 4 KiB: it was streamed, not held.
  EXPECT_GE(reads.load(), static_cast<int>(limit / 4096));

  // Request bytes on a fresh connection against the replies they get, in order.
  struct Reply {
    std::string prefix;
    std::string suffix;
  };
  // Several requests may share one send, and each needs its reply in the listed order. In the case
  // with an unread small body, a leftover abcde would be taken for the start of the next request
  // line and the second reply would not be a 200.
  struct RawCase {
    std::string name;
    std::string request;
    std::vector<Reply> replies;
    bool closes;
  } raw_cases[] = {
      {"a declared length over the limit is refused without reading the body",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n",
       {{"HTTP/1.1 413 ", "http: request body too large\n"}},
       true},
      {"an unread small body is dropped and the connection kept",
       "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz",
       {{"HTTP/1.1 507 ", ""}, {"HTTP/1.1 200 ", "\r\n\r\n3"}},
       false},
      {"a chunked body streams to the handler",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n",
       {{"HTTP/1.1 200 ", "\r\n\r\n7"}},
       false},
      {"a refusal before a large body asks for no 100-continue and closes",
       "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n"
       "Expect: 100-continue\r\n\r\n",
       {{"HTTP/1.1 507 ", ""}},
       true},
      {"a large body sent whole after its refusal still gets the refusal: the server takes and "
       "drops the rest instead of resetting the connection under the client",
       "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" +
           std::string(4000000, 'b'),
       {{"HTTP/1.1 507 ", ""}},
       true},
      {"the same with a small body: no 100-continue either",
       "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
       "Expect: 100-continue\r\n\r\n",
       {{"HTTP/1.1 507 ", ""}},
       true},
  };
  for (const auto& c : raw_cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send(c.request));
    for (const Reply& want : c.replies) {
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->starts_with(want.prefix)) << *reply;
      EXPECT_TRUE(reply->ends_with(want.suffix)) << *reply;
      // The header may appear only on the last reply of a connection that is to close. The address
      // comparison picks out that last entry, so an early announcement fails as much as a missing
      // one.
      EXPECT_EQ(reply->find("Connection: close") != std::string::npos,
                c.closes && &want == &c.replies.back())
          << *reply;
    }
    if (c.closes) {
      EXPECT_TRUE(conn.ClosedWithin(milliseconds(2000)));
    }
  }
  {
    SCOPED_TRACE("Expect: 100-continue gets its go-ahead on the first read");
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                          "Expect: 100-continue\r\n\r\n"));
    // The interim reply has to arrive while the body is still held back. The handler's first read
    // causes it, which is why the /refuse handler, reading nothing, gets no such line in the cases
    // above.
    auto go = conn.ReadReply();
    ASSERT_TRUE(go.has_value());
    EXPECT_EQ(*go, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.Send("body"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ends_with("\r\n\r\n4")) << *reply;
  }
}

TEST(ServerTest, HandlerReadDeadlineEndsAStalledBody) {
  ServeMux mux;
  mux.Handle("POST /upload", [](ResponseWriter& w, ServerRequest& r) {
    // The deadline is a point in time and not a span for each read, so it bounds the whole body.
    // It has to be set before the read that it should end.
    ASSERT_TRUE(w.SetReadDeadline(Clock::now() + milliseconds(300)).has_value());
    auto body = r.ReadAllBody();
    if (!body) {
      // The error kind separates a deadline that passed from a body that broke off, which would
      // give 400.
      w.WriteHeader(body.error().Is(kReadDeadline) ? 408 : 400);
      (void)w.Write(body.error().Text());
      return;
    }
    (void)w.Write("read " + std::to_string(body->size()));
  });
  Running running(mux);
  RawConnection conn(running.Port());
  auto start = Clock::now();
  // Only 4 of the 100 declared bytes are sent and the connection stays open, so nothing but the
  // deadline can end the handler's read.
  ASSERT_TRUE(conn.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npart"));
  auto reply = conn.ReadReply(milliseconds(3000));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 408 ")) << *reply;
  EXPECT_TRUE(reply->ends_with("i/o timeout")) << *reply;
  // The clock started before the request was sent, hence before the deadline was set. A reply
  // sooner than this would mean the read gave up early.
  EXPECT_GE(Clock::now() - start, milliseconds(250));
}

// A handler can tell that its client went away: ClientGone stays false while the client
// waits for the reply and turns true soon after it closes the connection.
TEST(ServerTest, AHandlerSeesItsClientGo) {
  // The promises put the steps in order: the handler reports its first look, the test closes the
  // connection and says so, and the handler then reports its second look. Each can be set only
  // once, so the route must be called only once.
  std::promise<bool> waiting_seen, gone_seen;
  std::promise<void> checked;
  ServeMux mux;
  mux.Handle("POST /work", [&](ResponseWriter& w, ServerRequest& r) {
    (void)r.ReadAllBody();
    waiting_seen.set_value(r.ClientGone());
    // Holds the handler until the client has hung up, so that the polling below starts after the
    // close.
    checked.get_future().wait();
    // Caps the polling, so that a close that goes unnoticed fails the test instead of hanging it.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!r.ClientGone() && Clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
    gone_seen.set_value(r.ClientGone());
    (void)w.Write("late");
  });
  Running running(mux);
  {
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("POST /work HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"));
    // Waiting for this value keeps the connection open until the handler has looked. Leaving the
    // block sooner could close it first.
    EXPECT_FALSE(waiting_seen.get_future().get());
  }  // the client hangs up
  checked.set_value();
  EXPECT_TRUE(gone_seen.get_future().get());
}

TEST(ServerTest, GracefulShutdownFinishesRequestsInFlight) {
  ServeMux mux = InfoMux();
  std::promise<void> entered;
  mux.Handle("GET /slow", [&](ResponseWriter& w, ServerRequest&) {
    entered.set_value();
    std::this_thread::sleep_for(milliseconds(400));
    (void)w.Write("finished");
  });
  auto running = std::make_unique<Running>(mux);
  int port = running->Port();
  std::string url = running->Url("/slow");

  // This connection has had its reply and stays open unused. Shutdown must close it without
  // waiting for another request.
  RawConnection idle(port);
  ASSERT_TRUE(idle.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.ReadReply().has_value());

  CurlClient client;
  // The request runs on its own thread because this one has to call Shutdown while the reply is
  // still pending.
  auto in_flight = std::async(std::launch::async,
                              [&] { return client.Do({.url = url}, CancelToken()); });
  // Without this wait Shutdown could run before the request reached its handler, and there would
  // be nothing in flight to finish.
  entered.get_future().wait();

  auto start = Clock::now();
  auto st = running->server().Shutdown(Clock::now() + std::chrono::seconds(5));
  auto took = Clock::now() - start;
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  // The handler sleeps 400 ms after signalling, so a Shutdown that waits for it takes nearly that
  // long. The lower bound leaves 200 ms for a late start of this thread.
  EXPECT_GE(took, milliseconds(200));
  auto reply = in_flight.get();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->body, "finished");
  EXPECT_NE(reply->header.Get("Connection"), "");  // the last reply says it closes
  EXPECT_TRUE(idle.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(running->Served().has_value());
  EXPECT_EQ(running->server().OpenConnections(), 0u);

  // Nobody listens any more.
  auto after = client.Do({.url = running->Url("/health")}, CancelToken());
  EXPECT_FALSE(after.has_value());
}

TEST(ServerTest, ShutdownReportsAPassedDeadlineAndCancelsTheRequest) {
  ServeMux mux;
  std::promise<void> entered;
  std::atomic<bool> saw_cancel{false};
  mux.Handle("GET /stuck", [&](ResponseWriter& w, ServerRequest& r) {
    entered.set_value();
    // The handler leaves when its context is cancelled. The five seconds only keep it from running
    // on if that does not happen.
    auto give_up = Clock::now() + std::chrono::seconds(5);
    while (!r.Context().Done() && Clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    saw_cancel = r.Context().Done();
    (void)w.Write("late");
  });
  Server server(mux.AsHandler());
  // Port 0 lets the system choose a free port, so Listen must come before Port is asked for and
  // before Serve runs.
  ASSERT_TRUE(server.Listen("127.0.0.1:0").has_value());
  auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
  CurlClient client;
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/stuck";
  auto in_flight = std::async(std::launch::async,
                              [&] { return client.Do({.url = url}, CancelToken()); });
  entered.get_future().wait();
  // The handler ends only on a cancel, so 200 ms is not enough for a graceful finish. Were the
  // context cancelled at the start of Shutdown, the handler would return within about 10 ms and
  // the deadline would hardly be reached.
  auto st = server.Shutdown(Clock::now() + milliseconds(200));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kDeadlineExceeded));
  EXPECT_EQ(st.error().Text(), "context deadline exceeded");
  EXPECT_FALSE(in_flight.get().has_value());  // its connection was closed under it
  EXPECT_TRUE(serving.get().has_value());
  // The handler notices the cancel on its next poll, possibly after Shutdown has returned, so the
  // flag gets up to two seconds to turn true.
  auto until = Clock::now() + std::chrono::seconds(2);
  while (!saw_cancel && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(saw_cancel.load());
}

TEST(ServerTest, ListenAddressesAndTheirErrors) {
  ServeMux mux = InfoMux();
  // An address without a host is reported as the IPv6 wildcard yet must also accept an IPv4
  // client. The name localhost resolves to the IPv4 loopback here.
  struct Case {
    const char* address;
    const char* host_prefix;
    const char* connect_to;
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1:", "127.0.0.1"},
      {":0", "[::]:", "127.0.0.1"},
      {"localhost:0", "127.0.0.1:", "127.0.0.1"},
      {"[::1]:0", "[::1]:", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server server(mux.AsHandler());
    auto st = server.Listen(c.address);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_NE(server.Port(), 0);
    EXPECT_EQ(server.Address(), c.host_prefix + std::to_string(server.Port()));
    // Serve blocks until the server is shut down, so it needs its own thread. Its result can be
    // collected only after Shutdown, as waiting for it earlier would not end.
    auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
    CurlClient client;
    auto r = client.Do(
        {.url = "http://" + std::string(c.connect_to) + ":" + std::to_string(server.Port()) +
                "/health"},
        CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(server.Shutdown(Clock::now() + std::chrono::seconds(2)).has_value());
    EXPECT_TRUE(serving.get().has_value());
  }

  // Listening is enough to hold the port, so this server is not made to serve.
  Server first(mux.AsHandler());
  ASSERT_TRUE(first.Listen("127.0.0.1:0").has_value());
  std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  Server second(mux.AsHandler());
  auto busy = second.Listen(taken);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().Text(), "listen tcp " + taken + ": bind: address already in use");
  auto no_port = second.Listen("127.0.0.1");
  ASSERT_FALSE(no_port.has_value());
  EXPECT_EQ(no_port.error().Text(),
            "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
  // Both attempts to listen failed, so this server has no socket and Serve must return an error at
  // once instead of blocking.
  EXPECT_FALSE(second.Serve().has_value());
}

TEST(ServerTest, ManyConcurrentClients) {
  ServeMux mux = InfoMux();
  Running running(mux);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The loop counter is captured by value because it changes while the threads run. The shared
    // tally is atomic.
    threads.emplace_back([&, t] {
      CurlClient client;
      for (int i = 0; i < 25; ++i) {
        std::string addr = std::to_string(t) + "-" + std::to_string(i);
        auto r = client.Do({.url = running.Url("/miners/" + addr)}, CancelToken());
        // Each address is unique, so a reply delivered to the wrong client is not counted. The
        // closing bar matters too: without it, 1-1 would also match a reply for 1-10.
        if (r && r->status == 202 && r->body.starts_with(addr + "|")) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 16 threads of 25 requests make 400, and a single failed or mixed-up reply leaves the count
  // short.
  EXPECT_EQ(good.load(), 400);
}

// The server's end of every accepted connection closes on exec, so that a program this process
// starts does not hold connections open after the server closed them.
TEST(ServerTest, AcceptedConnectionsAreNotInheritedByPrograms) {
  ServeMux mux = InfoMux();
  Running running(mux);
  RawConnection conn(running.Port());
  ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A reply in hand proves that the server has accepted the connection, so its descriptor exists
  // before the search begins.
  ASSERT_TRUE(conn.ReadReply().has_value());
  // The server's end: the descriptor whose local port is the server's and that has a peer.
  int found = 0;
  // Client and server share this process, so both ends of the connection are listed, along with
  // the listening socket and unrelated files.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local, peer_len = sizeof peer;
    // Files that are not sockets fail getsockname, the client's end has a different local port,
    // and the listening socket fails getpeername because it has no peer. Only the accepted end
    // passes all the checks.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != running.Port() ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  // Requiring exactly one match keeps the test from passing without having examined a descriptor.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace zelk::http
