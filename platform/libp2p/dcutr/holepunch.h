// Direct connection upgrade through relay (DCUtR) on "/libp2p/dcutr": two peers joined by a
// relayed connection try to open a direct one by simultaneous TCP open.
//
//   B (accepted the relayed connection)           A (dialled through the relay)
//   CONNECT{B's addresses}          ------------>
//                                   <------------ CONNECT{A's addresses}   (B measures RTT)
//   SYNC                            ------------>                          A dials B at once
//   waits RTT/2, dials A
// Each dial leaves from the host's listen port, so that the two SYNs cross in the NATs; B runs
// the secure handshake as its initiator, A as its responder. Messages are the HolePunch record
// of proto/libp2p/dcutr, length-prefixed, at most 4 KiB. B tries up to three times.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/host/worker_threads.h"
#include "proto/libp2p/dcutr/holepunch.zpb.h"

namespace zelk::libp2p::dcutr {

inline constexpr std::string_view kProtocol = "/libp2p/dcutr";
inline constexpr size_t kMaxMessageSize = 4096;
inline constexpr int kMaxAttempts = 3;

namespace pb = ::libp2p::dcutr::pb;

// Errors: "dcutr: malformed message: %s".
[[nodiscard]] core::Result<pb::HolePunch> DecodeHolePunch(core::ByteView bytes);
core::Bytes EncodeHolePunch(const pb::HolePunch& msg);
// The texts of the message's addresses that decode and whose text reads back, without
// relayed ones.
std::vector<std::string> ObservedAddrs(const pb::HolePunch& msg);

// Dials the peer's addresses directly. `initiator`: run the secure handshake as its
// initiator (B's side); otherwise as its responder (A's side).
using DirectDialer = std::function<core::Status(const PeerId& peer,
                                                const std::vector<std::string>& addrs,
                                                bool initiator, Deadline deadline)>;

struct Options {
  // The addresses this host sends in CONNECT: its public (observed or announced) ones.
  std::function<std::vector<std::string>()> own_addrs;
  // Empty: DialFromListenPort on the host.
  DirectDialer dial;
  std::chrono::milliseconds stream_timeout = std::chrono::seconds(60);
};

class HolePunchService {
 public:
  // Registers the responder (A's side) on the host.
  static std::shared_ptr<HolePunchService> Start(const std::shared_ptr<Host>& host,
                                                 Options options);
  // B's side, for a peer whose relayed connection this host accepted: nil once a direct
  // connection runs (at once when one already does). Errors: "dcutr: no addresses to send",
  // the stream's, "dcutr: unexpected message type %d", "dcutr: peer sent no addresses", and
  // the last dial error after kMaxAttempts.
  [[nodiscard]] core::Status Initiate(const PeerId& peer);
  // Initiate on a thread of the service's own, its result dropped (a relayed connection
  // stays); none starts after Close.
  void InitiateInBackground(const PeerId& peer);
  // Removes the responder and waits for the background attempts. Close the host first, so
  // that an attempt waiting on a peer ends at once.
  void Close();

 private:
  HolePunchService(std::weak_ptr<Host> host, Options options)
      : host_(std::move(host)), options_(std::move(options)) {}
  void Respond(std::shared_ptr<Stream> s);
  core::Status Dial(Host& host, const PeerId& peer, const std::vector<std::string>& addrs,
                    bool initiator);
  std::weak_ptr<Host> host_;
  Options options_;
  core::Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  // Last member: its end waits for the attempts before the rest goes.
  WorkerThreads attempts_;
};

// Dials each TCP address in turn from the host's first TCP listen address as bound (an
// unspecified IP kept; SO_REUSEPORT) and
// adds the connection; the first that upgrades wins. Errors: "dcutr: no TCP address to dial",
// "dcutr: host has no TCP listen address", the last dial or upgrade error.
[[nodiscard]] core::Status DialFromListenPort(Host& host, const PeerId& peer,
                                              const std::vector<std::string>& addrs,
                                              bool initiator, Deadline deadline);

}  // namespace zelk::libp2p::dcutr
