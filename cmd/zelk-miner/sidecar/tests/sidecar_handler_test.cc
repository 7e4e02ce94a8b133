// The sidecar's HTTP contract: routes, the token, the request, plan and receipt refusals with
// their codes, the plan cache, the answer, and the idle exit on an injected clock.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <future>
#include <thread>

#include "cmd/zelk-miner/sidecar/idle_watch.h"
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"
#include "legacysign/receipt.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/sanitizers.h"
#include "platform/eth/address.h"
#include "platform/http/response_recorder.h"
#include "uploadclient/errors.h"

namespace zelk::miner::sidecar {
namespace {

using nlohmann::ordered_json;
using uploadclient::Plan;
using uploadclient::PlanShard;

const std::string kToken = "s3cret-T0ken";
const std::string kIntent = std::string(64, 'e');

// Equal seeds give equal keys, so a test picks a right or a wrong signer by number. The seed must
// not be 0, which is no valid key.
eth::PrivateKey HandlerKey(uint8_t seed) {
  core::Bytes secret(32, 0);
  secret[31] = seed;
  return eth::PrivateKey::FromBytes(secret).value();
}

// Mixing in the higher bits makes neighbouring blocks of 256 bytes differ: byte 0 is 0, while byte
// 256 is 1.
core::Bytes Data(size_t size = 6000) {
  core::Bytes b(size);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i ^ (i >> 8));
  return b;
}

// Answers plans and uploads as scripted; the upload's answer is a receipt the miner signs.
class FakeUploader final : public uploadclient::Uploader {
 public:
  eth::PrivateKey miner = HandlerKey(3);
  // The same key as the miner's by default. The plan names the miner's address and this key signs
  // the receipt, so changing it alone gives a well-signed receipt from the wrong party.
  eth::PrivateKey signer = HandlerKey(3);
  Plan plan;
  // Each stays in force until the test resets it.
  std::optional<core::Error> fetch_error, upload_error;
  // Runs before the receipt is signed, so an edited field still comes with a valid signature.
  std::function<void(legacysign::MinerReceipt&)> edit_receipt = [](auto&) {};
  int fetches = 0;
  // The shards as the handler passed them, with the root and size it filled in.
  std::vector<PlanShard> uploaded;
  // When set, the upload runs until its token ends (a push to a slow miner) and this gets the
  // token's error.
  std::function<void(const core::Error&)> hold_until_ended;
  // Set on the serving thread and polled by the test's thread, hence atomic.
  std::atomic<bool> holding{false};
  // Called as the push starts.
  std::function<void()> on_push = [] {};

  core::Result<Plan> FetchPlan(const http::CancelToken&, std::string_view) override {
    // Counted before the error is looked at, so failed fetches count too.
    ++fetches;
    if (fetch_error) return core::Fail(*fetch_error);
    return plan;
  }
  core::Result<uploadclient::UploadResult> UploadShardWithEnvelope(
      const http::CancelToken& ctx, const Plan& p, const PlanShard& s, core::ByteView,
      const uploadauth::Envelope&) override {
    // Recorded first, so a push that then fails or is held is listed as well.
    uploaded.push_back(s);
    on_push();
    if (hold_until_ended) {
      // Raised before the wait, to tell the test that the push has begun. The loop ends once the
      // token does, through the client's leaving or the upload's deadline, and the token's error
      // is read only after that.
      holding = true;
      while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hold_until_ended(*ctx.Err());
      return core::Fail(*ctx.Err());
    }
    if (upload_error) return core::Fail(*upload_error);
    // Filled from the arguments and not from the fixture. The plan there has no size, so the
    // receipt's 6000 is the one the handler took from the bytes.
    legacysign::MinerReceipt r;
    r.user = p.User;
    r.intent_id = p.IntentID;
    r.file_root = p.FileRoot;
    r.segment_id = s.SegmentID;
    r.shard_index = s.ShardIndex;
    r.shard_hash = s.ShardHash;
    r.shard_size = s.ShardSize;
    // The angle brackets are characters that Go's JSON writer escapes, which the answer's test
    // looks for.
    r.miner_endpoint = "http://miner/<x>";
    edit_receipt(r);
    legacysign::SignReceipt(r, signer);
    const std::string text = core::GoJsonOrdered(legacysign::ToJson(r));
    return uploadclient::UploadResult{"p2p-direct", core::Bytes(text.begin(), text.end())};
  }
};

// The handler keeps a reference to the uploader, and its clock and log capture this, so a fixture
// must stay where it was built. The clock is a plain value that requests read: move it only while
// none is under way.
struct HandlerFixture {
  FakeUploader uploader;
  WallClock::time_point now = WallClock::now();
  std::vector<std::string> logs;
  SidecarHandler handler{uploader, kToken, [this] { return now; },
                         [this](std::string_view l) { logs.emplace_back(l); }};
  core::Bytes data;

