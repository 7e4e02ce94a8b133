/*
 * Obtains a relay slot in one exchange under a single deadline: connect, open a hop stream, write
 * RESERVE, read one STATUS, and copy its fields into a Reservation.
 */
#include "platform/libp2p/relay/reserve.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/relay/messages.h"

namespace zelk::libp2p::relay {

core::Result<Reservation> Reserve(Host& host, const PeerId& relay,
                                  const std::vector<std::string>& relay_addrs, Deadline deadline) {
  RETURN_IF_ERROR(host.Connect(relay, relay_addrs, deadline, false));
  ASSIGN_OR_RETURN(auto s, host.NewStream(relay, {std::string(kHopProtocol)}, deadline));
  s->SetDeadline(deadline);
  pb::HopMessage req;
  req.Type = pb::HopMessage_Type::RESERVE;
  RETURN_IF_ERROR(WriteHop(*s, req));
  auto answer = ReadHop(*s);
  // Closed before the answer is examined, so none of the returns below has a stream left to clean
  // up.
  s->Close();
  if (!answer) return core::Fail(answer.error());
  // Only a refusal or an OK without a reservation drops the protection; a failed read or an answer
  // of another type leaves an earlier one standing.
  if (answer->Type != pb::HopMessage_Type::STATUS) {
    return core::Fail(UnexpectedMessageError(static_cast<int32_t>(answer->Type)));
  }
  if (answer->Status != pb::Status::OK) {
    host.Unprotect(relay, std::string(kReservationTag));
    return core::Fail(ReservationRefusedError(answer->Status, "reservation failed"));
  }
  if (!answer->Reservation) {
    host.Unprotect(relay, std::string(kReservationTag));
    return core::Fail(MalformedMessageError("missing reservation"));
  }
  host.Protect(relay, std::string(kReservationTag));
  Reservation out;
  out.expire_unix = answer->Reservation->Expire;
  for (const auto& a : answer->Reservation->Addrs) {
    // An address that is empty or does not parse is skipped, so a granted reservation may come
    // back with no addresses.
    auto ma = encoding::Multiaddr::FromBytes(a);
    if (ma && !ma->empty()) out.addrs.push_back(ma->ToString());
  }
  if (answer->Limit) {
    out.limit_duration_s = answer->Limit->Duration;
    out.limit_data = answer->Limit->Data;
  }
  return out;
}

}  // namespace zelk::libp2p::relay
