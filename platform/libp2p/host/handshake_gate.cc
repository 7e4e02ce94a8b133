/*
 * Rations handshake slots per IP address. Admit lets a connection run, queues it or turns it away;
 * Finished hands the ended connection's slot to a waiting one or releases it, and both return the
 * connections they dropped to the caller. A running connection that has sent nothing can be made
 * to give way: its reads go through the wrapper from Watch, which asks ClaimGiveWay and then fails
 * the read. mu_ guards the lists and the yielding counts, while `heard` is an atomic used without
 * the lock.
 */
#include "platform/libp2p/host/handshake_gate.h"

#include <algorithm>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p {

// Bytes that have arrived but are still unread count as speech too, as `heard` is set only after a
// read returns some.
bool HandshakeGate::Silent(Pending& conn) {
  return !conn.heard.load(std::memory_order_relaxed) && !conn.raw->InputPending();
}

void HandshakeGate::DropExpiredLocked(Address& a, std::vector<std::shared_ptr<Pending>>& dropped) {
  const auto now = Clock::now();
  std::erase_if(a.waiting, [&](const std::shared_ptr<Pending>& p) {
    if (now - p->accepted < wait_limit_) return false;
    dropped.push_back(p);
    return true;
  });
}

HandshakeGate::Admission HandshakeGate::Admit(std::shared_ptr<Pending> conn) {
  Admission out;
  core::MutexLock lock(mu_);
  Address& a = addresses_[conn->ip];
  DropExpiredLocked(a, out.dropped);
  if (handshakes_.ReserveHandshake(conn->ip)) {
    a.running.push_back(std::move(conn));
    out.outcome = Outcome::kRun;
    return out;
  }
  if (a.waiting.size() >= queue_per_ip_) {
    // The oldest waiting connection that has said nothing gives its place to the new one.
    auto it = std::find_if(a.waiting.begin(), a.waiting.end(),
                           [](const std::shared_ptr<Pending>& p) { return Silent(*p); });
    if (it != a.waiting.end()) {
      out.dropped.push_back(std::move(*it));
      a.waiting.erase(it);
    }
  }
  // Still full when every waiting connection has spoken, or when the queue size is zero; the
  // newcomer is then turned away.
  if (a.waiting.size() >= queue_per_ip_) {
    // The lookup above may have just created this entry, and an empty one is not left behind.
    if (a.running.empty() && a.waiting.empty()) addresses_.erase(conn->ip);
    return out;
  }
  a.waiting.push_back(std::move(conn));
  out.outcome = Outcome::kQueued;
  return out;
}

std::shared_ptr<HandshakeGate::Pending> HandshakeGate::Finished(
    const Pending& conn, std::vector<std::shared_ptr<Pending>>& dropped) {
  core::MutexLock lock(mu_);
  auto found = addresses_.find(conn.ip);
  if (found == addresses_.end()) return nullptr;
  Address& a = found->second;
  auto it = std::find_if(a.running.begin(), a.running.end(),
                         [&](const std::shared_ptr<Pending>& p) { return p.get() == &conn; });
  // A connection that gave way has handed its turn on already.
  if (it == a.running.end()) return nullptr;
  // The claim ends with its connection; leaving it counted would keep later silent connections
  // from yielding.
  if ((*it)->yielding && a.yielding > 0) --a.yielding;
  a.running.erase(it);
  DropExpiredLocked(a, dropped);
  std::shared_ptr<Pending> next;
  if (!a.waiting.empty()) {
    // The oldest that has spoken goes first; else the oldest.
    auto spoke = std::find_if(a.waiting.begin(), a.waiting.end(),
                              [](const std::shared_ptr<Pending>& p) { return !Silent(*p); });
    if (spoke == a.waiting.end()) spoke = a.waiting.begin();
    next = std::move(*spoke);
    a.waiting.erase(spoke);
    // The successor inherits the slot: the reservation is neither released nor taken again, so the
    // address's count stays the same.
    a.running.push_back(next);
  } else {
    handshakes_.ReleaseHandshake(conn.ip);
  }
  if (a.running.empty() && a.waiting.empty()) addresses_.erase(found);
  return next;
}