  explicit HandlerFixture(size_t size = 6000) : data(Data(size)) {
    uploader.plan.IntentID = kIntent;
    uploader.plan.User = "0x" + std::string(40, '2');
    uploader.plan.FileRoot = "fr";
    PlanShard s;
    s.SegmentID = 2;
    s.ShardIndex = 5;
    // The plan has the bare hash and Body() the one with "0x", so each accepted upload also
    // depends on the two being normalised.
    s.ShardHash = p2pnet::ShardCommitment(data);
    s.MinerEVM = eth::ChecksumHex(eth::AddressOf(uploader.miner));
    s.AuthReady = true;
    uploader.plan.Shards = {s};
  }
  // A request that is accepted as it stands; tests spoil one field of it.
  ordered_json Body() const {
    ordered_json b;
    b["intent_id"] = kIntent;
    b["segment_id"] = 2;
    b["segment_root"] = "sroot";
    b["shard_index"] = 5;
    b["shard_hash"] = "0x" + p2pnet::ShardCommitment(data);
    // Zero means that no size is stated, so the handler takes the length of the data.
    b["shard_size"] = 0;
    b["data_base64"] = core::Base64Encode(data);
    // The expiry follows the fixture's clock, so a body made after the clock has moved is again
    // valid for 300 seconds.
    const int64_t unix_now =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    b["auth"] = {{"signature", "0x" + std::string(130, 'a')}, {"nonce", "12"},
                 {"expiry", unix_now + 300}};
    return b;
  }
  // Calls the handler directly, without a socket or server. An empty auth sends no Authorization
  // header at all.
  http::ResponseRecorder Send(const std::string& method, const std::string& target,
                              std::string body = "", std::string auth = "Bearer " + kToken) {
    http::Header h;
    if (!auth.empty()) h.Set("Authorization", auth);
    auto req = http::ServerRequest::ForTest(method, target, std::move(body), h);
    http::ResponseRecorder w;
    handler.ServeHTTP(w, req);
    return w;
  }
  http::ResponseRecorder Upload(const ordered_json& body) {
    return Send("POST", "/v1/upload", body.dump());
  }
};

// Uses the same encoder and key order as the handler, so tests can compare whole bodies to the
// byte.
std::string ErrorBody(const std::string& code, const std::string& text) {
  ordered_json j;
  j["code"] = code;
  j["error"] = text;
  return core::GoJsonOrdered(j) + "\n";
}

TEST(SidecarHandlerTest, HealthNeedsNoTokenAndIsNotActivity) {
  HandlerFixture f;
  const auto before = f.handler.LastActive();
  // Moves the clock so that a stamp by the health check would show as a changed time.
  f.now += std::chrono::minutes(3);
  auto w = f.Send("GET", "/health", "", "");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true}\n");
  EXPECT_EQ(w.ReplyHeader().Get("Content-Type"), "application/json");
  EXPECT_EQ(f.handler.LastActive(), before);
}

