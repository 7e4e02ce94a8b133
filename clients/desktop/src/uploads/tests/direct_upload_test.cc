// Direct uploads through a stand-in sidecar: the checks before any start, the payload
// forwarded unchanged with the token, every kind of answer, the time-out, and cancellation by
// request id.
#include "clients/desktop/src/uploads/direct_upload.h"

#include <atomic>
#include <cstdlib>
#include <future>

#include "clients/desktop/src/uploads/tests/sidecar_fixture.h"
#include "platform/http/server.h"

namespace zelk::desktop::uploads::testing {
namespace {

// Drives UploadViaSidecar against the fixture's sidecar and compares the JSON it answers with.
// Shard builds a valid payload that the tests alter, and Script sets how the sidecar replies, so
// it is called before the upload it is meant for. The manager carries the state uploads share: the
// child process, the cancel entries by request id and the shards held in pieces. Tests that cancel
// or overlap uploads run them on other threads and wait for the id's entry before acting on it.
json Shard(const std::string& gateway, const std::string& request_id = "") {
  json p = {{"intent_id", "intent-1"},
            {"segment_id", 0},
            {"shard_index", 2},
            {"shard_hash", "ab"},
            {"shard_size", 3},
            {"data_base64", "AAEC"},
            {"auth", {{"signature", "0x1"}, {"nonce", "7"}, {"expiry", 9}}},
            {"gateway", gateway}};
  if (!request_id.empty()) p["request_id"] = request_id;
  return p;
}

TEST_F(SidecarTest, TheShardAndGatewayAreCheckedBeforeAnySidecarStarts) {
  UploadSidecarManager manager(Options());
  json too_large = Shard("http://gw.example");
  // One character over the limit, the shortest text that must be refused for its size.
  too_large["data_base64"] = std::string(kMaxShardBase64 + 1, 'A');
  json not_text = Shard("http://gw.example");
  not_text["data_base64"] = 5;
  json no_gateway = Shard("");
  // Shard("") has written an empty gateway; erasing the key makes this the case of a missing one.
  no_gateway.erase("gateway");
  struct Case {
    const char* name;
    json payload;
    nlohmann::ordered_json answer;  // its members in their order
  } cases[] = {
      {"no shard",
       json{{"gateway", "http://gw.example"}},
       {{"ok", false}, {"error", "empty shard"}, {"code", "invalid_request"}}},
      {"a shard that is no text",
       not_text,
       {{"ok", false}, {"error", "empty shard"}, {"code", "invalid_request"}}},
      {"too large",
       too_large,
       {{"ok", false}, {"error", "shard too large"}, {"code", "invalid_request"}}},
      {"no gateway",
       no_gateway,
       {{"ok", false}, {"error", "invalid gateway"}, {"code", "sidecar_unavailable"}}},
      {"a capital scheme",
       Shard("HTTPS://gw.example"),
       {{"ok", false}, {"error", "invalid gateway"}, {"code", "sidecar_unavailable"}}},
      {"another scheme",
       Shard("ftp://gw.example"),
       {{"ok", false}, {"error", "invalid gateway"}, {"code", "sidecar_unavailable"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UploadViaSidecar(manager, c.payload), c.answer);
  }
  // One manager took all the refusals above, and none of them led to a process start.
  EXPECT_EQ(StartedCount(), 0);

  SidecarOptions o = Options();
  // With no binary to start, a payload that passes the checks fails at the next step. The code is
  // the same as for a bad gateway, so only the error text tells the two apart.
  o.shipped = {};
  UploadSidecarManager without(o);
  EXPECT_EQ(
      UploadViaSidecar(without, Shard("http://gw.example")),
      nlohmann::ordered_json(
          {{"ok", false}, {"error", "no upload sidecar binary"}, {"code", "sidecar_unavailable"}}));
}

TEST_F(SidecarTest, TheSidecarsAnswersBecomeTheUploadsAnswer) {
  UploadSidecarManager manager(Options());
  // Blanks and trailing slashes are the same gateway.
  const json payload = Shard(" \thttp://gw.example//\n", "r-1");
  json ok = UploadViaSidecar(manager, payload);
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["path"], "p2p-direct");
  EXPECT_EQ(ok["receipt"]["intent_id"], "intent-1");
  // The receipt names the gateway without its blanks and slashes, while the echoed request checked
  // next still has them: the trimming must not touch the forwarded payload.
  EXPECT_EQ(ok["receipt"]["gateway"], "http://gw.example");
  // The payload went as it was, the keys the sidecar ignores included.
  EXPECT_EQ(ok["receipt"]["request"], payload);
  // Just ok, path and receipt: a success carries no status, error or code.
  EXPECT_EQ(ok.size(), 3u);
  EXPECT_FALSE(manager.Cancels().Has("r-1"));
  // Kept for the end of the test, where the same pid shows that one child served every upload,
  // under both spellings of the gateway.
  const pid_t pid = manager.ChildPid().value();

  // Whatever the shard's text, the sidecar reads the same members: a shard's base64 is sent
  // from the payload itself between the other members, any other text as JSON writes it.
  for (const std::string& text : {std::string(4 << 20, 'Q') + "+/==", std::string("A\"B\\C"),
                                  std::string("caf\xc3\xa9\n\x01"), std::string("\x7f")}) {
    SCOPED_TRACE(text.substr(0, 16));
    json with = Shard("http://gw.example");
    with["data_base64"] = text;
    json sent = UploadViaSidecar(manager, with);
    ASSERT_EQ(sent["ok"], true) << sent.dump().substr(0, 300);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both payloads, megabytes long, on
    // a failure; the message is cut to 300 characters.
    EXPECT_TRUE(sent["receipt"]["request"] == with) << sent["receipt"]["request"].dump().substr(0, 300);
  }

  // A shard handed over in pieces goes as the payload's "data_base64", and only once.
  {
    // 2097152 characters, a multiple of four, so the piece ends on a whole base64 group and
    // another may follow it at exactly that offset.
    const std::string piece(2 << 20, 'W');
    ASSERT_TRUE(manager.Held().AddText("r-held", 0, piece).has_value());
    ASSERT_TRUE(manager.Held().AddText("r-held", piece.size(), "AAEC").has_value());
    json named = Shard("http://gw.example", "r-held");
    named.erase("data_base64");
    // The flag stands in for the text and must not reach the sidecar: the expected request below
    // has data_base64 and no data_held.
    named["data_held"] = true;
    json sent = UploadViaSidecar(manager, named);
    ASSERT_EQ(sent["ok"], true) << sent.dump().substr(0, 300);
    json want = Shard("http://gw.example", "r-held");
    want["data_base64"] = piece + "AAEC";
    EXPECT_TRUE(sent["receipt"]["request"] == want) << sent["receipt"]["request"].dump().substr(0, 300);
    // The first upload took the shard out of the table, so the same payload now finds nothing
    // under its id.
    EXPECT_EQ(UploadViaSidecar(manager, named),
              nlohmann::ordered_json(
                  {{"ok", false}, {"error", "empty shard"}, {"code", "invalid_request"}}));
    EXPECT_EQ(manager.Held().Count(), 0u);
  }

  // Success needs both a good status and a receipt that is an object: 200 with a text receipt and
  // 502 with an object both end as upload_failed. A missing path only becomes "". A body that is
  // no JSON becomes the error text, cut to 200 characters: 150 x and 100 y leave 150 x and 50 y.
  struct Case {
    const char* name;
    json script;
    nlohmann::ordered_json answer;  // its members in their order
  } cases[] = {
      {"a refusal with its code",
       {{"status", 409}, {"body", R"({"error":"x differs","code":"shard_mismatch"})"}},
       {{"ok", false}, {"error", "x differs"}, {"code", "shard_mismatch"}, {"status", 409}}},
      {"a receipt that is text",
       {{"status", 200}, {"body", R"({"path":"gateway","receipt":"r"})"}},
       {{"ok", false}, {"error", "upload failed"}, {"code", "upload_failed"}, {"status", 200}}},
      {"a success without a path",
       {{"status", 200}, {"body", R"({"receipt":{"a":1}})"}},
       {{"ok", true}, {"path", ""}, {"receipt", {{"a", 1}}}}},
      {"a receipt in the sidecar's own order",
       {{"status", 200}, {"body", R"({"receipt":{"z":1,"a":{"y":2,"b":3}},"path":"p2p-relay"})"}},
       {{"ok", true}, {"path", "p2p-relay"}, {"receipt", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}}},
      {"a receipt with a failing status",
       {{"status", 502}, {"body", R"({"receipt":{"a":1}})"}},
       {{"ok", false}, {"error", "upload failed"}, {"code", "upload_failed"}, {"status", 502}}},
      {"a body that is no JSON",
       {{"status", 404}, {"body", "404 page not found\n"}},
       {{"ok", false},
        {"error", "404 page not found\n"},
        {"code", "upload_failed"},
        {"status", 404}}},
      {"a long body that is no JSON",
       {{"status", 500}, {"body", std::string(150, 'x') + std::string(100, 'y')}},
       {{"ok", false},
        {"error", std::string(150, 'x') + std::string(50, 'y')},
        {"code", "upload_failed"},
        {"status", 500}}},
      {"an empty body",
       {{"status", 503}, {"body", ""}},
       {{"ok", false}, {"error", ""}, {"code", "upload_failed"}, {"status", 503}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.script);
    // Compared as ordered_json, where member order counts, so a receipt whose keys were sorted on
    // the way (a before z) would fail here.
    EXPECT_EQ(UploadViaSidecar(manager, Shard("http://gw.example")), c.answer);
  }
  // Refusals and unreadable bodies are answers too: none of them makes the manager replace its
  // child.
  EXPECT_EQ(manager.ChildPid(), pid);
  EXPECT_EQ(StartedCount(), 1);
}

// The token travels to the sidecar's loopback listener itself, whatever proxy the client's
// environment names (each test runs in a process of its own, so the variables stay here).
TEST_F(SidecarTest, TheTokenNeverGoesThroughAProxy) {
  // Atomic because the proxy's handler counts on the server's side while the test thread reads.
  std::atomic<int> proxied{0};
  http::Server proxy([&](http::ResponseWriter& w, http::ServerRequest&) {
    ++proxied;
    w.WriteHeader(502);
  });
  ASSERT_TRUE(proxy.Listen("127.0.0.1:0").has_value());
  // Serve blocks, so it gets its own thread; Listen comes first, as port 0 has a real number for
  // the URL only once bound.
  std::thread serve([&] { (void)proxy.Serve(); });
  const std::string url = "http://" + proxy.Address();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, url.c_str(), 1);
  }
  // An exemption for loopback inherited from the environment would keep requests off the proxy,
  // and the count of 0 would then prove nothing.
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);

