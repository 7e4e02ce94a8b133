/*
 * Writes the offset mismatch refusal and reads the received count back out of it. Both directions
 * use the same three text pieces, so a change of wording must be made in those constants.
 */
#include "p2pnet/chunk_offset.h"

#include "platform/core/parse_number.h"

namespace zelk::p2pnet {
namespace {

constexpr std::string_view kBefore = "resume offset ";
constexpr std::string_view kMiddle = " does not match the ";
constexpr std::string_view kAfter = " bytes already received";

// At most 18 digits always fit an int64_t, whose maximum has 19; signs, spaces and empty text are
// rejected.
bool Digits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string OffsetMismatchText(int64_t offset, int64_t received) {
  return std::string(kBefore) + std::to_string(offset) + std::string(kMiddle) +
         std::to_string(received) + std::string(kAfter);
}

// Steps past each piece in turn: "resume offset 4096 does not match the 1024 bytes already
// received" gives 1024. The offset must be digits too, though it is not returned.
std::optional<int64_t> ReceivedOfOffsetMismatch(std::string_view text) {
  const size_t start = text.find(kBefore);
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start + kBefore.size());
  const size_t middle = text.find(kMiddle);
  if (middle == std::string_view::npos || !Digits(text.substr(0, middle))) return std::nullopt;
  text.remove_prefix(middle + kMiddle.size());
  const size_t end = text.find(kAfter);
  if (end == std::string_view::npos || !Digits(text.substr(0, end))) return std::nullopt;
  auto received = core::ParseInt(text.substr(0, end), 10, 64);
  if (!received) return std::nullopt;
  return *received;
}

}  // namespace zelk::p2pnet
