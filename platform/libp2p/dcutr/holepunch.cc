/*
 * Carries out a direct connection upgrade from either end of a relayed stream. Initiate exchanges
 * CONNECT messages, times the answer, sends SYNC and dials after half the round trip; Respond
 * answers from the stream handler and dials once SYNC arrives. Both reach the network through
 * Dial, which uses the hook in the options or else DialFromListenPort. The service holds the host
 * weakly and locks it per call, and mu_ guards closed_, which stops new background attempts.
 */
#include "platform/libp2p/dcutr/holepunch.h"

#include <thread>

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/tcp/tcp_transport.h"

namespace zelk::libp2p::dcutr {
namespace {

// One budget for a whole address list, not for each address: one that hangs for 4 seconds leaves 1
// second for those after it.
constexpr auto kDialTimeout = std::chrono::seconds(5);

core::Error Malformed(std::string_view what) {
  return core::Error::New("dcutr: malformed message: " + std::string(what));
}

pb::HolePunch Message(pb::HolePunch_Type type, const std::vector<std::string>& addrs) {
  pb::HolePunch m;
  m.Type = type;
  for (const auto& a : addrs) {
    if (auto ma = encoding::Multiaddr::Parse(a)) m.ObsAddrs.push_back(ma->Bytes());
  }
  return m;
}

core::Result<pb::HolePunch> Read(ByteStream& s) {
  ASSIGN_OR_RETURN(auto bytes, ReadLengthPrefixed(s, kMaxMessageSize));
  return DecodeHolePunch(bytes);
}

core::Status Write(ByteStream& s, const pb::HolePunch& m) {
  return WriteLengthPrefixed(s, EncodeHolePunch(m));
}

core::Status Expect(const pb::HolePunch& m, pb::HolePunch_Type type) {
  if (m.Type == type) return {};
  return core::Fail("dcutr: unexpected message type " +
                    std::to_string(static_cast<int32_t>(m.Type)));
}

bool IsTcp(const encoding::Multiaddr& ma) {
  const auto& c = ma.components();
  return c.size() >= 2 && c[1].protocol->code == encoding::kProtoTcp &&
         (c[0].protocol->code == encoding::kProtoIp4 || c[0].protocol->code == encoding::kProtoIp6);
}

}  // namespace

core::Result<pb::HolePunch> DecodeHolePunch(core::ByteView bytes) {
  pb::HolePunch m;
  if (auto st = m.Unmarshal(bytes); !st) return core::Fail(Malformed(st.error().Text()));
  return m;
}

core::Bytes EncodeHolePunch(const pb::HolePunch& msg) {
  auto bytes = msg.Marshal();  // byte strings and enums always encode
  return bytes ? std::move(*bytes) : core::Bytes();
}

std::vector<std::string> ObservedAddrs(const pb::HolePunch& msg) {
  std::vector<std::string> out;
  // A bad entry is skipped instead of failing the message, so one unreadable address does not cost
  // the others.
  for (const auto& b : msg.ObsAddrs) {
    auto ma = encoding::Multiaddr::FromBytes(b);
    if (!ma || ma->empty() || ma->FirstOf(encoding::kProtoP2pCircuit) != nullptr) continue;
    // Binary forms whose text does not read back (an empty DNS name) cannot be dialled.
    std::string text = ma->ToString();
    if (encoding::Multiaddr::Parse(text)) out.push_back(std::move(text));
  }
  return out;
}

std::shared_ptr<HolePunchService> HolePunchService::Start(const std::shared_ptr<Host>& host,
                                                          Options options) {
  std::shared_ptr<HolePunchService> svc(new HolePunchService(host, std::move(options)));
  // The handler holds a weak pointer, so its registration does not keep the service alive; a
  // running Respond does, through `self`.
  std::weak_ptr<HolePunchService> weak = svc;
  host->SetStreamHandler(std::string(kProtocol), [weak](std::shared_ptr<Stream> s) {
    if (auto self = weak.lock()) self->Respond(std::move(s));
  });
  return svc;
}

void HolePunchService::Close() {
  if (auto h = host_.lock()) h->RemoveStreamHandler(std::string(kProtocol));
  {
    // InitiateInBackground tests closed_ and starts its thread under this same mutex, so an
    // attempt is either refused or already in attempts_ when the join begins. Joining outside the
    // lock lets late callers be refused without waiting.
    core::MutexLock lock(mu_);
    closed_ = true;
  }
  attempts_.JoinAll();
}

void HolePunchService::InitiateInBackground(const PeerId& peer) {
  core::MutexLock lock(mu_);
  if (closed_) return;
  // The raw `this` stays valid because attempts_ is destroyed first and waits for its threads.
  attempts_.Go([this, peer] { (void)Initiate(peer); });
}

core::Status HolePunchService::Dial(Host& host, const PeerId& peer,
                                    const std::vector<std::string>& addrs, bool initiator) {
  const Deadline deadline = After(kDialTimeout);
  if (options_.dial) return options_.dial(peer, addrs, initiator, deadline);
  return DialFromListenPort(host, peer, addrs, initiator, deadline);
}

// A's side: answer CONNECT with our addresses, then dial at SYNC.
void HolePunchService::Respond(std::shared_ptr<Stream> s) {
  auto host = host_.lock();
  if (host == nullptr || !s->Limited()) {
    s->Reset();  // hole punching only upgrades relayed connections
    return;
  }
  s->SetDeadline(After(options_.stream_timeout));
  auto connect = Read(*s);
  if (!connect || !Expect(*connect, pb::HolePunch_Type::CONNECT)) {
    s->Reset();
    return;
  }
  const std::vector<std::string> theirs = ObservedAddrs(*connect);
  const std::vector<std::string> ours = options_.own_addrs ? options_.own_addrs() : std::vector<std::string>{};
  // Write comes last in the condition, so CONNECT goes out only when both address lists have
  // entries; otherwise the peer gets a reset.
  if (theirs.empty() || ours.empty() ||
      !Write(*s, Message(pb::HolePunch_Type::CONNECT, ours))) {
    s->Reset();
    return;
  }
  auto sync = Read(*s);
  s->Close();
  if (!sync || !Expect(*sync, pb::HolePunch_Type::SYNC)) return;
  (void)Dial(*host, s->RemotePeer(), theirs, false);  // B retries when this fails
}

// Only a failed Dial leads to another attempt; a failure to open the stream or in the exchange
// returns at once. Each attempt opens a new stream with its own deadline and asks for the own
// addresses again.
core::Status HolePunchService::Initiate(const PeerId& peer) {
  auto host = host_.lock();
  if (host == nullptr) return core::Fail(ClosedError());
  core::Error last = core::Error::New("dcutr: no attempt");
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (host->IsConnected(peer)) return {};
    const std::vector<std::string> ours =
        options_.own_addrs ? options_.own_addrs() : std::vector<std::string>{};
    if (ours.empty()) return core::Fail("dcutr: no addresses to send");
    const Deadline deadline = After(options_.stream_timeout);
    ASSIGN_OR_RETURN(auto s, host->NewStream(peer, {std::string(kProtocol)}, deadline, true));
    s->SetDeadline(deadline);
    // Taken before the write, so the measured time includes sending CONNECT and the peer's
    // handling of it.
    const auto sent_at = Clock::now();
    RETURN_IF_ERROR(Write(*s, Message(pb::HolePunch_Type::CONNECT, ours)));
    auto answer = Read(*s);
    const auto rtt = Clock::now() - sent_at;
    if (!answer) return core::Fail(answer.error());
    RETURN_IF_ERROR(Expect(*answer, pb::HolePunch_Type::CONNECT));
    const std::vector<std::string> theirs = ObservedAddrs(*answer);
    if (theirs.empty()) return core::Fail("dcutr: peer sent no addresses");
    RETURN_IF_ERROR(Write(*s, Message(pb::HolePunch_Type::SYNC, {})));
    s->Close();
    // SYNC needs about half the round trip to reach the peer, which dials on receipt: with an rtt
    // of 80 ms, waiting 40 ms makes the two dials start at about the same time.
    std::this_thread::sleep_for(rtt / 2);
    auto st = Dial(*host, peer, theirs, true);
    if (st) return {};
    last = st.error();
  }
  return core::Fail(last);
}

