// The relay side of circuit relay v2 ("/libp2p/circuit/relay/0.2.0/hop"): a host that peers
// behind a NAT reserve a slot on, and through which others reach them. A RESERVE is granted
// while fewer than `max_reservations` peers hold one; a CONNECT to a peer with a live
// reservation opens a stop stream to it over the connection it reserved on and then copies
// bytes both ways, each circuit bounded in time and in bytes each way, at most
// `max_circuits` at once and `max_circuits_per_peer` for one destination. The relay never
// dials a reserved peer: when its connection is gone the CONNECT fails.
//
//   auto relay = relay::RelayService::Start(host, {});   // host: any listening host
//   ...
//   relay->Close();                                       // then host->Close()
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/mutex.h"
#include "platform/libp2p/host/host.h"

namespace zelk::libp2p::relay {

// The connection manager's tag under which the relay keeps the connection of a peer holding a
// reservation on it.
inline constexpr std::string_view kHeldReservationTag = "relay-reservation-holder";

struct RelayLimits {
  size_t max_reservations = 1024;
  size_t max_circuits = 512;
  // Circuits to one destination at once. A client that has only a relayed connection to a
  // peer dials a new circuit for each upload (it looks for a direct one first), and the old
  // ones live on until their limit: 64 in two minutes.
  size_t max_circuits_per_peer = 64;
  std::chrono::seconds reservation_ttl{3600};
  // A circuit's limits, sent to both ends with its STATUS and CONNECT (libp2p's two minutes):
  // a shard upload of 64 MiB over a 20 Mbit/s link fits.
  std::chrono::seconds circuit_duration{120};
  uint64_t circuit_data = uint64_t{256} << 20;  // bytes each way
};

struct RelayCounts {
  uint64_t reservations = 0;     // RESERVE granted (renewals included)
  uint64_t reservations_refused = 0;
  uint64_t circuits = 0;         // circuits opened
  uint64_t circuits_refused = 0;  // CONNECT answered with anything but OK
  // The refused CONNECTs by the status answered ("NO_RESERVATION", "RESOURCE_LIMIT_EXCEEDED",
  // ...), a CONNECTION_FAILED with its cause: "CONNECTION_FAILED (peer not connected)" (the
  // reserved peer's connection is gone), "(stop stream not opened)", "(stop leg refused)" (the
  // peer did not answer OK on the stop stream, or the stream failed).
  std::map<std::string, uint64_t> circuits_refused_by;
  uint64_t bytes = 0;            // bytes copied, both ways, of circuits that ended
  size_t active_reservations = 0;
  size_t active_circuits = 0;
};

class RelayService {
 public:
  // Registers the hop handler on `host`.
  static std::shared_ptr<RelayService> Start(const std::shared_ptr<Host>& host,
                                             RelayLimits limits = {});
  RelayCounts Counts() const;
  // Removes the hop handler; circuits under way end with the host's close.
  void Close();

 private:
  RelayService(std::weak_ptr<Host> host, RelayLimits limits)
      : host_(std::move(host)), limits_(limits) {}
  void Hop(const std::shared_ptr<Stream>& s);
  void Reserve(Host& host, const std::shared_ptr<Stream>& s);
  void Connect(Host& host, const std::shared_ptr<Stream>& s, const PeerId& dest);
  // A circuit slot towards `dest`, or the status that refuses it.
  bool TakeCircuit(const PeerId& dest, int* refusal);
  void GiveCircuit(const PeerId& dest, uint64_t bytes);
  void Refused(const std::string& why);

  std::weak_ptr<Host> host_;
  const RelayLimits limits_;
  mutable core::Mutex mu_;
  std::map<PeerId, std::chrono::steady_clock::time_point> reserved_ GUARDED_BY(mu_);
  std::map<PeerId, size_t> circuits_to_ GUARDED_BY(mu_);
  size_t circuits_ GUARDED_BY(mu_) = 0;
  RelayCounts counts_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::relay
