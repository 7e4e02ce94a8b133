// The errors of the circuit relay v2 client (codespace "libp2p/relay").
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "proto/libp2p/relay/circuit.zpb.h"

namespace zelk::libp2p::relay {

inline constexpr std::string_view kRelayCodespace = "libp2p/relay";
// "reservation error: status: %s reason: %s": the relay refused a reservation.
inline constexpr core::ErrorKind kReservationRefused{kRelayCodespace, 1};
// "error opening relay circuit: %s (%d)": the relay or the far peer refused a circuit.
inline constexpr core::ErrorKind kCircuitRefused{kRelayCodespace, 2};
// "relay: malformed message: %s": a message that does not decode or lacks a needed field.
inline constexpr core::ErrorKind kMalformedMessage{kRelayCodespace, 3};
// "relay: unexpected message type %d": a message of a type the exchange does not expect.
inline constexpr core::ErrorKind kUnexpectedMessage{kRelayCodespace, 4};

core::Error ReservationRefusedError(::libp2p::relay::pb::Status status, std::string_view reason);
core::Error CircuitRefusedError(::libp2p::relay::pb::Status status);
core::Error MalformedMessageError(std::string_view what);
core::Error UnexpectedMessageError(int32_t type);
// The schema name of a status, or its number for one the schema does not name.
std::string StatusText(::libp2p::relay::pb::Status status);

}  // namespace zelk::libp2p::relay
