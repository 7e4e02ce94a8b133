/*
 * Collects a 206 body up to the limit and ends the transfer with an error once nothing more is
 * wanted; Reply turns that deliberate error back into the reply's head.
 */
#include "clients/desktop/src/downloads/ranged/range_body.h"

#include <algorithm>

namespace zelk::desktop::downloads {

RangeBody::RangeBody(std::vector<uint8_t>& buffer, size_t limit) : buffer_(buffer), limit_(limit) {
  buffer_.clear();
}

core::Status RangeBody::Begin(const http::Response& head) {
  head_ = head;
  if (head.status == 206) buffer_.reserve(limit_);
  return {};
}

core::Status RangeBody::Write(std::string_view piece) {
  const size_t room = limit_ - buffer_.size();
  if (head_ && head_->status == 206) {
    // As bytes, so the copy is one block move rather than a conversion of each char.
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    buffer_.insert(buffer_.end(), bytes, bytes + std::min(room, piece.size()));
    // Strictly less: with room for 2 bytes, a 2-byte piece is kept whole and still ends the
    // transfer.
    if (piece.size() < room) return {};
  }
  ended_ = true;
  return core::Fail("range body ended by its reader");
}

core::Result<http::Response> RangeBody::Reply(core::Result<http::Response> answered) const {
  if (!answered && ended_ && head_) return *head_;
  return answered;
}

}  // namespace zelk::desktop::downloads
