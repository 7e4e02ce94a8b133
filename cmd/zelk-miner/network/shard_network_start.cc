#include "cmd/zelk-miner/network/shard_network_start.h"

#include <thread>

#include "cmd/zelk-miner/network/cap_announce_addrs.h"
#include "p2pnet/announce_addrs.h"
#include "p2pnet/listen_addr.h"
#include "p2pnet/new_host.h"
#include "p2pnet/reserve_circuit.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

// Go's %v of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : " ") + items[i];
  return out + "]";
}

// What the tasks and the stop function share.
struct Running {
  p2pnet::P2PHost host;
  std::unique_ptr<p2pnet::ShardServer> fetch;
  std::unique_ptr<p2pnet::ShardUploadServer> upload;
  std::unique_ptr<p2pnet::BatchServer> batch;
  std::unique_ptr<ShardDiscovery> discovery;
  std::vector<PeerAddrs> relays;
  std::vector<std::string> base;  // read-only once set
  std::function<void(const std::string&, const std::vector<std::string>&)> on_ready;
  core::LogFn log;
  ShardNetworkTimings timings;
  std::string miner_addr;
  const Context* daemon = nullptr;
  Context stopped;  // ended by the stop function
  // Ends with the daemon's context or the stop function; the calls to relays and DHT peers
  // run under it.
  http::CancelToken cancel;
  // Ends the calls in flight once `cancel` ends: closing the host fails their dials and
  // streams at once, where a peer that does not answer would hold each for up to 30 s.
  std::thread watch;

  // Waits `d`; true once the daemon's context or the stop function ended the tasks.
  bool Ended(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      if (daemon->Done()) return true;
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      if (stopped.WaitFor(std::min<std::chrono::steady_clock::duration>(
              left, std::chrono::milliseconds(200)))) {
        return true;
      }
    }
  }

  // Renews every reservation, caps the list and reports it.
  std::vector<std::string> Recompute() {
    std::vector<std::string> addrs = base;
    for (const auto& r : relays) {
      if (cancel.Done()) break;
      auto circuit = p2pnet::ReserveCircuit(std::nullopt, host.host.get(), r.id, r.addrs);
      if (!circuit) {
        log("p2p: relay " + r.id + " unavailable: " + circuit.error().Text());
        continue;
      }
      addrs.push_back(*circuit);
    }
    addrs = CapAnnounceAddrs(addrs, kAnnounceAddrLimit);
    if (on_ready) on_ready(host.host->ID().ToString(), addrs);
    return addrs;
  }

  void RefreshRelays() {
    while (!Ended(timings.relay_refresh)) (void)Recompute();
  }

  void AnnounceOnce() {
    const auto addrs = Recompute();
    auto st = discovery->Announce(cancel.WithTimeout(timings.announce_timeout), miner_addr, addrs);
    if (!st) {
      log("p2p: dht announce failed: " + st.error().Text());
    } else {
      log("p2p: announced " + miner_addr + " in the DHT");
    }
  }

  void AnnounceProvider() {
    if (auto st = discovery->WaitForRoutingPeers(cancel.WithTimeout(timings.routing_wait)); !st) {
      log("p2p: no DHT peer for announce yet: " + st.error().Text());
    }
    if (Ended(std::chrono::milliseconds(0))) return;
    AnnounceOnce();
    while (!Ended(timings.announce)) AnnounceOnce();
  }

  ~Running() {
    stopped.Cancel();
    if (watch.joinable()) watch.join();
  }

  // Starts the watch over the daemon's context and the stop function.
  void Watch() {
    watch = std::thread([this] {
      while (!Ended(std::chrono::hours(1))) {
      }
      cancel.Cancel();
      host.host->Close();
    });
  }

  // Ends the watch (and with it the calls in flight), waits for the tasks, closes the rest.
  void Stop(std::vector<std::thread>& tasks) {
    stopped.Cancel();
    if (watch.joinable()) watch.join();
    for (auto& t : tasks) {
      if (t.joinable()) t.join();
    }
    Close();
  }

  void Close() {
    if (discovery) discovery->Close();
    if (batch) batch->Close();
    if (upload) upload->Close();
    if (fetch) fetch->Close();
    host.Close();
  }
};

}  // namespace

core::Result<std::string> PeerIDOfWalletKey(const eth::PrivateKey& key) {
  ASSIGN_OR_RETURN(auto id, libp2p::PrivateKey::Secp256k1FromSecret(key.SecretBytes()));
  return libp2p::PeerId::FromPublicKey(id.Public()).ToString();
}

