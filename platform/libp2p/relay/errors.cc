/*
 * Turns relay statuses and message faults into errors of fixed kinds, so callers can test the kind
 * while the text stays readable.
 */
#include "platform/libp2p/relay/errors.h"

#include <string>

namespace zelk::libp2p::relay {

using ::libp2p::relay::pb::Status;

std::string StatusText(Status status) {
  // The name is empty for a value the schema does not know, for instance one sent by a newer peer;
  // the number is shown then.
  const std::string_view name = ::libp2p::relay::pb::Status_Name(status);
  return name.empty() ? std::to_string(static_cast<int32_t>(status)) : std::string(name);
}

core::Error ReservationRefusedError(Status status, std::string_view reason) {
  return core::Error::OfKind(kReservationRefused, "reservation error: status: " +
                                                      StatusText(status) +
                                                      " reason: " + std::string(reason));
}

core::Error CircuitRefusedError(Status status) {
  // The number follows even when the name is known; an unnamed status 999 reads "999 (999)".
  return core::Error::OfKind(kCircuitRefused,
                             "error opening relay circuit: " + StatusText(status) + " (" +
                                 std::to_string(static_cast<int32_t>(status)) + ")");
}

core::Error MalformedMessageError(std::string_view what) {
  return core::Error::OfKind(kMalformedMessage, "relay: malformed message: " + std::string(what));
}

core::Error UnexpectedMessageError(int32_t type) {
  return core::Error::OfKind(kUnexpectedMessage,
                             "relay: unexpected message type " + std::to_string(type));
}

}  // namespace zelk::libp2p::relay
