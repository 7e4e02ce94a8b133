// multistream-select 1.0.0: agreeing on the protocol that a connection or stream speaks next.
//
// Every message is length-prefixed and ends in a line feed:
//   message := uvarint(len(text) + 1) text "\n"            (at most 1024 bytes after the prefix)
// Both sides first send the header text "/multistream/1.0.0". The initiator then proposes one
// protocol id at a time; the responder echoes an id it speaks or answers "na". The initiator
// writes its header and first proposal together, so an exchange costs one round trip.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/byte_stream.h"

namespace zelk::libp2p::multistream {

inline constexpr std::string_view kProtocolId = "/multistream/1.0.0";
inline constexpr std::string_view kNotAvailable = "na";
inline constexpr size_t kMaxMessageSize = 1024;

// "protocols not supported": the responder answered "na" to every proposal.
inline constexpr core::ErrorKind kNotSupported{"libp2p/multistream", 1};

// Encodes one message.
core::Bytes EncodeMessage(std::string_view text);
// Reads one message and returns its text without the line feed. Errors: the stream's, the
// length-prefix errors, "message did not have trailing newline" and "message is empty".
[[nodiscard]] core::Result<std::string> ReadMessage(ByteStream& s);

// Initiator: proposes each protocol in order and returns the one accepted. Errors: the
// stream's, "received mismatch in protocol id" (a wrong header), "unexpected answer %q" and
// kNotSupported.
[[nodiscard]] core::Result<std::string> SelectOneOf(ByteStream& s,
                                                    std::span<const std::string> protocols);

// Responder: answers proposals until one of `supported` is proposed, which it returns. The
// predicate form lets a caller accept ids it only knows by a rule.
template <typename Supported>
[[nodiscard]] core::Result<std::string> Negotiate(ByteStream& s, Supported&& supported);
[[nodiscard]] core::Result<std::string> NegotiateAmong(ByteStream& s,
                                                       std::span<const std::string> supported);

namespace detail {
core::Status StartResponder(ByteStream& s);
}  // namespace detail

template <typename Supported>
core::Result<std::string> Negotiate(ByteStream& s, Supported&& supported) {
  if (auto st = detail::StartResponder(s); !st) return core::Fail(st.error());
  for (;;) {
    auto proposal = ReadMessage(s);
    if (!proposal) return core::Fail(proposal.error());
    if (supported(std::string_view(*proposal))) {
      if (auto st = s.Write(EncodeMessage(*proposal)); !st) return core::Fail(st.error());
      return *proposal;
    }
    if (auto st = s.Write(EncodeMessage(kNotAvailable)); !st) return core::Fail(st.error());
  }
}

}  // namespace zelk::libp2p::multistream
