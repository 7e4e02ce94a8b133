// The accepted connections still in their upgrade, by remote IP. At most
// ResourceLimits::handshakes_per_ip connections of one address run their upgrade at once, each
// on a thread; more wait for a turn, without a thread, at most handshake_queue_per_ip of one
// address (and never more than a quarter of the host's inbound connections), the oldest silent
// waiting one giving way to a newcomer when that queue is full (else the newcomer is closed).
// A running connection that has sent nothing kGiveWayAfter after its accept gives its turn up
// as soon as another connection of its address waits; a turn goes to the oldest waiting
// connection that has spoken, else to the oldest. A waiting connection whose handshake time
// has passed is dropped at its address's next turn.
//
// So a flood of silent connections from one address holds neither threads nor the honest peers
// of that address (a NAT, a relay host) for long: an honest peer speaks first, at once, and
// so never gives way; and a crowd of honest peers behind one address gets through in turns.
// Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/libp2p/host/resource_manager.h"
#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p {

class HandshakeGate {
 public:
  using Clock = std::chrono::steady_clock;

  // One accepted connection.
  struct Pending {
    Pending(std::shared_ptr<RawConn> conn, std::string from, Clock::time_point at, uint64_t n)
        : raw(std::move(conn)), ip(std::move(from)), accepted(at), id(n) {}
    const std::shared_ptr<RawConn> raw;
    const std::string ip;
    const Clock::time_point accepted;
    const uint64_t id;
    // Set by the upgrade's first read of a byte.
    std::atomic<bool> heard{false};
    // Set when it has claimed a waiting connection's turn by giving way; read and written with
    // the gate's mu_ held.
    bool yielding = false;
  };

  enum class Outcome { kRun, kQueued, kRefused };
  struct Admission {
    Outcome outcome = Outcome::kRefused;
    // Waiting connections that gave way: the caller closes them and gives back their slots.
    std::vector<std::shared_ptr<Pending>> dropped;
  };

  // How long a running connection may stay silent before it gives way to a waiting one: far
  // more than an honest peer, which speaks first, takes to send its first bytes.
  static constexpr std::chrono::milliseconds kGiveWayAfter{500};

  // `handshakes` counts the running connections per IP under its limit; a waiting one may wait
  // `wait_limit` after its accept.
  HandshakeGate(ResourceManager& handshakes, size_t queue_per_ip, Clock::duration wait_limit)
      : handshakes_(handshakes), queue_per_ip_(queue_per_ip), wait_limit_(wait_limit) {}
  HandshakeGate(const HandshakeGate&) = delete;
  HandshakeGate& operator=(const HandshakeGate&) = delete;

  // A new connection: kRun when its upgrade may start now (on a thread of its own).
  Admission Admit(std::shared_ptr<Pending> conn);
  // The upgrade of a running connection ended. Result: the waiting connection of its address
  // whose upgrade takes its turn (to run on the same thread), or null; `dropped` gets waiting
  // connections whose time passed (closed and given back by the caller).
  std::shared_ptr<Pending> Finished(const Pending& conn,
                                    std::vector<std::shared_ptr<Pending>>& dropped);
  // Every waiting connection, taken out (the host closes).
  std::vector<std::shared_ptr<Pending>> TakeWaiting();

  size_t Waiting(const std::string& ip) const;
  // Whether the running `conn` may give way now: true when a waiting connection of its address
  // has no other running one giving way to it already, and then that turn is claimed for it. So
  // several silent connections that look at once never give way for one waiting newcomer.
  bool ClaimGiveWay(Pending& conn);

  // The upgrade's view of a running connection: reads that mark it heard, and that fail
  // (kClosed) once it has been silent kGiveWayAfter while another connection of its address
  // waits. The connection keeps the handle for its life; the gate must outlive the upgrade.
  std::unique_ptr<RawConn> Watch(std::shared_ptr<Pending> conn);

 private:
  struct Address {
    std::vector<std::shared_ptr<Pending>> running;  // oldest first
    std::deque<std::shared_ptr<Pending>> waiting;   // oldest first
    size_t yielding = 0;  // running connections that claimed a turn for a waiting one
  };
  static bool Silent(Pending& conn);
  void DropExpiredLocked(Address& a, std::vector<std::shared_ptr<Pending>>& dropped);

  ResourceManager& handshakes_;
  const size_t queue_per_ip_;
  const Clock::duration wait_limit_;
  mutable core::Mutex mu_;
  std::map<std::string, Address> addresses_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p
