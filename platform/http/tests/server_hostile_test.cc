// The server against peers that misbehave: bodies built to break the parser or fill memory,
// crowds of idle and slow connections, clients that never read, handlers that throw, and
// worker threads that cannot be started. Each case must leave the server answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/curl_client.h"
#include "platform/http/server.h"
#include "platform/http/tests/raw_connection.h"
#include "platform/http/tests/running_server.h"

namespace zelk::http {
namespace {

using std::chrono::milliseconds;
using testing::RawConnection;
using testing::Running;
using Clock = std::chrono::steady_clock;

ServeMux EchoMux() {
  ServeMux mux;
  mux.Handle("GET /health", [](ResponseWriter& w, ServerRequest&) { (void)w.Write("ok"); });
  mux.Handle("POST /echo", [](ResponseWriter& w, ServerRequest& r) {
    auto body = r.ReadAllBody();
    if (!body) {
      WriteError(w, body.error().Text(), 400);
      return;
    }
    (void)w.Write(*body);
  });
  mux.Handle("GET /throw", [](ResponseWriter&, ServerRequest&) {
    throw std::runtime_error("handler failure");
  });
  return mux;
}

// Waits (generously) until the server holds `want` connections or fewer.
bool OpenAtMost(Server& server, size_t want, std::chrono::seconds wait) {
  auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    if (server.OpenConnections() <= want) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return server.OpenConnections() <= want;
}

void ExpectServing(const Running& running) {
  CurlClient client;
  auto r = client.Do({.url = running.Url("/health")}, CancelToken());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
}

// `count` GET /health, one after another, each on a connection of its own, are answered "ok"
// within 5 s each.
void ExpectHealthOnFreshConnections(int port, int count) {
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    RawConnection conn(port);
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = conn.ReadReply(milliseconds(5000));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\n")) << *reply;
    EXPECT_TRUE(reply->ends_with("\r\n\r\nok")) << *reply;
  }
}

std::string Chunked(std::string_view chunks) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(chunks);
}

