/*
 * Exercises ServeMux without a network: each test fills a table, sends requests through Route into
 * a ResponseRecorder and reads back status, headers and body. Handlers made by Named write their
 * own name and the bound path values, so a body tells which route was chosen and what it captured.
 * The last test asks the table itself which requests it can answer without blocking.
 */
#include "platform/http/serve_mux.h"

#include <gtest/gtest.h>

#include "platform/http/response_recorder.h"

namespace zelk::http {
namespace {

// A handler that answers with its name and the bound values it sees.
Handler Named(std::string name) {
  // The name is captured by copy, because the handler runs after this function's parameter is
  // gone.
  return [name](ResponseWriter& w, ServerRequest& r) {
    w.header().Set("Content-Type", "text/plain");
    (void)w.Write(name + " " + r.Method() + " addr=" + r.PathValue("addr") +
                  " name=" + r.PathValue("name"));
  };
}

// Runs one request through the table and returns the finished reply. A target may carry a query,
// which the route match ignores.
ResponseRecorder Route(const ServeMux& mux, std::string method, std::string target) {
  ResponseRecorder w;
  auto r = ServerRequest::ForTest(std::move(method), std::move(target));
  mux.Serve(w, r);
  return w;
}

TEST(ServeMuxTest, RoutesByMethodAndPath) {
  ServeMux mux;
  mux.Handle("GET /miners/{addr}", Named("miner"));
  // Registered after the wildcard route that also matches /miners/self, yet it wins: the more
  // specific pattern is chosen, not the earlier one.
  mux.Handle("GET /miners/self", Named("self"));
  mux.Handle("POST /upload", Named("upload"));
  mux.Handle("GET /shards/{name}", Named("shard"));
  mux.Handle("/any", Named("any"));
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/miners/0xab", 200, "miner GET addr=0xab name="},
      {"GET", "/miners/self", 200, "self GET addr= name="},
      {"HEAD", "/miners/0xab", 200, "miner HEAD addr=0xab name="},
      {"POST", "/upload?offset=0", 200, "upload POST addr= name="},
      {"GET", "/shards/a%20b.bin?intent=1", 200, "shard GET addr= name=a b.bin"},
      {"DELETE", "/any", 200, "any DELETE addr= name="},
      {"GET", "/nothing", 404, "404 page not found\n"},
      {"GET", "/miners/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto w = Route(mux, c.method, c.target);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
  }
  // The table's own 404 sets its headers without any handler running.
  auto nf = Route(mux, "GET", "/nothing");
  EXPECT_EQ(nf.ReplyHeader().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nf.ReplyHeader().Get("X-Content-Type-Options"), "nosniff");
}

TEST(ServeMuxTest, WrongMethodGets405WithAllow) {
  ServeMux mux;
  mux.Handle("GET /status", Named("status"));
  mux.Handle("POST /upload", Named("upload"));
  // A longer path that must add nothing to the Allow list of /upload, which stays POST.
  mux.Handle("GET /upload/resume", Named("resume"));
  // PUT is registered before GET, but Allow is expected as "GET, HEAD, PUT", so the list does not
  // follow registration order.
  mux.Handle("PUT /both", Named("put"));
  mux.Handle("GET /both", Named("get"));
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  } cases[] = {
      {"POST", "/status", "GET, HEAD"},
      {"GET", "/upload", "POST"},
      {"HEAD", "/upload", "POST"},
      {"DELETE", "/both", "GET, HEAD, PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto w = Route(mux, c.method, c.target);
    EXPECT_EQ(w.Status(), 405);
    EXPECT_EQ(w.ReplyHeader().Get("Allow"), c.allow);
    EXPECT_EQ(w.Body(), "Method Not Allowed\n");
  }
}

TEST(ServeMuxTest, UncleanPathsRedirectToTheCleanForm) {
  ServeMux mux;
  mux.Handle("GET /a/b", Named("ab"));
  mux.Handle("GET /static/", Named("static"));
  struct Case {
    const char* target;
    // The query survives the redirect and so does a trailing slash: /a//b/ goes to /a/b/, although
    // no route is registered there. /static is already clean and is redirected because only the
    // subtree /static/ exists.
    const char* location;
  } cases[] = {
      {"/static?v=2", "/static/?v=2"},
      {"//a/b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/x/../a/b?q=1", "/a/b?q=1"},
      {"/a//b/", "/a/b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Route(mux, "GET", c.target);
    EXPECT_EQ(w.Status(), 301);
    EXPECT_EQ(w.ReplyHeader().Get("Location"), c.location);
  }
  EXPECT_EQ(CleanPath(""), "/");
  // Going up from the root stays at the root.
  EXPECT_EQ(CleanPath("/../.."), "/");
}

TEST(ServeMuxTest, SaysWhichRequestsItAnswersWithoutBlocking) {
  ServeMux mux;
  mux.Handle("GET /health", Named("health"), Blocking::kNever);
  // With no Blocking argument the route counts as one that may block, so the table below expects
  // false for it.
  mux.Handle("GET /status", Named("status"));
  mux.Handle("GET /shards/{name}", Named("shard"), Blocking::kMay);
  mux.Handle("POST /shards/{name}", Named("put"), Blocking::kNever);
  struct Case {
    const char* method;
    const char* target;
    bool never_blocks;
  } cases[] = {
      {"GET", "/health", true},
      {"HEAD", "/health", true},           // HEAD by the GET route
      {"GET", "/health?verbose=1", true},  // the query is no part of the route
      {"GET", "/status", false},
      {"GET", "/shards/a", false},
      {"POST", "/shards/a", true},         // the method picks the route
      {"GET", "/nothing", true},           // the table's own 404
      {"DELETE", "/health", true},         // and its 405
  };
  const NonBlockingFilter filter = mux.NonBlockingRequests();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(mux.NeverBlocks(c.method, c.target), c.never_blocks);
    // The filter is the form a server takes in its options, and it must agree with NeverBlocks on
    // each row.
    EXPECT_EQ(filter(c.method, c.target), c.never_blocks);
  }
}

}  // namespace
}  // namespace zelk::http