TEST(SidecarHandlerTest, EverythingElseIsNotFound) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "/health/"}, {"PUT", "/health"}, {"HEAD", "/health"}, {"GET", "/v1/upload"},
      {"POST", "/v1/upload/"}, {"GET", "/"}, {"POST", "/v1/upload/x"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    // The default token goes along, so these are refused for their method or path and not for want
    // of authorisation.
    HandlerFixture f;
    auto w = f.Send(method, target);
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(w.Body(), "404 page not found\n");
  }
}

TEST(SidecarHandlerTest, TheTokenMustMatchExactly) {
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"lower-case scheme", "bearer " + kToken},
      {"no header", ""},
      {"scheme only", "Bearer"},
      {"blank token", "Bearer    "},
      {"shorter token", "Bearer " + kToken.substr(1)},
      {"longer token", "Bearer " + kToken + "x"},
      {"same length, other text", "Bearer " + std::string(kToken.size(), 'x')},
      {"other scheme", "Basic " + kToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerFixture f;
    // Sets the request's time apart from the construction time, which LastActive() would otherwise
    // return as well.
    f.now += std::chrono::minutes(1);
    auto w = f.Send("POST", "/v1/upload", f.Body().dump(), c.header);
    EXPECT_EQ(w.Status(), 401);
    EXPECT_EQ(w.Body(), ErrorBody("unauthorized", "unauthorized"));
    // Refused uploads count as activity too.
    EXPECT_EQ(f.handler.LastActive(), f.now);
    // The refusal comes before the plan is looked up.
    EXPECT_EQ(f.uploader.fetches, 0);
  }
  HandlerFixture f;
  // Blanks around the header and between the scheme and the token are trimmed, so only the token's
  // own text has to match.
  EXPECT_EQ(f.Send("POST", "/v1/upload", f.Body().dump(), "  Bearer  " + kToken + "  ").Status(),
            200);
  FakeUploader u;
  SidecarHandler no_token(u, "");
  auto req = http::ServerRequest::ForTest("POST", "/v1/upload", "", {});
  EXPECT_FALSE(no_token.Authorized(req));
}

TEST(SidecarHandlerTest, AnUploadAnswersThePathAndTheReceipt) {
  HandlerFixture f;
  auto w = f.Upload(f.Body());
  ASSERT_EQ(w.Status(), 200) << w.Body();
  ASSERT_EQ(f.uploader.uploaded.size(), 1u);
  const PlanShard& sent = f.uploader.uploaded[0];
  EXPECT_EQ(sent.SegmentRoot, "sroot");  // the request's, as the plan had none
  // Neither the plan nor the request gave a size, so this is the length of the 6000 bytes.
  EXPECT_EQ(sent.ShardSize, static_cast<int64_t>(f.data.size()));
  auto doc = nlohmann::ordered_json::parse(w.Body());
  // The ordered parser keeps the keys as written, which lets the test see that the path comes
  // first.
  EXPECT_EQ(doc.begin().key(), "path");
  EXPECT_EQ(doc["path"], "p2p-direct");
  EXPECT_EQ(doc["receipt"]["segment_id"], 2);
  // Parsing has undone the escapes here, so the check after this one searches the raw body.
  EXPECT_EQ(doc["receipt"]["miner_endpoint"], "http://miner/<x>");
  EXPECT_NE(w.Body().find("\\u003cx\\u003e"), std::string::npos);  // Go's HTML-safe escaping
  EXPECT_EQ(w.Body().back(), '\n');
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_EQ(f.logs[0], "upload-sidecar: shard 2/5 intent=" + kIntent + " path=p2p-direct");
}