core::Result<std::string> ResolveQUICListenAddr(const std::string& listen,
                                                const std::string& quic_listen) {
  const std::string_view explicit_quic = core::TrimSpace(quic_listen);
  if (!explicit_quic.empty()) return std::string(explicit_quic);
  if (!core::TrimSpace(listen).empty()) return p2pnet::QUICListenAddr(listen);
  return core::Fail("p2p QUIC needs -p2p-listen or -p2p-quic-listen");
}

core::Result<std::function<void()>> StartShardNetworkWith(const Context& ctx,
                                                          const P2PSettings& s,
                                                          ShardNetworkDeps deps) {
  if (core::TrimSpace(s.listen).empty()) return std::function<void()>([] {});
  auto run = std::make_shared<Running>();
  run->log = deps.log;
  run->timings = deps.timings;
  run->on_ready = s.on_ready;
  run->miner_addr = s.miner_addr;
  run->daemon = &ctx;
  ASSIGN_OR_RETURN(run->relays, ParsePeerAddrs(s.relays));
  std::vector<std::string> listen = {s.listen};
  if (s.enable_quic) {
    if (core::TrimSpace(s.quic_listen).empty()) {
      return core::Fail("QUIC is enabled but no QUIC listen address was resolved");
    }
    listen.push_back(s.quic_listen);
  }
  std::optional<libp2p::PrivateKey> identity;
  if (s.priv != nullptr) {
    auto key = libp2p::PrivateKey::Secp256k1FromSecret(s.priv->SecretBytes());
    if (!key) return core::Fail(core::Error::Wrap("p2p host", key.error()));
    identity = std::move(*key);
  }
  const bool relayed = !run->relays.empty();
  auto host = p2pnet::NewHost({.key_path = s.key_path,
                               .listen_addrs = listen,
                               .key = identity ? &*identity : nullptr,
                               .enable_relay = relayed,
                               .enable_hole_punching = relayed,
                               .allow_quic = s.enable_quic,
                               .public_host = s.public_host});
  if (!host) return core::Fail(core::Error::Wrap("p2p host", host.error()));
  run->host = std::move(*host);
  run->cancel = ctx.Token().Child();
  run->Watch();
  std::vector<std::thread> tasks;
  // A failed start leaves nothing running.
  auto fail = [&](core::Error e) -> core::Result<std::function<void()>> {
    run->Stop(tasks);
    return core::Fail(std::move(e));
  };
  const std::string id = run->host.host->ID().ToString();
  const std::string wallet(core::TrimSpace(s.wallet_peer_id));
  if (!wallet.empty() && wallet != id) {
    return fail(
        core::Error::New("p2p identity " + id + " does not match miner wallet identity " + wallet));
  }
  auto fetch = p2pnet::ShardServer::New(run->host.host, std::move(deps.fetch));
  if (!fetch) return fail(core::Error::Wrap("p2p shard server", fetch.error()));
  run->fetch = std::move(*fetch);
  if (s.disable_upload) {
    run->log("p2p: upload protocol disabled (-p2p-upload=false); clients use the gateway");
  } else {
    auto upload = p2pnet::ShardUploadServer::New(run->host.host, std::move(deps.upload));
    if (!upload) return fail(core::Error::Wrap("p2p upload server", upload.error()));
    run->upload = std::move(*upload);
    if (deps.authorize) run->upload->SetAuthorizer(std::move(deps.authorize));
    // The receipts of uploads taken here are co-signed here too: a miner that only its relay
    // reaches has no other way in for the gateway's batch request.
    if (deps.sign_batch) {
      auto batch = p2pnet::BatchServer::New(run->host.host, std::move(deps.sign_batch));
      if (!batch) return fail(core::Error::Wrap("p2p batch server", batch.error()));
      run->batch = std::move(*batch);
    }
  }
  auto peers = ParsePeerAddrs(s.peers);
  if (!peers) return fail(peers.error());
  auto discovery = deps.new_discovery(run->cancel, run->host, *peers, true);
  if (!discovery) return fail(core::Error::Wrap("p2p discovery", discovery.error()));
  run->discovery = std::move(*discovery);
  run->base = p2pnet::AnnounceAddrs(run->host.host->Addrs(), s.public_host);
  const auto first = run->Recompute();
  run->log("p2p: serving shards as peer " + id + ", announcing " + ListText(first));

  tasks.emplace_back([run] { run->RefreshRelays(); });
  if (!peers->empty()) {
    tasks.emplace_back([run] { run->AnnounceProvider(); });
  } else {
    run->log(
        "p2p: no bootstrap peers configured (-p2p-peers): the miner is reachable only by peers "
        "that already know it");
  }
  auto joined = std::make_shared<std::vector<std::thread>>(std::move(tasks));
  return std::function<void()>([run, joined] { run->Stop(*joined); });
}

}  // namespace zelk::miner
