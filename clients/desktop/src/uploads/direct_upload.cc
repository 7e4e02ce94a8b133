#include "clients/desktop/src/uploads/direct_upload.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clients/desktop/src/uploads/sidecar_answer.h"
#include "platform/core/strconv.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"

namespace zelk::desktop::uploads {
namespace {

using nlohmann::json;

// The most of an answer read; a sidecar's answers are a receipt or an error, far below it.
constexpr size_t kMaxAnswerBytes = size_t{8} << 20;

// Collects the answer and, when its head arrives, takes the upload out of the cancel table:
// from then on it can no longer be cancelled. An upload cancelled before that ends here.
class AnswerSink final : public http::BodySink {
 public:
  AnswerSink(CancelRegistry& cancels, std::string id, std::shared_ptr<CancelRegistry::Entry> entry)
      : cancels_(cancels), id_(std::move(id)), entry_(std::move(entry)) {}

  core::Status Begin(const http::Response& head) override {
    if (entry_ && !Release()) return core::Fail(http::CanceledError());
    status_ = head.status;
    return {};
  }
  core::Status Write(std::string_view piece) override {
    if (body_.size() + piece.size() > kMaxAnswerBytes) {
      return core::Fail("sidecar answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes");
    }
    body_.append(piece);
    return {};
  }
  // Takes the entry out (once); false when it had been cancelled.
  bool Release() {
    if (!entry_) return true;
    const bool live = cancels_.Unregister(id_, entry_);
    entry_.reset();
    return live;
  }
  std::optional<int> Status() const { return status_; }
  const std::string& Body() const { return body_; }

 private:
  CancelRegistry& cancels_;
  const std::string id_;
  std::shared_ptr<CancelRegistry::Entry> entry_;
  std::optional<int> status_;
  std::string body_;
};

// Text that JSON writes as it stands: printable ASCII other than the quote and the backslash
// (a shard's base64 always is).
bool WrittenAsItStands(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
}

// The request body: the payload as JSON text, the shard's text first. The shard's text, nearly
// all of it, is sent from the payload itself, or written from the held shard's bytes as the
// transfer goes, between the other members' text rather than copied into one body; a payload
// text that JSON would write otherwise goes in one body whole.
class UploadBody {
 public:
  UploadBody(const json& payload, const std::string* text, const HeldShard* held)
      : held_(held) {
    if (held == nullptr && !WrittenAsItStands(*text)) {
      json whole = payload;
      whole.erase("data_held");
      whole["data_base64"] = *text;
      whole_ = DumpJson(whole);
      return;
    }
    json rest = json::object();
    for (const auto& [key, value] : payload.items()) {
      if (key != "data_base64" && key != "data_held") rest[key] = value;
    }
    // "{...}" for the other members, or "{}"
    const std::string others = DumpJson(rest);
    tail_ = others.size() > 2 ? "\"," + others.substr(1) : "\"}";
    if (held == nullptr) parts_ = {kHead, *text, tail_};
  }
  void Into(http::Request& request) {
    if (held_ != nullptr) {
      request.body_size = kHead.size() + held_->TextSize() + tail_.size();
      request.body_source = [this](uint64_t offset, std::span<char> into) {
        return Write(offset, into);
      };
    } else if (parts_.empty()) {
      request.body = std::move(whole_);
    } else {
      request.body_parts = parts_;
    }
  }

 private:
  static constexpr std::string_view kHead = R"({"data_base64":")";
  static std::string DumpJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The body of a held shard from `offset` on: the head, the shard's text, the tail.
  size_t Write(uint64_t offset, std::span<char> into) const {
    const uint64_t text_end = kHead.size() + held_->TextSize();
    if (offset < kHead.size()) {
      const size_t n = std::min<size_t>(into.size(), kHead.size() - offset);
      std::memcpy(into.data(), kHead.data() + offset, n);
      return n;
    }
    if (offset < text_end) return held_->WriteText(offset - kHead.size(), into);
    const size_t at = static_cast<size_t>(offset - text_end);
    const size_t n = std::min(into.size(), tail_.size() - std::min(at, tail_.size()));
    std::memcpy(into.data(), tail_.data() + at, n);
    return n;
  }
  const HeldShard* held_;
  std::string whole_;
  std::string tail_;
  std::vector<std::string_view> parts_;
};

}  // namespace

