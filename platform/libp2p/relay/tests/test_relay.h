// A minimal circuit relay v2 relay for tests on loopback: it grants every reservation and
// forwards CONNECT to a reserved peer over a stop stream, copying bytes both ways; CONNECT to
// a peer without a reservation gets NO_RESERVATION.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/relay/messages.h"

namespace zelk::libp2p::relay::testing {

class TestRelay {
 public:
  static std::shared_ptr<TestRelay> Start() {
    HostConfig config;
    config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    auto relay = std::shared_ptr<TestRelay>(new TestRelay());
    relay->host_ = Host::New(std::move(config)).value();
    std::weak_ptr<TestRelay> weak = relay;
    relay->host_->SetStreamHandler(std::string(kHopProtocol), [weak](std::shared_ptr<Stream> s) {
      if (auto r = weak.lock()) r->Hop(std::move(s));
    });
    return relay;
  }
  ~TestRelay() { host_->Close(); }
  Host& host() { return *host_; }
  // The relay's first address with its /p2p suffix.
  std::string Addr() const { return host_->Addrs().front() + "/p2p/" + host_->ID().ToString(); }

 private:
  TestRelay() = default;
  static pb::HopMessage Status(pb::Status st) {
    pb::HopMessage m;
    m.Type = pb::HopMessage_Type::STATUS;
    m.Status = st;
    return m;
  }
  static void Pipe(std::shared_ptr<Stream> from, std::shared_ptr<Stream> to) {
    uint8_t buf[16384];
    for (;;) {
      auto n = from->Read(buf);
      if (!n || *n == 0) break;
      if (!to->Write(core::ByteView(buf, *n))) break;
    }
    (void)to->CloseWrite();  // the other direction may still run
  }

  void Hop(std::shared_ptr<Stream> s) {
    auto msg = ReadHop(*s);
    if (!msg) return;
    if (msg->Type == pb::HopMessage_Type::RESERVE) {
      {
        std::lock_guard lock(mu_);
        reserved_.insert(s->RemotePeer());
      }
      auto ok = Status(pb::Status::OK);
      ok.Reservation.Emplace().Expire = 4102444800;  // 2100-01-01
      (void)WriteHop(*s, ok);
      s->Close();
      return;
    }
    if (!msg->Peer) return;
    auto dest = PeerId::FromBytes(msg->Peer->Id);
    bool reserved = false;
    {
      std::lock_guard lock(mu_);
      reserved = dest && reserved_.count(*dest) > 0;
    }
    if (!reserved) {
      (void)WriteHop(*s, Status(pb::Status::NO_RESERVATION));
      s->Close();
      return;
    }
    auto stop = host_->NewStream(*dest, {std::string(kStopProtocol)},
                                 After(std::chrono::seconds(10)));
    if (!stop) {
      (void)WriteHop(*s, Status(pb::Status::CONNECTION_FAILED));
      s->Close();
      return;
    }
    pb::StopMessage connect;
    connect.Type = pb::StopMessage_Type::CONNECT;
    connect.Peer.Emplace().Id = s->RemotePeer().bytes();
    const bool sent = WriteStop(**stop, connect).has_value();
    auto answer = sent ? ReadStop(**stop) : core::Result<pb::StopMessage>(core::Fail("not sent"));
    if (!answer || answer->Status != pb::Status::OK) {
      (void)WriteHop(*s, Status(pb::Status::CONNECTION_FAILED));
      s->Close();
      return;
    }
    if (!WriteHop(*s, Status(pb::Status::OK))) return;
    std::thread back(Pipe, *stop, s);
    Pipe(s, *stop);
    back.join();
  }

  std::shared_ptr<Host> host_;
  std::mutex mu_;
  std::set<PeerId> reserved_;
};

}  // namespace zelk::libp2p::relay::testing
