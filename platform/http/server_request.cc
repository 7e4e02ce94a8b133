/*
 * Splits a request's target into path and query, looks up values by name, and streams the body
 * under an optional size limit. ReadBody is the one way to the body source and keeps the done,
 * failed and overflowed flags; ReadAllBody loops over it. Both consume the same stream, so bytes
 * taken by one are not seen by the other. Path and RawQuery return views into target_, valid only
 * while that string stays unchanged.
 */
#include "platform/http/server_request.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/core/status_macros.h"
#include "platform/http/errors.h"
#include "platform/http/query.h"

namespace zelk::http {
namespace {

// Once at_ reaches the end, ReadSome copies nothing and returns 0, which ReadBody takes as the
// end.
class MemoryBody final : public BodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  core::Result<size_t> ReadSome(std::span<char> out) override {
    size_t n = std::min(out.size(), bytes_.size() - at_);
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace

core::Error RequestTooLargeError() {
  return core::Error::OfKind(kRequestTooLarge, "http: request body too large");
}

ServerRequest::ServerRequest(std::string method, std::string target, Header header,
                             std::unique_ptr<BodySource> body,
                             std::optional<uint64_t> content_length)
    : method_(std::move(method)),
      target_(std::move(target)),
      header_(std::move(header)),
      body_(std::move(body)),
      content_length_(content_length),
      body_done_(body_ == nullptr) {}

ServerRequest ServerRequest::ForTest(std::string method, std::string target, std::string body,
                                     Header header) {
  // Taken before body is moved from below.
  uint64_t size = body.size();
  return ServerRequest(std::move(method), std::move(target), std::move(header),
                       std::make_unique<MemoryBody>(std::move(body)), size);
}

std::string_view ServerRequest::Path() const {
  std::string_view t = target_;
  return t.substr(0, t.find('?'));
}

std::string_view ServerRequest::RawQuery() const {
  std::string_view t = target_;
  size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

// An absent name and an empty value both give "".
std::string ServerRequest::QueryValue(std::string_view name) const {
  return QueryFirst(RawQuery(), name).value_or("");
}

std::string ServerRequest::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return "";
}

core::Result<size_t> ServerRequest::ReadBody(std::span<char> out) {
  // An empty span also gives 0, so 0 means the end only when out has room.
  if (body_done_ || out.empty()) return 0;
  if (limit_) {
    // A declared length over the limit fails before any byte is read, and an overflow fails again
    // on later calls.
    if (overflowed_ || (content_length_ && *content_length_ > *limit_)) {
      overflowed_ = failed_ = true;
      return core::Fail(RequestTooLargeError());
    }
    // One byte beyond the limit is asked for, so that a body of exactly the limit ends
    // cleanly and a longer one is seen.
    uint64_t room = *limit_ - read_ + 1;
    // With a limit of 10 and 10 bytes read, room is 1: a read of 0 ends the body, one more byte
    // makes read_ 11 and fails.
    if (out.size() > room) out = out.first(static_cast<size_t>(room));
  }
  auto got = body_->ReadSome(out);
  if (!got) {
    failed_ = true;
    return core::Fail(std::move(got.error()));
  }
  const size_t n = *got;
  if (n == 0) {
    body_done_ = true;
    return 0;
  }
  read_ += n;
  if (limit_ && read_ > *limit_) {
    overflowed_ = failed_ = true;
    return core::Fail(RequestTooLargeError());
  }
  return n;
}

core::Result<std::string> ServerRequest::ReadAllBody(
    const std::function<void(std::string_view so_far)>& on_read) {
  // The body is read straight into the string's own storage, without a staging buffer and
  // without zero-filling what the reads overwrite. A declared length within the limit sizes it
  // once (and one byte more, for the read that sees the end); other bodies grow it by doubling.
  std::string all;
  if (content_length_ && (!limit_ || *content_length_ <= *limit_)) {
    // The reservation stops at 64 MiB, whatever length is declared.
    all.reserve(static_cast<size_t>(std::min<uint64_t>(*content_length_, 64 << 20)) + 1);
  }
  for (;;) {
    // Keeps the span below non-empty; a full string would otherwise get 0 and look finished.
    if (all.size() == all.capacity()) all.reserve(std::max<size_t>(65536, 2 * all.size()));
    const size_t have = all.size();
    std::optional<core::Error> failed;
    bool end = false;
    all.resize_and_overwrite(all.capacity(), [&](char* p, size_t n) {
      auto got = ReadBody(std::span<char>(p + have, n - have));
      if (!got) {
        failed = std::move(got.error());
        // Keeps the length unchanged; the error leaves through failed, since the callback can only
        // return a size.
        return have;
      }
      end = *got == 0;
      return have + *got;
    });
    if (failed) return core::Fail(std::move(*failed));
    if (end) return all;
    if (on_read) on_read(all);
  }
}

}  // namespace zelk::http
