/*
 * Takes one shard per POST and passes it to its miner through the uploader, answering 200 only
 * once the miner's receipt has been checked. Checks run from cheap to costly: the token, the
 * request and its signed authorisation, the shard's bytes, the plan, the push, then the receipt,
 * and the first failure is the answer. Request threads share the plan cache and three atomics: the
 * last activity time, the count of uploads under way and the mark that one has ended. The idle
 * watch and the heap task read those atomics from their own threads.
 */
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"

#include "cmd/zelk-miner/sidecar/client_watch.h"
#include "cmd/zelk-miner/sidecar/receipt_check.h"
#include "cmd/zelk-miner/sidecar/upload_request.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"
#include "uploadclient/errors.h"

namespace zelk::miner::sidecar {
namespace {

// A plain integer, so that the activity time can be kept in an atomic.
int64_t UnixNanos(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The receipt as a JSON value: compacted when it is JSON, else a JSON string of its text.
std::string ReceiptValue(core::ByteView receipt) {
  if (auto doc = core::ReadJson(core::AsText(receipt))) return core::GoJsonOrdered(*doc);
  return core::GoJsonOrdered(nlohmann::ordered_json(std::string(core::AsText(receipt))));
}

}  // namespace

bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differing bits gather in diff instead of ending the loop, so the time taken does not tell
    // how many leading characters were right.
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

void WriteSidecarJSON(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(core::GoJsonOrdered(value) + "\n");
}

void WriteSidecarError(http::ResponseWriter& w, int status, std::string_view code,
                       std::string_view text) {
  // An ordered value keeps the keys as inserted, so "code" comes before "error" in the text.
  nlohmann::ordered_json j;
  j["code"] = std::string(code);
  j["error"] = std::string(text);
  WriteSidecarJSON(w, status, j);
}

// now_ has to be declared before plans_ and last_active_, since members are initialised in
// declaration order and both of these use it. Construction counts as activity, so an idle limit
// runs from the start of the sidecar and not from the epoch.
SidecarHandler::SidecarHandler(uploadclient::Uploader& uploader, std::string token,
                               std::function<WallClock::time_point()> now, core::LogFn log)
    : uploader_(uploader),
      token_(std::move(token)),
      now_(now ? std::move(now) : [] { return WallClock::now(); }),
      log_(log ? std::move(log) : [](std::string_view) {}),
      plans_(now_),
      last_active_(UnixNanos(now_())) {}

WallClock::time_point SidecarHandler::LastActive() const {
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::nanoseconds(last_active_.load())));
}

SidecarHandler::InFlight::InFlight(SidecarHandler& handler) : handler_(handler) {
  handler_.in_flight_.fetch_add(1);
}

// The mark is set before the count falls, so a caller that reads a count of zero also finds the
// mark of the upload that ended last.
SidecarHandler::InFlight::~InFlight() {
  handler_.ended_since_asked_ = true;
  handler_.in_flight_.fetch_sub(1);
}

// While an upload is under way the mark is left alone, so it is still there for a later call. The
// exchange reads and clears it in one step.
bool SidecarHandler::TakeQuietAfterUploads() {
  if (in_flight_.load() != 0) return false;
  return ended_since_asked_.exchange(false);
}

void SidecarHandler::ServeHTTP(http::ResponseWriter& w, http::ServerRequest& r) {
  const std::string_view path = r.Path();
  if (r.Method() == "GET" && path == "/health") {
    nlohmann::ordered_json ok;
    ok["ok"] = true;
    return WriteSidecarJSON(w, 200, ok);
  }
  if (r.Method() == "POST" && path == "/v1/upload") return Upload(w, r);
  http::NotFound(w);
}

bool SidecarHandler::Authorized(const http::ServerRequest& r) const {
  const std::string header = r.header().Get("Authorization");
  // h and got are views into header, which therefore has to stay a named local.
  const std::string_view h = core::TrimSpace(header);
  // A header of "Bearer" and blanks is trimmed to its 6 letters and stops here; substr(7) needs
  // the longer text.
  if (h.size() <= 6 || !h.starts_with("Bearer ")) return false;
  const std::string_view got = core::TrimSpace(h.substr(7));
  // An empty configured token matches nobody.
  return !got.empty() && !token_.empty() && SameToken(got, token_);
}