// The heap's blocks in use, in bytes.
size_t HeapInUse() {
  // Large blocks may be mapped on their own and are then counted in hblkhd and not in uordblks, so
  // both are added. The sum covers the whole process; only a difference between two calls says
  // something about a request.
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// While a shard goes to its miner the request holds it once, as its bytes: neither the body
// nor the shard's text stays beside them.
TEST(SidecarHandlerTest, AShardUnderWayIsHeldAsItsBytesAlone) {
  if (core::kAnySanitizer) GTEST_SKIP() << "the sanitizer's allocator counts its own way";
  constexpr size_t kShard = size_t{8} << 20;
  HandlerFixture f(kShard);
  size_t at_push = 0;
  // Sampled as the push starts, when the handler has decoded the shard and dropped what it no
  // longer needs.
  f.uploader.on_push = [&] { at_push = HeapInUse(); };
  http::Header h;
  h.Set("Authorization", "Bearer " + kToken);
  auto req = http::ServerRequest::ForTest("POST", "/v1/upload", f.Body().dump(), h);
  http::ResponseRecorder w;
  // Taken after the request is built, so that building it is not counted as growth.
  const size_t before = HeapInUse();
  f.handler.ServeHTTP(w, req);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // The sizes are unsigned, so the subtraction below would wrap round to a huge number if the
  // second were the smaller. The limit it is held to is 8 MiB and a quarter, or 10 MiB.
  ASSERT_GT(at_push, before);
  // The shard (8 MiB) and little else; a body and a text beside it would be 21 MiB more.
  EXPECT_LT(at_push - before, kShard + kShard / 4) << "in use at the push: " << at_push - before;
}

// Told once after uploads ended, never while one is under way.
TEST(SidecarHandlerTest, QuietAfterUploadsIsToldOnceWhenNoneIsUnderWay) {
  HandlerFixture f;
  EXPECT_FALSE(f.handler.TakeQuietAfterUploads());  // nothing ran yet
  ASSERT_EQ(f.Upload(f.Body()).Status(), 200);
  EXPECT_TRUE(f.handler.TakeQuietAfterUploads());
  EXPECT_FALSE(f.handler.TakeQuietAfterUploads());  // once
  // An upload refused after its body was read held the body too; one refused before does not.
  ASSERT_EQ(f.Send("POST", "/v1/upload", f.Body().dump(), "").Status(), 401);
  // The token is checked before the upload is counted, so this refusal leaves no mark.
  EXPECT_FALSE(f.handler.TakeQuietAfterUploads());
  ordered_json no_intent = f.Body();
  no_intent["intent_id"] = " ";
  ASSERT_EQ(f.Upload(no_intent).Status(), 400);
  // The blank intent is found only after the body was read, so the upload was counted and its end
  // left the mark.
  EXPECT_TRUE(f.handler.TakeQuietAfterUploads());
  // A health check is no upload.
  ASSERT_EQ(f.Send("GET", "/health", "", "").Status(), 200);
  EXPECT_FALSE(f.handler.TakeQuietAfterUploads());

  // One upload under way: not quiet, whatever ended before it.
  ASSERT_EQ(f.Upload(f.Body()).Status(), 200);  // ended before the held one starts
  // The two threads signal each other through these: pushing says that the upload has reached the
  // miner, and release lets it finish.
  std::atomic<bool> release{false}, pushing{false};
  f.uploader.on_push = [&] {
    pushing = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Written by the other thread and read only after the join, so it needs no atomic.
  int status = 0;
  std::thread held([&] { status = f.Upload(f.Body()).Status(); });
  while (!pushing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The earlier upload has left its mark, but the count is 1, so the answer is false and the mark
  // stays.
  EXPECT_FALSE(f.handler.TakeQuietAfterUploads());
  release = true;
  held.join();
  EXPECT_EQ(status, 200);
  // One answer covers both uploads that have ended since the last true.
  EXPECT_TRUE(f.handler.TakeQuietAfterUploads());
}

TEST(SidecarHandlerTest, RefusalsWithTheirCodes) {
  const int64_t kWrongLength = 7;  // the data is 6000 bytes
  struct Case {
    const char* name;
    // Changes the request, the scripted uploader or both before the request is sent.
    std::function<void(ordered_json&, FakeUploader&)> edit;
    int status;
    std::string code, error;
  } cases[] = {
      {"not JSON", [](auto& b, auto&) { b = "x"; }, 400, "invalid_request",
       "invalid request: invalid JSON"},
      {"not an object", [](auto& b, auto&) { b = "\"x\""; }, 400, "invalid_request",
       "invalid request: json: cannot unmarshal string into Go value of type main.sidecarUploadRequest"},
      {"fractional nonce", [](auto& b, auto&) { b["auth"]["nonce"] = 1.5; }, 400, "invalid_request",
       "invalid request: nonce is not a uint64: strconv.ParseUint: parsing \"1.5\": invalid syntax"},
      {"no intent", [](auto& b, auto&) { b["intent_id"] = " "; }, 400, "invalid_request",
       "intent_id and shard_hash are required"},
      {"no hash", [](auto& b, auto&) { b.erase("shard_hash"); }, 400, "invalid_request",
       "intent_id and shard_hash are required"},
      {"expired auth", [](auto& b, auto&) { b["auth"]["expiry"] = 5; }, 401, "upload_auth",
       "upload auth: upload authorization has expired"},
      {"bad signature", [](auto& b, auto&) { b["auth"]["signature"] = "0x12"; }, 401, "upload_auth",
       "upload auth: upload authorization header is malformed"},
      {"bad base64", [](auto& b, auto&) { b["data_base64"] = "!!"; }, 400, "invalid_data",
       "invalid data_base64"},
      {"empty shard", [](auto& b, auto&) { b["data_base64"] = ""; }, 400, "invalid_data",
       "empty shard"},
      {"size", [&](auto& b, auto&) { b["shard_size"] = kWrongLength; }, 400, "invalid_data",
       "shard_size does not match the bytes"},
      {"plan fetch", [](auto&, auto& u) { u.fetch_error = core::Error::New("HTTP 500: x"); }, 502,
       "plan_unavailable", "upload plan: HTTP 500: x"},
      {"plan without owner", [](auto&, auto& u) { u.plan.User = " "; }, 502, "plan_unavailable",
       "upload plan is missing the intent owner"},
      {"plan without intent", [](auto&, auto& u) { u.plan.IntentID.clear(); }, 502,
       "plan_unavailable", "upload plan is missing the intent owner"},
      {"unlisted segment", [](auto& b, auto&) { b["segment_id"] = 3; }, 404, "shard_not_found",
       "shard is not in the intent assignment"},
      {"unlisted shard", [](auto& b, auto&) { b["shard_index"] = 0; }, 404, "shard_not_found",
       "shard is not in the intent assignment"},
      {"other hash", [](auto& b, auto&) { b["shard_hash"] = std::string(64, '0'); }, 409,
       "shard_mismatch", "plan shard hash does not match the request"},
      {"not auth ready", [](auto&, auto& u) { u.plan.Shards[0].AuthReady = false; }, 409,
       "shard_mismatch", "plan shard hash does not match the request"},
      {"segment root case", [](auto& b, auto& u) {
         // Differs from the request's "sroot" in case alone: roots are compared as exact text.
         u.plan.Shards[0].SegmentRoot = "SROOT";
         (void)b;
       }, 409, "shard_mismatch", "plan segment root does not match the request"},
      {"plan size", [](auto& b, auto& u) {
         // The request's 6000 is right for the data and passes the first size check, so the
         // refusal comes from the comparison with the plan.
         u.plan.Shards[0].ShardSize = 5999;
         b["shard_size"] = 6000;
       }, 409, "shard_mismatch", "plan shard size does not match the request"},
      {"no route", [](auto&, auto& u) {
         // Wraps the sentinel error, so the handler knows the cause by its kind while the answer
         // carries this text.
         u.upload_error = core::Error::WrapText("no p2p route to the assigned miner (shard 2/5)",
                                                uploadclient::ErrNoP2PRoute());
       }, 503, "no_p2p_route", "no p2p route to the assigned miner (shard 2/5)"},
      {"upload failed", [](auto&, auto& u) { u.upload_error = core::Error::New("boom"); }, 502,
       "upload_failed", "boom"},
      {"receipt of another shard", [](auto&, auto& u) {
         // The edit is signed along with the rest, so the coordinates are the only fault in the
         // receipt.
         u.edit_receipt = [](legacysign::MinerReceipt& r) { r.shard_index = 1; };
       }, 502, "receipt_mismatch", "receipt coordinates do not match the assignment"},
      {"receipt signed by another key", [](auto&, auto& u) { u.signer = HandlerKey(4); }, 502,
       "receipt_mismatch", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerFixture f;
    ordered_json body = f.Body();
    c.edit(body, f.uploader);
    // A body replaced by a string is sent as that raw text: "x" goes out as a bare x, which is no
    // JSON, while the case with inner quotes goes out as a JSON string. Anything else is
    // serialised as usual.
    auto w = f.Send("POST", "/v1/upload", body.is_string() ? body.get<std::string>() : body.dump());
    EXPECT_EQ(w.Status(), c.status) << w.Body();
    EXPECT_EQ(w.ReplyHeader().Get("Content-Type"), "application/json");
    auto doc = nlohmann::ordered_json::parse(w.Body());
    EXPECT_EQ(doc["code"], c.code);
    EXPECT_EQ(doc.begin().key(), "code");
    // The case without a text has a message with both addresses in it, and
    // AReceiptSignedByAnotherKeyIsRefused compares that one in full.
    if (!c.error.empty()) {
      EXPECT_EQ(w.Body(), ErrorBody(c.code, c.error));
    }
  }
}

// The real upload client behind the handler, with a gateway that only serves the plan and a
// miner that lists no address: the sidecar never falls back to the gateway.
class PlanOnlyGateway final : public http::Client {
 public:
  std::string plan;
  std::vector<http::Request> requests;
  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken&) override {
    // Kept whatever the answer, so the test can look through the methods of all requests made.
    requests.push_back(r);
    if (r.method == "GET" && r.url.starts_with("http://gw/upload/plan?intent=")) {
      return http::Response{200, {}, plan};
    }
    return http::Response{500, {}, "unexpected"};
  }
};

TEST(SidecarHandlerTest, TheRealClientAnswersNoRouteOrItsOwnRefusal) {
  // Lends its clock, request body and plan values; its own handler and uploader take no part.
  HandlerFixture f;
  // The client is given a pointer to it, so it is declared first and outlives the client.
  PlanOnlyGateway gw;
  uploadclient::Config cfg;
  cfg.Gateway = "http://gw";
  cfg.TransportOnly = true;
  cfg.NoGatewayFallback = true;
  cfg.NoHost = true;
  cfg.HTTPClient = &gw;
  cfg.Now = [&f] { return f.now; };
  auto client = uploadclient::Client::New(std::move(cfg)).value();
  SidecarHandler handler(*client, kToken, [&f] { return f.now; });
  auto send = [&](const ordered_json& body) {
    http::Header h;
    h.Set("Authorization", "Bearer " + kToken);
    auto req = http::ServerRequest::ForTest("POST", "/v1/upload", body.dump(), h);
    http::ResponseRecorder w;
    handler.ServeHTTP(w, req);
    return w;
  };
  // The extra braces around the shard make "shards" an array holding one object.
  ordered_json plan = {{"intent_id", kIntent}, {"user", f.uploader.plan.User},
                       {"shards", {{{"segment_id", 2}, {"shard_index", 5},
                                    {"shard_hash", f.uploader.plan.Shards[0].ShardHash},
                                    {"miner_evm", f.uploader.plan.Shards[0].MinerEVM},
                                    {"auth_ready", true}}}}};
  gw.plan = plan.dump();
  auto w = send(f.Body());
  EXPECT_EQ(w.Status(), 503);
  EXPECT_EQ(w.Body(), ErrorBody("no_p2p_route", "no p2p route to the assigned miner (shard 2/5)"));

  // A plan size with none in the request, and data of another length.
  plan["intent_id"] = std::string(64, 'f');
  // The request states no size, so the handler has nothing to hold against 6001 and the client
  // finds the mismatch with the 6000 bytes.
  plan["shards"][0]["shard_size"] = 6001;
  gw.plan = plan.dump();
  ordered_json body = f.Body();
  // The clock stands still, so the first plan is still cached under the old id. Only a new id
  // makes the handler fetch the changed plan.
  body["intent_id"] = std::string(64, 'f');
  w = send(body);
  EXPECT_EQ(w.Status(), 502);
  EXPECT_EQ(w.Body(), ErrorBody("upload_failed", "upload client: shard 2/5 is 6000 bytes, plan says 6001"));
  for (const auto& r : gw.requests) EXPECT_EQ(r.method, "GET");  // never the gateway's /upload
}

TEST(SidecarHandlerTest, AReceiptSignedByAnotherKeyIsRefused) {
  HandlerFixture f;
  // The push itself succeeds; it is the check of the receipt afterwards that turns the answer into
  // a 502.
  f.uploader.signer = HandlerKey(4);
  auto w = f.Upload(f.Body());
  EXPECT_EQ(w.Status(), 502);
  const std::string miner = f.uploader.plan.Shards[0].MinerEVM;
  EXPECT_EQ(w.Body(), ErrorBody("receipt_mismatch",
                                "receipt is not signed by the assigned miner " + miner +
                                    ": signer " + eth::ChecksumHex(eth::AddressOf(HandlerKey(4)))));
  // The log line is written for accepted uploads only.
  EXPECT_TRUE(f.logs.empty());
}

TEST(SidecarHandlerTest, PlansAreFetchedOncePerThirtySecondsAndFailuresAreNotKept) {
  HandlerFixture f;
  EXPECT_EQ(f.Upload(f.Body()).Status(), 200);
  // A plan is used up to 29 seconds after its fetch; at 30 it is fetched again. Each request has a
  // new body, so the authorisation stays valid as the clock moves.
  f.now += std::chrono::seconds(29);
  EXPECT_EQ(f.Upload(f.Body()).Status(), 200);
  EXPECT_EQ(f.uploader.fetches, 1);
  f.now += std::chrono::seconds(1);
  EXPECT_EQ(f.Upload(f.Body()).Status(), 200);
  EXPECT_EQ(f.uploader.fetches, 2);

  HandlerFixture g;
  g.uploader.fetch_error = core::Error::New("down");
  EXPECT_EQ(g.Upload(g.Body()).Status(), 502);
  g.uploader.fetch_error.reset();
  EXPECT_EQ(g.Upload(g.Body()).Status(), 200);
  // The failure and the success after it, with the clock unmoved: a cached failure would have left
  // this at 1.
  EXPECT_EQ(g.uploader.fetches, 2);
}

TEST(SidecarHandlerTest, TheCacheHoldsAtMostSixtyFourPlans) {
  WallClock::time_point now = WallClock::now();
  // Used directly and not through the handler, as only the number of plans matters here.
  PlanCache cache([&] { return now; });
  int fetches = 0;
  auto fetch = [&](const std::string& id) -> core::Result<Plan> {
    ++fetches;
    Plan p;
    p.IntentID = id;
    return p;
  };
  // Fills the cache exactly to its limit, all at the same time.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(cache.Get("old" + std::to_string(i), fetch));
  now += std::chrono::seconds(61);
  ASSERT_TRUE(cache.Get("old0", fetch));  // stale: fetched again, and the rest pruned
  EXPECT_EQ(cache.Size(), 1u);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(cache.Get("new" + std::to_string(i), fetch));
  // Together with old0 this is 71 plans of the same age, so the limit and not staleness keeps the
  // size at 64.
  EXPECT_EQ(cache.Size(), 64u);
  // The first 64, old0 once more and the 70 new ones: each call was a miss, 135 in all.
  EXPECT_EQ(fetches, 64 + 1 + 70);
}

TEST(SidecarHandlerTest, IdleExitComesWithinOneTickOfTheTimeout) {
  HandlerFixture f;
  // Puts the upload 5 minutes after construction, so the test tells which of the two the idle time
  // runs from.
  f.now += std::chrono::minutes(5);
  ASSERT_EQ(f.Upload(f.Body()).Status(), 200);
  const auto last_post = f.now;
  int shutdowns = 0;
  auto tick = [&] {
    // A tick moves the clock instead of sleeping, so half an hour passes at once.
    f.now += kIdleTick;
    // Health checks between ticks do not hold the sidecar up.
    EXPECT_EQ(f.Send("GET", "/health", "", "").Status(), 200);
    return f.now - last_post < std::chrono::hours(2);  // bounds a broken watch
  };
  WatchSidecarIdle(tick, f.handler, std::chrono::minutes(30), [&] { ++shutdowns; });
  EXPECT_EQ(shutdowns, 1);
  EXPECT_GE(f.now - last_post, std::chrono::minutes(30));
  // The watch looks only at ticks, so it may end after the 30 minutes, but by no more than these
  // 30 seconds.
  EXPECT_LE(f.now - last_post, std::chrono::minutes(30) + std::chrono::seconds(30));

  int cancelled_shutdowns = 0;
  // The first tick reports that the mode is ending. No shutdown follows, although the one-second
  // limit is long past on the fixture's clock.
  WatchSidecarIdle([] { return false; }, f.handler, std::chrono::seconds(1),
                   [&] { ++cancelled_shutdowns; });
  EXPECT_EQ(cancelled_shutdowns, 0);
}

// A client that hangs up mid-upload ends the push at once, not at the upload's deadline.
TEST(SidecarHandlerTest, AClientThatHangsUpEndsTheUpload) {
  HandlerFixture f;
  std::atomic<bool> gone{false};
  // Carries the token's error and the time it was seen from the serving thread to this one. It can
  // be set only once, which fits the single upload.
  std::promise<std::pair<core::Error, std::chrono::steady_clock::time_point>> ended;
  f.uploader.hold_until_ended = [&](const core::Error& e) {
    ended.set_value({e, std::chrono::steady_clock::now()});
  };
  http::Header h;
  h.Set("Authorization", "Bearer " + kToken);
  auto req = http::ServerRequest::ForTest("POST", "/v1/upload", f.Body().dump(), h);
  // Stands in for the connection, which a request made for a test does not have.
  req.SetClientGoneProbe([&] { return gone.load(); });
  http::ResponseRecorder w;
  std::thread serve([&] { f.handler.ServeHTTP(w, req); });
  // The push is under way; then the client goes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 seconds for the push to begin, so an upload refused early fails the test
  // instead of hanging it.
  while (!f.uploader.holding && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!f.uploader.holding) {
    // Joined before FAIL returns from the test, since destroying a thread that is still joinable
    // ends the program.
    serve.join();
    FAIL() << "the upload never started";
  }
  const auto hung_up = std::chrono::steady_clock::now();
  gone = true;
  // Blocks until the held push sees its token end.
  auto [error, at] = ended.get_future().get();
  serve.join();
  // Cancelled and not timed out: the client's leaving ended the push, not the deadline.
  EXPECT_TRUE(error.Is(http::kCanceled)) << error.Text();
  // Generous for a slow machine, yet far below the 60 seconds of the upload's own deadline.
  EXPECT_LT(at - hung_up, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zelk::miner::sidecar