// Running connections and their reservations are left alone; they still end through Finished.
std::vector<std::shared_ptr<HandshakeGate::Pending>> HandshakeGate::TakeWaiting() {
  std::vector<std::shared_ptr<Pending>> out;
  core::MutexLock lock(mu_);
  for (auto& [ip, a] : addresses_) {
    for (auto& p : a.waiting) out.push_back(std::move(p));
    a.waiting.clear();
  }
  return out;
}

size_t HandshakeGate::Waiting(const std::string& ip) const {
  core::MutexLock lock(mu_);
  auto it = addresses_.find(ip);
  return it == addresses_.end() ? 0 : it->second.waiting.size();
}

bool HandshakeGate::ClaimGiveWay(Pending& conn) {
  core::MutexLock lock(mu_);
  auto it = addresses_.find(conn.ip);
  if (it == addresses_.end()) return false;
  Address& a = it->second;
  if (conn.yielding) return true;
  // Each yielding connection is matched with one waiting: with 2 waiting and 1 yielding another
  // may yield, with 2 and 2 it may not.
  if (a.waiting.size() <= a.yielding) return false;
  conn.yielding = true;
  ++a.yielding;
  return true;
}

namespace {

// A running connection's reads for its upgrade (HandshakeGate::Watch).
class WatchedRawConn final : public RawConn {
 public:
  WatchedRawConn(HandshakeGate& gate, std::shared_ptr<HandshakeGate::Pending> conn)
      : gate_(gate), conn_(std::move(conn)) {}

  core::Result<size_t> Read(std::span<uint8_t> buf) override {
    RawConn& raw = *conn_->raw;
    if (conn_->heard.load(std::memory_order_relaxed)) return raw.Read(buf);
    // Until its first bytes, the connection looks up now and then whether it must give way.
    constexpr auto kLook = std::chrono::milliseconds(100);
    for (;;) {
      const auto now = Clock::now();
      const auto give_way_at = conn_->accepted + HandshakeGate::kGiveWayAfter;
      if (now >= give_way_at && !raw.InputPending() && gate_.ClaimGiveWay(*conn_)) {
        return core::Fail(ClosedError());
      }
      // The first look comes at the give-way time, later ones every 100 ms.
      Deadline until = now < give_way_at ? give_way_at : now + kLook;
      // The reader's own deadline wins when it comes first: if it is 30 ms away and the look 100
      // ms, its expiry is returned to the reader instead of starting another round.
      const bool last = deadline_ && *deadline_ <= *until;
      raw.SetReadDeadline(last ? deadline_ : until);
      auto n = raw.Read(buf);
      // Puts the reader's own deadline back, or the short one would make later reads expire early.
      raw.SetReadDeadline(deadline_);
      if (n && *n > 0) conn_->heard.store(true, std::memory_order_relaxed);
      if (n || last || !n.error().Is(kDeadlineExceeded)) return n;
    }
  }
  core::Status Write(core::ByteView data) override { return conn_->raw->Write(data); }
  core::Status WriteV(std::span<const core::ByteView> parts) override {
    return conn_->raw->WriteV(parts);
  }
  void SetReadDeadline(Deadline deadline) override {
    deadline_ = deadline;
    conn_->raw->SetReadDeadline(deadline);
  }
  void SetWriteDeadline(Deadline deadline) override { conn_->raw->SetWriteDeadline(deadline); }
  void Close() override { conn_->raw->Close(); }
  std::string LocalAddr() const override { return conn_->raw->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->raw->RemoteAddr(); }
  bool InputPending() override { return conn_->raw->InputPending(); }

 private:
  HandshakeGate& gate_;
  const std::shared_ptr<HandshakeGate::Pending> conn_;
  Deadline deadline_;  // the reader's own; one reader at a time
};

}  // namespace

std::unique_ptr<RawConn> HandshakeGate::Watch(std::shared_ptr<Pending> conn) {
  return std::make_unique<WatchedRawConn>(*this, std::move(conn));
}

}  // namespace zelk::libp2p