std::string NormaliseSidecarGateway(std::string_view gateway) {
  std::string_view g = core::TrimSpace(gateway);
  while (g.ends_with('/')) g.remove_suffix(1);
  if (!g.starts_with("http://") && !g.starts_with("https://")) return "";
  return std::string(g);
}

nlohmann::ordered_json UploadViaSidecar(UploadSidecarManager& manager, const json& payload,
                                        std::chrono::milliseconds timeout) {
  if (!payload.is_object()) return {{"ok", false}, {"error", "invalid payload"}};
  const std::string id = JsonText(payload, "request_id").value_or("");
  // The shard: handed over in pieces before (taken out of the table whatever follows), or its
  // text in the payload itself.
  std::optional<HeldShard> held;
  if (auto flag = payload.find("data_held");
      flag != payload.end() && flag->is_boolean() && flag->get<bool>()) {
    held = id.empty() ? std::nullopt : manager.Held().Take(id);
    if (!held) held.emplace();
  }
  const std::string* text = nullptr;
  if (!held) {
    if (auto shard = payload.find("data_base64"); shard != payload.end() && shard->is_string()) {
      text = &shard->get_ref<const std::string&>();
    }
  }
  const uint64_t text_size = held ? held->TextSize() : text != nullptr ? text->size() : 0;
  if (text_size == 0) return DirectUploadFailure("invalid_request", "empty shard");
  if (text_size > kMaxShardBase64) {
    return DirectUploadFailure("invalid_request", "shard too large");
  }
  const std::string gateway = NormaliseSidecarGateway(JsonText(payload, "gateway").value_or(""));
  if (gateway.empty()) return DirectUploadFailure("sidecar_unavailable", "invalid gateway");
  core::Result<SidecarEndpoint> sidecar = manager.Ensure(gateway);
  if (!sidecar) return DirectUploadFailure("sidecar_unavailable", sidecar.error().Text());

  std::shared_ptr<CancelRegistry::Entry> entry;
  http::CancelToken cancel;
  if (!id.empty()) {
    entry = manager.Cancels().Register(id);
    cancel = entry->token;
  }
  AnswerSink sink(manager.Cancels(), id, entry);

  http::Request request{"POST", "http://127.0.0.1:" + std::to_string(sidecar->port) + "/v1/upload"};
  request.header.Set("Content-Type", "application/json");
  request.header.Set("Authorization", "Bearer " + sidecar->token);
  UploadBody body(payload, text, held ? &*held : nullptr);
  body.Into(request);
  request.sink = &sink;
  http::ClientOptions options;
  options.timeout = timeout;
  // The request carries the sidecar's token: it goes to the loopback listener itself, never
  // through a proxy the environment names, and never on to a redirect's target.
  options.without_proxy = true;
  options.max_redirects = 0;
  http::CurlClient client(options);
  core::Result<http::Response> sent = client.Do(request, cancel);
  const bool live = sink.Release();
  if (!sent) {
    if (!live || sent.error().Is(http::kCanceled)) return DirectUploadFailure("aborted", "aborted");
    if (!sink.Status()) {
      if (sent.error().Is(http::kClientTimeout))
        return DirectUploadFailure("timeout", "sidecar upload timed out");
      return DirectUploadFailure("upload_failed", sent.error().Text());
    }
    // The answer began but its body could not be read: judged as an empty body.
    return SidecarAnswer(*sink.Status(), "");
  }
  return SidecarAnswer(sent->status, sink.Body());
}

}  // namespace zelk::desktop::uploads
