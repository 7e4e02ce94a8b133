/*
 * Takes a raw connection through security negotiation, handshake and muxer negotiation to a muxed
 * connection, stopping at the first step that fails. The two directions mirror each other: the
 * dialler proposes with SelectOneOf, the listener answers with NegotiateAmong. Ownership moves
 * along with the steps, from `raw` to `secure` to the muxed connection, and a failed negotiation
 * closes whichever one is current.
 */
#include "platform/libp2p/host/upgrader.h"

#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/libp2p/multistream/multistream.h"

namespace zelk::libp2p {

core::Result<std::unique_ptr<MuxedConn>> Upgrader::UpgradeOutbound(std::unique_ptr<RawConn> raw,
                                                                   const PeerId* expected,
                                                                   Deadline deadline) {
  raw->SetDeadline(deadline);
  const std::vector<std::string> security{std::string(security_.ProtocolId())};
  if (auto chosen = multistream::SelectOneOf(*raw, security); !chosen) {
    raw->Close();
    return core::Fail(core::Error::Wrap("negotiate security protocol", chosen.error()));
  }
  ASSIGN_OR_RETURN(auto secure, security_.SecureOutbound(std::move(raw), expected));
  // `raw` was moved into the handshake, so from here the deadline and any Close go through
  // `secure`.
  secure->SetDeadline(deadline);
  const std::vector<std::string> muxers{std::string(muxer_.ProtocolId())};
  if (auto chosen = multistream::SelectOneOf(*secure, muxers); !chosen) {
    secure->Close();
    return core::Fail(core::Error::Wrap("negotiate stream multiplexer", chosen.error()));
  }
  // The deadline bounds the upgrade alone; left in place, it would later expire on the running
  // muxed connection.
  secure->SetDeadline(std::nullopt);
  return muxer_.NewConn(std::move(secure), true);
}

core::Result<std::unique_ptr<MuxedConn>> Upgrader::UpgradeInbound(std::unique_ptr<RawConn> raw,
                                                                  Deadline deadline) {
  raw->SetDeadline(deadline);
  const std::vector<std::string> security{std::string(security_.ProtocolId())};
  if (auto chosen = multistream::NegotiateAmong(*raw, security); !chosen) {
    raw->Close();
    return core::Fail(core::Error::Wrap("negotiate security protocol", chosen.error()));
  }
  ASSIGN_OR_RETURN(auto secure, security_.SecureInbound(std::move(raw)));
  secure->SetDeadline(deadline);
  const std::vector<std::string> muxers{std::string(muxer_.ProtocolId())};
  if (auto chosen = multistream::NegotiateAmong(*secure, muxers); !chosen) {
    secure->Close();
    return core::Fail(core::Error::Wrap("negotiate stream multiplexer", chosen.error()));
  }
  secure->SetDeadline(std::nullopt);
  // `false` marks the listening side, where UpgradeOutbound passes `true`.
  return muxer_.NewConn(std::move(secure), false);
}

}  // namespace zelk::libp2p
