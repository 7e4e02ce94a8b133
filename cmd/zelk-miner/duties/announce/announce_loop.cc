/*
 * Sends the miner's provider announcements from three paths: the periodic loop, the store watch
 * and the reconnect hook. All of them go through AnnounceEndpoint, which holds the miner's
 * announce_mu, so two submissions never overlap. Each path asks Serving first and logs a failed
 * announcement instead of passing it on, which leaves the next refresh to try again.
 */
#include "cmd/zelk-miner/duties/announce/announce_loop.h"

#include <mutex>
#include <utility>

#include "cmd/zelk-miner/core/miner.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {
namespace {

int64_t UnixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

ProviderAnnouncer::ProviderAnnouncer(Miner& miner, WallClock clock, WaitFn wait)
    : m_(miner), clock_(std::move(clock)), wait_(std::move(wait)) {}

bool ProviderAnnouncer::Serving() const { return m_.Serving(UnixNanos(clock_())); }

core::Status ProviderAnnouncer::AnnounceEndpoint(const Context& ctx) {
  // Held from reading the miner's state until the submission returns, so an announcement built
  // from older state cannot be sent after a newer one.
  std::lock_guard<std::mutex> lock(m_.announce_mu);
  // The peer id and the addresses come from one snapshot, so the message cannot pair an id with
  // addresses from a different reading.
  const PeerSnapshot peer = m_.PeerSource().Snapshot();
  storage::MsgAnnounceProvider msg;
  msg.Signer = m_.address;
  msg.Endpoint = m_.endpoint;
  msg.CapacityBytes = AnnouncedCapacity();
  // The chain checks the expiry against its block time.
  msg.ExpiresAtUnix =
      m_.chain_clock.ChainNow(
          std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count()) +
      kProviderRecordSeconds;
  msg.PeerId = peer.peer_id;
  msg.PeerAddrs = peer.addrs;
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  ASSIGN_OR_RETURN(SubmittedTx sent,
                   m_.Tx().SubmitMaybeFree(
                       ctx.Token(), kAnnounceGas, false,
                       {TxMessage{std::string(kMsgAnnounceProviderTypeURL), std::move(value)}}));
  // Both outcomes count as success for the caller: an unconfirmed inclusion is only logged, and
  // the next refresh sends a new message anyway.
  if (sent.inclusion_confirmed) {
    m_.Log()("announced endpoint " + m_.endpoint + " (tx " + sent.hash + ")");
  } else {
    m_.Log()("announcement of endpoint " + m_.endpoint + " submitted (tx " + sent.hash +
             "), inclusion not confirmed");
  }
  return {};
}

// `serving` is the caller's memory of the last decision, so a change is logged once and not on
// every tick. It is updated before the announcement, whose failure does not undo it.
void ProviderAnnouncer::Check(const Context& ctx, std::string_view reason, bool& serving) {
  const bool now_serving = Serving();
  if (now_serving != serving) {
    m_.Log()(now_serving ? "miner is serving again; resuming announcements"
                         : "miner is not serving (no public endpoint, relay reservation stale); "
                           "pausing announcements and new assignments");
    serving = now_serving;
  }
  if (!serving) return;
  if (auto st = AnnounceEndpoint(ctx); !st) {
    m_.Log()(std::string(reason) + ": " + st.error().Text());
  }
}

uint64_t ProviderAnnouncer::AnnouncedCapacity() const {
  return m_.StoreNow().can_store ? m_.capacity.load() : 0;
}

void ProviderAnnouncer::StoreWatchLoop(const Context& ctx, Duration every) {
  // The baseline is taken before the first wait, so the state at start-up is not announced here;
  // the first check of AnnounceLoop covers it.
  bool could = m_.StoreNow().can_store;
  while (wait_(ctx, every)) {
    (void)m_.Store().Probe();  // its outcome is in the store's health
    const StoreView v = m_.StoreNow();
    if (v.can_store == could) continue;
    // Recorded before the serving check and the submission, so a change that could not be
    // announced is not retried on the next probe; a later announcement reads the capacity afresh.
    could = v.can_store;
    m_.Log()(could ? "shard store takes shards again; announcing the declared capacity"
                   : "shard store cannot take shards (" + v.reason +
                         "); announcing no free capacity until it can");
    if (!Serving()) continue;
    if (auto st = AnnounceEndpoint(ctx); !st) {
      m_.Log()("announce the store's state: " + st.error().Text());
    }
  }
}

void ProviderAnnouncer::AnnounceLoop(const Context& ctx) {
  bool serving = false;
  Check(ctx, "announce endpoint on startup", serving);
  while (wait_(ctx, kAnnounceEvery)) Check(ctx, "refresh provider record", serving);
}

void ProviderAnnouncer::AnnounceAfterReconnect(
    const Context& ctx, const std::function<core::Status(const Context&)>& mining_status) {
  if (Serving()) {
    if (auto st = AnnounceEndpoint(ctx); !st) {
      m_.Log()("announce endpoint after reconnect: " + st.error().Text());
    }
  }
  if (auto st = mining_status(ctx); !st) {
    m_.Log()("mining status after reconnect: " + st.error().Text());
  }
}

}  // namespace zelk::miner