  // Created after the variables are set, so that the manager and the child it starts both run
  // under them.
  UploadSidecarManager manager(Options());
  json got = UploadViaSidecar(manager, Shard("http://gw.example"));
  EXPECT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(proxied.load(), 0);
  (void)proxy.Shutdown(std::chrono::steady_clock::now() + 2s);
  // A std::thread destroyed while joinable ends the process, so the checks since its start are
  // EXPECTs, which do not leave the test early.
  serve.join();
}

TEST_F(SidecarTest, AnUploadThatOutlastsItsTimeOutEndsAsTimedOut) {
  UploadSidecarManager manager(Options());
  // Six times the 500 ms allowed below, so the reply cannot arrive before the limit.
  Script({{"delay_ms", 3000}});
  json got = UploadViaSidecar(manager, Shard("http://gw.example"), std::chrono::milliseconds(500));
  EXPECT_EQ(got, json({{"ok", false}, {"error", "sidecar upload timed out"}, {"code", "timeout"}}));
}

TEST_F(SidecarTest, AnUploadIsCancelledByItsRequestId) {
  UploadSidecarManager manager(Options());
  // Starting the sidecar beforehand keeps its start-up out of the timing of the upload that
  // follows.
  ASSERT_TRUE(manager.Ensure("http://gw.example").has_value());
  // Longer than the 10 s wait below, so an upload that ends within that wait did not end by the
  // sidecar's delayed reply.
  Script({{"delay_ms", 20000}});
  auto running = std::async(std::launch::async, [&] {
    return UploadViaSidecar(manager, Shard("http://gw.example", "r-9"));
  });
  // Cancel finds only ids already entered, and the upload enters its own from another thread, so
  // cancelling without this wait would be a race.
  ASSERT_TRUE(Eventually([&] { return manager.Cancels().Has("r-9"); }));
  // An id nobody holds gives false and leaves r-9 running.
  EXPECT_FALSE(manager.Cancels().Cancel("r-8"));
  EXPECT_TRUE(manager.Cancels().Cancel("r-9"));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(json(running.get()), json({{"ok", false}, {"error", "aborted"}, {"code", "aborted"}}));
  EXPECT_FALSE(manager.Cancels().Has("r-9"));
  EXPECT_FALSE(manager.Cancels().Cancel("r-9"));
}

TEST_F(SidecarTest, ALaterUploadUnderTheSameIdAbortsTheEarlierOneAndKeepsItsOwnClaim) {
  UploadSidecarManager manager(Options());
  ASSERT_TRUE(manager.Ensure("http://gw.example").has_value());
  // Long enough for the second upload to claim the id while the first still waits for its reply.
  Script({{"delay_ms", 1500}});
  auto first = std::async(std::launch::async, [&] {
    return UploadViaSidecar(manager, Shard("http://gw.example", "dup"));
  });
  ASSERT_TRUE(Eventually([&] { return manager.Cancels().Has("dup"); }));
  // Claiming an id already in use aborts its holder, so the first upload ends without any call to
  // Cancel.
  auto second = std::async(std::launch::async, [&] {
    return UploadViaSidecar(manager, Shard("http://gw.example", "dup"));
  });
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(json(first.get()), json({{"ok", false}, {"error", "aborted"}, {"code", "aborted"}}));
  // The earlier upload took out only its own entry: the later one can still be cancelled
  // until its answer begins, and otherwise ends with that answer.
  EXPECT_TRUE(manager.Cancels().Has("dup"));
  // Nobody cancels the second upload, so it runs through the delay to a normal success and then
  // removes its own entry.
  const json answer = second.get();
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_FALSE(manager.Cancels().Has("dup"));
}

}  // namespace
}  // namespace zelk::desktop::uploads::testing