core::Status DialFromListenPort(Host& host, const PeerId& peer,
                                const std::vector<std::string>& addrs, bool initiator,
                                Deadline deadline) {
  core::Error last = core::Error::New("dcutr: no TCP address to dial");
  // As bound: a host listening on every interface leaves from the unspecified address, so that
  // the route picks the source (its first interface address is loopback's).
  const std::vector<std::string> listen = host.ListenAddrs();
  for (const auto& a : addrs) {
    auto ma = encoding::Multiaddr::Parse(a);
    if (!ma || !IsTcp(*ma)) continue;
    // Only the transport part is dialled; a trailing /p2p component is cut off, and the peer's
    // identity is compared after the upgrade.
    const std::string target = ma->SplitP2p().transport.ToString();
    const uint32_t family = ma->components()[0].protocol->code;
    std::string local;
    // The local address must be of the target's family, as a socket bound to an IPv4 address
    // cannot connect to an IPv6 one.
    for (const auto& l : listen) {
      auto lm = encoding::Multiaddr::Parse(l);
      if (lm && IsTcp(*lm) && lm->components()[0].protocol->code == family) {
        local = l;
        break;
      }
    }
    if (local.empty()) {
      last = core::Error::New("dcutr: host has no TCP listen address");
      continue;
    }
    auto raw = tcp::DialFrom(local, target, deadline);
    if (!raw) {
      last = raw.error();
      continue;
    }
    // The direction follows the handshake role. Only the initiator names the peer it expects, so
    // for the responder the comparison below is what ties the connection to `peer`.
    auto added = host.AddConnection(std::move(*raw),
                                    initiator ? Direction::kOutbound : Direction::kInbound,
                                    initiator ? &peer : nullptr, false);
    if (added && *added == peer) return {};
    last = added ? core::Error::New("dcutr: the direct connection reached " + added->ToString())
                 : added.error();
  }
  return core::Fail(last);
}

}  // namespace zelk::libp2p::dcutr