void SidecarHandler::Upload(http::ResponseWriter& w, http::ServerRequest& r) {
  // Stamped before the token check, so a refused request also puts off the idle exit.
  last_active_ = UnixNanos(now_());
  if (!Authorized(r)) return WriteSidecarError(w, 401, "unauthorized", "unauthorized");
  // Lives until the method returns by whichever path. A 401 for the token comes earlier and is not
  // counted, as no body has been read by then.
  const InFlight counted(*this);
  r.LimitBody(kMaxUploadBody);
  // The body is gone once decoded: only the shard's text, moved out of it, stays.
  auto req = [&r]() -> core::Result<UploadRequest> {
    auto body = r.ReadAllBody();
    if (!body) return core::Fail(std::move(body.error()));
    return DecodeUploadRequest(*body);
  }();
  if (!req) return WriteSidecarError(w, 400, "invalid_request", "invalid request: " + req.error().Text());
  // The trimmed text serves this test alone; the id goes on to the plan cache as it was sent.
  if (core::TrimSpace(req->IntentID).empty() || core::TrimSpace(req->ShardHash).empty()) {
    return WriteSidecarError(w, 400, "invalid_request", "intent_id and shard_hash are required");
  }
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  // Checked before the shard is decoded and the plan fetched, so an expired authorisation costs
  // neither.
  if (auto st = req->Auth.Validate(now_unix); !st) {
    return WriteSidecarError(w, 401, "upload_auth", "upload auth: " + st.error().Text());
  }
  // The bytes get storage of their own. The swap with a temporary then frees the text's buffer,
  // which clear() could have kept.
  auto data = core::Base64DecodeStrict(req->DataBase64);
  // From here on the shard is held as its bytes alone.
  std::string().swap(req->DataBase64);
  if (!data) return WriteSidecarError(w, 400, "invalid_data", "invalid data_base64");
  if (data->empty()) return WriteSidecarError(w, 400, "invalid_data", "empty shard");
  // A size of 0 or less means the client stated none. The cast is sound because the value is at
  // least 1 here.
  if (req->ShardSize >= 1 && static_cast<uint64_t>(req->ShardSize) != data->size()) {
    return WriteSidecarError(w, 400, "invalid_data", "shard_size does not match the bytes");
  }
  // One limit spans the plan fetch and the push: a fetch of 20 seconds leaves 40 for the push.
  const http::CancelToken ctx = r.Context().WithTimeout(kUploadDeadline);
  // A client that hangs up ends the plan fetch and the push: no one would read the answer.
  const ClientWatch watch(r, ctx);
  auto plan = plans_.Get(req->IntentID, [&](const std::string& id) {
    return uploader_.FetchPlan(ctx, id);
  });
  if (!plan) {
    return WriteSidecarError(w, 502, "plan_unavailable", "upload plan: " + plan.error().Text());
  }
  if (core::TrimSpace(plan->IntentID).empty() || core::TrimSpace(plan->User).empty()) {
    return WriteSidecarError(w, 502, "plan_unavailable", "upload plan is missing the intent owner");
  }
  const uploadclient::PlanShard* found = nullptr;
  for (const auto& s : plan->Shards) {
    if (s.SegmentID == req->SegmentID && s.ShardIndex == req->ShardIndex) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) {
    return WriteSidecarError(w, 404, "shard_not_found", "shard is not in the intent assignment");
  }
  // A copy, so that filling in a root or size below leaves the plan as it was fetched.
  uploadclient::PlanShard shard = *found;
  // A shard that is not ready gets the same answer as one with another hash.
  if (!shard.AuthReady ||
      uploadclient::NormalShardHash(shard.ShardHash) != uploadclient::NormalShardHash(req->ShardHash)) {
    return WriteSidecarError(w, 409, "shard_mismatch", "plan shard hash does not match the request");
  }
  // Roots are compared as exact text, unlike the hashes, and only when both sides give one.
  if (!shard.SegmentRoot.empty() && !req->SegmentRoot.empty() &&
      shard.SegmentRoot != req->SegmentRoot) {
    return WriteSidecarError(w, 409, "shard_mismatch", "plan segment root does not match the request");
  }
  if (shard.SegmentRoot.empty()) shard.SegmentRoot = req->SegmentRoot;
  // Without a plan size the length of the bytes is used. A plan size that the request does not
  // repeat is left to the uploader to compare with the data.
  if (shard.ShardSize < 1) {
    shard.ShardSize = static_cast<int64_t>(data->size());
  } else if (req->ShardSize > 0 && req->ShardSize != shard.ShardSize) {
    return WriteSidecarError(w, 409, "shard_mismatch", "plan shard size does not match the request");
  }
  auto result = uploader_.UploadShardWithEnvelope(ctx, *plan, shard, *data, req->Auth);
  if (!result) {
    // A missing route gets its own status and code, so the client can tell it from a push that
    // failed.
    if (result.error().Is(uploadclient::kNoP2PRoute)) {
      return WriteSidecarError(w, 503, "no_p2p_route", result.error().Text());
    }
    return WriteSidecarError(w, 502, "upload_failed", result.error().Text());
  }
  // The shard's size is at least 1 by now, so the receipt's size is compared even when the plan
  // gave none.
  if (auto st = ValidateSidecarReceipt(result->Receipt, *plan, shard); !st) {
    return WriteSidecarError(w, 502, "receipt_mismatch", st.error().Text());
  }
  log_("upload-sidecar: shard " + std::to_string(req->SegmentID) + "/" +
       std::to_string(req->ShardIndex) + " intent=" + req->IntentID + " path=" + result->Path);
  // The object is put together as text so that the receipt goes in as a JSON value, after the
  // path.
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write("{\"path\":" + core::GoJsonOrdered(nlohmann::ordered_json(result->Path)) +
                ",\"receipt\":" + ReceiptValue(result->Receipt) + "}\n");
}

}  // namespace zelk::miner::sidecar
