// The body of one range reply, received into a buffer its range thread keeps from one chunk to
// the next: under the desktop's allocator settings a body taken afresh for every chunk is mapped
// when allocated and unmapped when freed, so each chunk faulted in its 8 MiB page by page again.
// At most `limit` bytes are kept: a longer body is cut there and its transfer ended, as a body
// limit cuts it. Only a 206 reply's body is read: any other reply is judged by its status alone,
// so its body is not waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::desktop::downloads {

class RangeBody final : public http::BodySink {
 public:
  // `buffer` is emptied, its memory kept; it holds the body once the request has ended.
  RangeBody(std::vector<uint8_t>& buffer, size_t limit);

  core::Status Begin(const http::Response& head) override;
  core::Status Write(std::string_view piece) override;

  // What the request answered: its reply as it is, or, when this body ended the transfer on
  // purpose (a body past the limit, or one not read), the reply's head, whose error stands for
  // nothing gone wrong.
  core::Result<http::Response> Reply(core::Result<http::Response> answered) const;
  std::span<const uint8_t> Bytes() const { return buffer_; }

 private:
  std::vector<uint8_t>& buffer_;
  const size_t limit_;
  std::optional<http::Response> head_;
  bool ended_ = false;
};

}  // namespace zelk::desktop::downloads