TEST(ServerHostileTest, OversizedChunkLinesAndTrailersAreRefused) {
  ServeMux mux = EchoMux();
  Running running(mux);
  std::string many_trailers;
  for (int i = 0; i < 100; ++i) many_trailers += "X-T" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"a trailer field value of 64 KiB",
       Chunked("4\r\nabcd\r\n0\r\nX-Big: " + std::string(65536, 'v') + "\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "header line too long\n"},
      {"a trailer field name of 64 KiB",
       Chunked("4\r\nabcd\r\n0\r\n" + std::string(65536, 'n') + ": v\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "header line too long\n"},
      {"trailers past the header block cap", Chunked("4\r\nabcd\r\n0\r\n" + many_trailers + "\r\n"),
       "HTTP/1.1 400 Bad Request", "header line too long\n"},
      {"a chunk extension of 256 KiB",
       Chunked("4;" + std::string(256 << 10, 'e') + "\r\nabcd\r\n0\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "header line too long\n"},
      {"a malformed chunk size", Chunked("zz\r\nabcd\r\n0\r\n\r\n"), "HTTP/1.1 400 Bad Request",
       "malformed chunked encoding\n"},
      {"small trailers and extensions are read", Chunked("4;a=b\r\nabcd\r\n0\r\nX-T: 1\r\n\r\n"),
       "HTTP/1.1 200 OK", "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(running.Port());
    // The server may stop reading before the request ends, so the sending goes on aside.
    std::thread sender([&] { (void)conn.Send(c.request); });
    auto reply = conn.ReadReply(milliseconds(10'000));
    sender.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(c.status_line + "\r\n")) << reply->substr(0, 200);
    EXPECT_TRUE(reply->ends_with("\r\n\r\n" + c.body)) << reply->substr(0, 400);
    ExpectServing(running);
  }
}

// A route that answers without reading its body, and one whose body limit is small.
ServeMux UnreadMux() {
  ServeMux mux = EchoMux();
  mux.Handle("POST /small", [](ResponseWriter& w, ServerRequest& r) {
    r.LimitBody(1000);
    (void)w.Write("ok");
  });
  return mux;
}

std::string ChunkedTo(std::string_view request_line, std::string_view chunks) {
  return std::string(request_line) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(chunks);
}

TEST(ServerHostileTest, AnUnreadBodyIsHeldToTheCapsOfARead) {
  ServeMux mux = UnreadMux();
  Running running(mux);
  std::string many_tiny;  // a data byte per chunk, each under a chunk line of 30 KB
  for (int i = 0; i < 200; ++i) many_tiny += "1;" + std::string(30'000, 'e') + "\r\nz\r\n";
  std::string well_formed;  // 5,000 data bytes in well-formed chunks
  for (int i = 0; i < 5; ++i) well_formed += "3e8\r\n" + std::string(1000, 'd') + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body;  // the server's own reply's body; empty: the handler's reply
    bool closes;
  } cases[] = {
      {"a chunk extension of 1 MiB",
       ChunkedTo("GET /health", "4;" + std::string(1 << 20, 'e') + "\r\nabcd\r\n0\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "400 Bad Request: header line too long", true},
      {"a trailer field of 70 KB",
       ChunkedTo("GET /health", "4\r\nabcd\r\n0\r\nX-Big: " + std::string(70'000, 'v') + "\r\n\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large",
       true},
      {"a last-chunk line of 1 MiB",
       ChunkedTo("GET /health", "0;" + std::string(1 << 20, 'e') + "\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "400 Bad Request: header line too long", true},
      {"framing far beyond its data",
       ChunkedTo("GET /health", many_tiny + "0\r\n\r\n"), "HTTP/1.1 400 Bad Request",
       "400 Bad Request: chunked encoding contains too much non-data", true},
      {"a malformed chunk size", ChunkedTo("GET /health", "zz\r\nabcd\r\n0\r\n\r\n"),
       "HTTP/1.1 400 Bad Request", "400 Bad Request: malformed chunked encoding", true},
      {"more than the route's limit is not drained",
       ChunkedTo("POST /small", well_formed + "0\r\n\r\n"), "HTTP/1.1 200 OK", "", true},
      {"a small unread body is drained and the connection kept",
       ChunkedTo("GET /health", "4;a=b\r\nabcd\r\n0\r\nX-T: 1\r\n\r\n"), "HTTP/1.1 200 OK", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(running.Port());
    // The server may stop reading before the request ends, so the sending goes on aside.
    std::thread sender([&] { (void)conn.Send(c.request); });
    auto reply = c.body.empty() ? conn.ReadReply(milliseconds(10'000))
                                : conn.ReadToEnd(milliseconds(10'000));
    sender.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(c.status_line + "\r\n")) << reply->substr(0, 200);
    if (!c.body.empty()) {
      EXPECT_TRUE(reply->ends_with("\r\n\r\n" + c.body)) << reply->substr(0, 400);
    }
    EXPECT_EQ(reply->find("\r\nConnection: close\r\n") != std::string::npos, c.closes)
        << reply->substr(0, 400);
    if (!c.closes) {
      ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
      auto next = conn.ReadReply();
      ASSERT_TRUE(next.has_value());
      EXPECT_TRUE(next->ends_with("\r\n\r\nok")) << *next;
    }
    ExpectServing(running);
  }
}

TEST(ServerHostileTest, CheapRoutesAreAnsweredWhileEveryUploadWorkerWaitsForABody) {
  ServeMux mux = EchoMux();
  std::atomic<int> reading{0};
  mux.Handle("POST /upload", [&](ResponseWriter& w, ServerRequest& r) {
    ++reading;
    auto body = r.ReadAllBody();
    --reading;
    (void)w.Write(body ? std::to_string(body->size()) : body.error().Text());
  });
  ServerOptions options;
  options.max_workers = 4;
  options.max_queued = 4;
  Running running(mux, options);
  // Every upload worker reads a body that comes slowly, and as many uploads more wait.
  std::vector<std::unique_ptr<RawConnection>> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.push_back(std::make_unique<RawConnection>(running.Port()));
    ASSERT_TRUE(uploads.back()->Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nfirst bytes"));
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (reading < 4 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(reading.load(), 4);
  ExpectHealthOnFreshConnections(running.Port(), 20);
  EXPECT_EQ(reading.load(), 4);
}

// A route marked as never blocking is answered on the I/O thread: with one I/O thread, every
// worker of both lanes held by slow handlers and the cheap lane's queue full, GET /health is
// still answered at once, where a blocking route of the same lane is refused. A body sent to a
// non-blocking route is read on a worker all the same, so a slow one holds up nothing.
TEST(ServerHostileTest, ASlowBlockingHandlerDoesNotDelayANonBlockingRoute) {
  std::mutex mu;
  std::condition_variable changed;
  bool release = false;
  int held = 0;
  ServeMux mux;
  mux.Handle("GET /health", [](ResponseWriter& w, ServerRequest&) { (void)w.Write("ok"); },
             Blocking::kNever);
  mux.Handle("GET /health-on-a-worker",
             [](ResponseWriter& w, ServerRequest&) { (void)w.Write("ok"); });
  mux.Handle("GET /slow", [&](ResponseWriter& w, ServerRequest&) {
    std::unique_lock lock(mu);
    ++held;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    (void)w.Write("slow");
  });
  mux.Handle("POST /never", [&](ResponseWriter& w, ServerRequest& r) {
    {
      std::lock_guard lock(mu);
      ++held;
      changed.notify_all();
    }
    auto body = r.ReadAllBody();
    (void)w.Write(body ? std::to_string(body->size()) : body.error().Text());
  }, Blocking::kNever);
  ServerOptions options;
  options.io_threads = 1;
  options.max_workers = 1;
  options.max_queued = 1;
  options.max_quick_workers = 1;
  options.max_quick_queued = 1;
  Running running(mux, options);

  RawConnection slow(running.Port()), queued(running.Port()), upload(running.Port());
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(upload.Send("POST /never HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held == 2; }));
  }
  ASSERT_TRUE(queued.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The queued request takes the cheap lane's one place in its queue: a blocking route is now
  // refused. (Its turn in the queue is awaited by looking, as it comes from another thread.)
  std::optional<std::string> refused;
  for (int i = 0; i < 200; ++i) {
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("GET /health-on-a-worker HTTP/1.1\r\nHost: x\r\n\r\n"));
    refused = conn.ReadReply(milliseconds(5000));
    ASSERT_TRUE(refused.has_value());
    if (refused->starts_with("HTTP/1.1 503 ")) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *refused;

  RawConnection kept(running.Port());
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    RawConnection fresh(running.Port());
    ASSERT_TRUE(fresh.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(kept.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (RawConnection* conn : {&fresh, &kept}) {
      auto reply = conn->ReadReply(milliseconds(5000));
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\n")) << *reply;
      EXPECT_TRUE(reply->ends_with("\r\n\r\nok")) << *reply;
    }
  }

  {
    std::lock_guard lock(mu);
    release = true;
    changed.notify_all();
  }
  ASSERT_TRUE(upload.Send(std::string(997, 'b')));
  for (auto [conn, body] : {std::pair{&slow, "slow"}, {&queued, "slow"}, {&upload, "1000"}}) {
    auto reply = conn->ReadReply(milliseconds(10000));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ends_with(std::string("\r\n\r\n") + body)) << *reply;
  }
}

// Every I/O thread accepts: one held up by its connections (here a handler that keeps it, as a
// long file reply's turn or a processor taken by another program would) delays no new
// connection, which another thread accepts and serves meanwhile.
TEST(ServerHostileTest, AnIoThreadHeldUpDelaysNoNewConnection) {
  std::mutex mu;
  std::condition_variable changed;
  bool holding = false, release = false;
  ServeMux mux;
  mux.Handle("GET /health", [](ResponseWriter& w, ServerRequest&) { (void)w.Write("ok"); },
             Blocking::kNever);
  mux.Handle("GET /hold", [&](ResponseWriter& w, ServerRequest&) {
    std::unique_lock lock(mu);
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    (void)w.Write("held");
  }, Blocking::kNever);
  ServerOptions options;
  options.io_threads = 2;
  Running running(mux, options);

  RawConnection hold(running.Port());
  ASSERT_TRUE(hold.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  ExpectHealthOnFreshConnections(running.Port(), 10);
  {
    std::lock_guard lock(mu);
    release = true;
    changed.notify_all();
  }
  auto held = hold.ReadReply(milliseconds(10000));
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->ends_with("\r\n\r\nheld")) << *held;
}

// Where both lanes compete for the processor, the handlers of bodies yield to the others.
TEST(ServerHostileTest, BodyHandlersRunAtALowerPriorityThanCheapOnes) {
  ServeMux mux;
  auto own_nice = [](ResponseWriter& w, ServerRequest& r) {
    (void)r.ReadAllBody();
    errno = 0;
    (void)w.Write(std::to_string(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))));
  };
  mux.Handle("GET /nice", own_nice);
  mux.Handle("POST /nice", own_nice);
  Running running(mux);
  const int base = ::getpriority(PRIO_PROCESS, 0);
  CurlClient client;
  auto cheap = client.Do({.url = running.Url("/nice")}, CancelToken());
  auto body = client.Do({.method = "POST", .url = running.Url("/nice"), .body = "x"}, CancelToken());
  ASSERT_TRUE(cheap.has_value() && body.has_value());
  EXPECT_EQ(cheap->body, std::to_string(base));
  // Ten below the process's own, or the lowest there is: never above it (a test run under
  // nice -n 19 has nothing lower to give).
  EXPECT_EQ(std::stoi(body->body), std::min(base + 10, 19));
}

// The name of the thread that runs this.
std::string ThreadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// A request to one of the server's routes (with a body of one byte when a POST) and the answer
// its handler should write.
struct LaneCase {
  std::string method, path, want;
};
void ExpectLaneAnswers(const Running& running, const std::vector<LaneCase>& cases) {
  CurlClient client;
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto reply = client.Do({.method = c.method, .url = running.Url(c.path),
                            .body = c.method == "POST" ? "x" : ""},
                           CancelToken());
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->body, c.want);
  }
}

// The bodies the server is told to answer promptly (a transaction awaited against its deadline)
// run on a lane of their own at the process's priority, while the other bodies still yield.
TEST(ServerHostileTest, PromptBodiesRunOnTheirOwnLaneAtTheProcesssPriority) {
  ServeMux mux;
  auto lane = [](ResponseWriter& w, ServerRequest& r) {
    (void)r.ReadAllBody();
    (void)w.Write(ThreadName() + " " +
                  std::to_string(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))));
  };
  mux.Handle("POST /tx", lane);
  mux.Handle("POST /upload", lane);
  mux.Handle("GET /tx", lane);
  ServerOptions options;
  options.prompt_bodies = [](std::string_view method, std::string_view target) {
    return method == "POST" && target.starts_with("/tx");
  };
  Running running(mux, options);
  const std::string base = std::to_string(::getpriority(PRIO_PROCESS, 0));
  const std::string lowered = std::to_string(std::min(std::stoi(base) + 10, 19));
  ExpectLaneAnswers(running, {{"POST", "/tx", "http-prompt " + base},
                              {"POST", "/tx?x=1", "http-prompt " + base},
                              {"POST", "/upload", "http-body " + lowered},
                              {"GET", "/tx", "http-quick " + base}});
}

// Each thread says what it serves (in top -H, perf, a debugger): the I/O threads, the cheap
// lane and the body lane.
TEST(ServerHostileTest, ThreadsAreNamedForTheLaneTheyServe) {
  ServeMux mux;
  auto own_name = [](ResponseWriter& w, ServerRequest& r) {
    (void)r.ReadAllBody();
    (void)w.Write(ThreadName());
  };
  mux.Handle("GET /io", own_name, Blocking::kNever);
  mux.Handle("GET /quick", own_name);
  mux.Handle("POST /body", own_name);
  ServerOptions options;
  options.non_blocking = mux.NonBlockingRequests();
  Running running(mux, options);
  ExpectLaneAnswers(running, {{"GET", "/io", "http-io"},
                              {"GET", "/quick", "http-quick"},
                              {"POST", "/body", "http-body"}});
}

TEST(ServerHostileTest, ConnectionsThatSentNothingGiveWayToAFreshClient) {
  ServeMux mux = EchoMux();
  ServerOptions options;
  options.max_connections = 20;
  Running running(mux, options);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<RawConnection>(running.Port()));
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (running.server().OpenConnections() < 20 && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(running.server().OpenConnections(), 20u);
  std::vector<std::unique_ptr<RawConnection>> fresh;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fresh.push_back(std::make_unique<RawConnection>(running.Port()));
    ASSERT_TRUE(fresh.back()->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = fresh.back()->ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ends_with("\r\n\r\nok")) << *reply;
  }
  // Silent ones gave way, one for each fresh client.
  int closed = 0;
  for (auto& c : silent) closed += c->ClosedWithin(milliseconds(100)) ? 1 : 0;
  EXPECT_EQ(closed, 3);
  EXPECT_TRUE(OpenAtMost(running.server(), 20, std::chrono::seconds(10)));
}

TEST(ServerHostileTest, AHeaderFieldTooLargeForTheParserIsRefused) {
  // With a header cap above what the parser can store in one field, the field itself is
  // refused rather than ending the process.
  ServeMux mux = EchoMux();
  ServerOptions options;
  options.max_header_bytes = 200'000;
  Running running(mux, options);
  for (std::string field : {"X-Big: " + std::string(70'000, 'v'), std::string(70'000, 'n') + ": v"}) {
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n" + field + "\r\n\r\n"));
    auto reply = conn.ReadReply(milliseconds(10'000));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
        << reply->substr(0, 200);
    ExpectServing(running);
  }
}

TEST(ServerHostileTest, AThrowingHandlerClosesItsConnectionOnly) {
  ServeMux mux = EchoMux();
  Running running(mux);
  RawConnection conn(running.Port());
  ASSERT_TRUE(conn.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(conn.ClosedWithin(milliseconds(5000)));
  ExpectServing(running);
}

TEST(ServerHostileTest, IdleConnectionsGiveWayToAFreshClient) {
  ServeMux mux = EchoMux();
  ServerOptions options;
  options.max_connections = 20;
  Running running(mux, options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<RawConnection>(running.Port()));
    ASSERT_TRUE(idle.back()->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.back()->ReadReply().has_value());
  }
  ASSERT_EQ(running.server().OpenConnections(), 20u);
  // Each fresh client closes the longest-idle connection, and stays open itself.
  std::vector<std::unique_ptr<CurlClient>> fresh;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fresh.push_back(std::make_unique<CurlClient>());
    auto r = fresh.back()->Do({.url = running.Url("/health")}, CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
  }
  // The I/O thread that owns an idle connection closes it after the fresh client's thread asked
  // it to: on a busy machine that can come after the fresh client's answer.
  std::vector<bool> seen(idle.size(), false);
  int closed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (closed < 3 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < idle.size(); ++i) {
      if (!seen[i] && idle[i]->ClosedWithin(milliseconds(10))) {
        seen[i] = true;
        ++closed;
      }
    }
  }
  EXPECT_GE(closed, 3);
  EXPECT_TRUE(OpenAtMost(running.server(), 20, std::chrono::seconds(10)));
}

TEST(ServerHostileTest, AFreshClientIsAnsweredAmongThousandsOfSlowOnes) {
  // Both ends of every connection are in this process: the soft descriptor limit goes up to
  // the hard one, as the server programs do at start-up.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  const int slow_count = lim.rlim_cur >= 8192 ? 3000 : static_cast<int>(lim.rlim_cur / 3);
  ServeMux mux = EchoMux();
  ServerOptions options;
  options.read_header_timeout = milliseconds(3000);
  Running running(mux, options);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < slow_count; ++i) {
    slow.push_back(std::make_unique<RawConnection>(running.Port()));
    // Half send nothing, half a header block that never ends.
    if (i % 2 == 1) {
      ASSERT_TRUE(slow.back()->Send("GET /health HTTP/1.1\r\nHost: x\r\n"));
    }
  }
  ExpectServing(running);
  // The slow ones end at their header time-out; none of them holds a thread meanwhile.
  EXPECT_TRUE(OpenAtMost(running.server(), 0, std::chrono::seconds(30)));
}

// The process's resident memory in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A temporary file of `size` bytes with a mark at each end; removed when the value goes.
class TempFile {
 public:
  explicit TempFile(size_t size) {
    std::string pattern = (::getenv("TMPDIR") ? std::string(::getenv("TMPDIR")) : "/tmp") +
                          "/http_file_body_XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    path_ = pattern;
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0);
    EXPECT_EQ(::pwrite(fd_, "start", 5, 0), 5);
    EXPECT_EQ(::pwrite(fd_, "end", 3, static_cast<off_t>(size - 3)), 3);
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(ServerHostileTest, ClientsThatNeverReadAFileReplyHoldNoMemoryAndAreDropped) {
  constexpr size_t kSize = 32 << 20;
  TempFile file(kSize);
  ServeMux mux = EchoMux();
  std::atomic<int> replies{0};  // file replies handed to the server to send
  mux.Handle("GET /file", [&](ResponseWriter& w, ServerRequest&) {
    w.header().Set("Content-Type", "application/octet-stream");
    ASSERT_TRUE(w.SendFile(file.Fd(), 0, kSize).has_value());
    ++replies;
  });
  {
    // With the default write time-out: a reading client on a loaded machine may pause.
    SCOPED_TRACE("a reading client gets the whole file");
    Running running(mux);
    CurlClient client;
    auto r = client.Do({.url = running.Url("/file")}, CancelToken());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_EQ(r->body.size(), kSize);
    EXPECT_TRUE(r->body.starts_with("start"));
    EXPECT_TRUE(r->body.ends_with("end"));
    auto head = client.Do({.method = "HEAD", .url = running.Url("/file")}, CancelToken());
    ASSERT_TRUE(head.has_value()) << head.error().Text();
    EXPECT_EQ(head->header.Get("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(head->body, "");
  }

  ServerOptions options;
  options.write_timeout = milliseconds(500);
  Running running(mux, options);
  replies = 0;
  size_t before = ResidentBytes();
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(running.Port()));
    ASSERT_TRUE(stalled.back()->Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // While they stall, the replies' bytes stay in the file and the socket buffers. Every reply
  // is under way before the count of open connections says anything: on a loaded machine the
  // server may not even have accepted them yet when the last request is sent.
  size_t peak = 0;
  auto until = Clock::now() + std::chrono::seconds(60);
  while ((replies.load() < 16 || running.server().OpenConnections() > 0) && Clock::now() < until) {
    peak = std::max(peak, ResidentBytes());
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(replies.load(), 16);
  EXPECT_EQ(running.server().OpenConnections(), 0u) << "stalled readers were not dropped";
  EXPECT_LT(peak > before ? peak - before : 0, size_t{64} << 20) << before << " " << peak;
  // (The clients see the end only once they read what their socket buffers still hold.)
  ExpectServing(running);
}

TEST(ServerHostileTest, WhatAHandlerHoldsUntilItsReplyIsSentGoesWithTheReply) {
  // A file larger than the loopback socket buffers take, so that its reply waits for a reader.
  constexpr size_t kSize = 32 << 20;
  TempFile file(kSize);
  ServeMux mux = EchoMux();
  std::atomic<int> handed{0};     // replies handed to the server to send
  std::atomic<int> let_go{0};     // holds let go
  mux.Handle("GET /file", [&](ResponseWriter& w, ServerRequest&) {
    ASSERT_TRUE(w.SendFile(file.Fd(), 0, kSize).has_value());
    w.HoldUntilSent(std::shared_ptr<void>(new int(0), [&](void* p) {
      delete static_cast<int*>(p);
      ++let_go;
    }));
    ++handed;
  });
  const auto within = [](const std::atomic<int>& n, int want, std::chrono::seconds wait) {
    auto until = Clock::now() + wait;
    while (n.load() < want && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    return n.load() >= want;
  };
  Running running(mux);
  struct Case {
    const char* name;
    bool read;  // the client reads the reply to its end; else it goes away part way
  };
  for (const Case& c : {Case{"read to its end", true}, Case{"the client goes away", false}}) {
    SCOPED_TRACE(c.name);
    handed = 0;
    let_go = 0;
    auto conn = std::make_unique<RawConnection>(running.Port());
    ASSERT_TRUE(conn->Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(within(handed, 1, std::chrono::seconds(20)));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(let_go.load(), 0) << "let go while the reply was still under way";
    if (c.read) {
      auto reply = conn->ReadReply(std::chrono::seconds(60));
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->ends_with("end"));
    } else {
      conn.reset();
    }
    EXPECT_TRUE(within(let_go, 1, std::chrono::seconds(20)));
  }
  ExpectServing(running);
}

TEST(ServerHostileTest, WorkerThreadsThatCannotStartGive503) {
  ServeMux mux = EchoMux();
  std::atomic<bool> can_start{false};
  ServerOptions options;
  options.start_worker = [&](std::function<void()> body) -> core::Status {
    if (!can_start) return core::Fail("start thread: Resource temporarily unavailable");
    return StartDetachedThread(std::move(body));
  };
  Running running(mux, options);
  for (int i = 0; i < 3; ++i) {
    RawConnection conn(running.Port());
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *reply;
    EXPECT_NE(reply->find("\r\nConnection: close\r\n"), std::string::npos) << *reply;
    EXPECT_TRUE(conn.ClosedWithin(milliseconds(5000)));
  }
  can_start = true;
  ExpectServing(running);
}

}  // namespace
}  // namespace zelk::http
