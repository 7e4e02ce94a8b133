/*
 * Frames multistream-select messages and runs both sides of the negotiation over a ByteStream. The
 * two roles write before they first read, so neither waits for the other to begin. The stream
 * carries all the state: a message is read whole and nothing after it is consumed, which leaves
 * later bytes to the protocol agreed on.
 */
#include "platform/libp2p/multistream/multistream.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::multistream {

core::Bytes EncodeMessage(std::string_view text) {
  core::Bytes line(text.begin(), text.end());
  line.push_back('\n');
  return LengthPrefixed(line);
}

// The empty check has to precede back(), which is undefined on an empty buffer. A lone line feed
// passes and yields an empty text.
core::Result<std::string> ReadMessage(ByteStream& s) {
  ASSIGN_OR_RETURN(core::Bytes msg, ReadLengthPrefixed(s, kMaxMessageSize));
  if (msg.empty()) return core::Fail("message is empty");
  if (msg.back() != '\n') return core::Fail("message did not have trailing newline");
  return std::string(msg.begin(), msg.end() - 1);
}

namespace detail {

core::Status StartResponder(ByteStream& s) {
  RETURN_IF_ERROR(s.Write(EncodeMessage(kProtocolId)));
  ASSIGN_OR_RETURN(std::string header, ReadMessage(s));
  if (header != kProtocolId) return core::Fail("received mismatch in protocol id");
  return {};
}

}  // namespace detail

core::Result<std::string> SelectOneOf(ByteStream& s, std::span<const std::string> protocols) {
  if (protocols.empty()) return core::Fail(core::Error::OfKind(kNotSupported, "protocols not supported"));
  core::Bytes first = EncodeMessage(kProtocolId);
  const core::Bytes proposal = EncodeMessage(protocols[0]);
  first.insert(first.end(), proposal.begin(), proposal.end());
  RETURN_IF_ERROR(s.Write(first));
  ASSIGN_OR_RETURN(std::string header, ReadMessage(s));
  if (header != kProtocolId) return core::Fail("received mismatch in protocol id");
  // `i` is the proposal awaiting its answer. With "/a" and "/b", a first "na" makes it 1 and sends
  // "/b"; a second makes it 2, the size, and ends in kNotSupported.
  for (size_t i = 0;;) {
    ASSIGN_OR_RETURN(std::string answer, ReadMessage(s));
    if (answer == protocols[i]) return answer;
    if (answer != kNotAvailable) {
      return core::Fail("unexpected answer " + core::Quote(answer));
    }
    if (++i == protocols.size()) {
      return core::Fail(core::Error::OfKind(kNotSupported, "protocols not supported"));
    }
    RETURN_IF_ERROR(s.Write(EncodeMessage(protocols[i])));
  }
}

// The lambda borrows `supported`, which is enough because Negotiate uses it only during this call.
core::Result<std::string> NegotiateAmong(ByteStream& s, std::span<const std::string> supported) {
  return Negotiate(s, [&](std::string_view id) {
    return std::find(supported.begin(), supported.end(), id) != supported.end();
  });
}

}  // namespace zelk::libp2p::multistream
