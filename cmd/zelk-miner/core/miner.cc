/*
 * Builds the miner's record and answers the questions that need more than one of its fields. New
 * prepares the shard directory, derives the identity from the transaction client's key, opens the
 * store and clears partial uploads; a failure in a directory or clean-up step returns an error and
 * no record. Afterwards Get reaches the gateway, while StoreNow, ChainNowUnix and Serving combine
 * the current state anew on each call.
 */
#include "cmd/zelk-miner/core/miner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/gateway/gateway_reads.h"
#include "cmd/zelk-miner/reachability/serving_decision.h"
#include "cmd/zelk-miner/store/private_dir.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/eth/address.h"

namespace zelk::miner {
http::ClientOptions MinerHTTPOptions() {
  return CutBodyOptions(std::chrono::seconds(30), size_t{8} << 20);
}

core::Result<std::unique_ptr<Miner>> Miner::New(std::string_view gateway, TxClient& tx,
                                                std::string_view data_dir, http::Client& http,
                                                PartialCleanup& partials, core::LogFn log,
                                                os::FileSystem& fs) {
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<Miner> m(new Miner());
  m->data_dir = std::string(data_dir);
  m->shard_dir = (std::filesystem::path(m->data_dir) / "shards").string();
  // The directory has to exist before the store is opened on it and the clean-up scans it.
  RETURN_IF_ERROR(MakePrivateDirs(m->shard_dir));
  const eth::PublicKey pub = tx.Key().ToPublicKey();
  m->address_hex = eth::LowerHex(eth::AddressOf(pub));
  const auto compressed = pub.Compressed();
  m->pub_key_hex = "0x" + core::HexEncode(core::ByteView(compressed.data(), compressed.size()));
  m->address = tx.Address();
  while (!gateway.empty() && gateway.back() == '/') gateway.remove_suffix(1);
  m->gateway = std::string(gateway);
  m->tx_ = &tx;
  m->http_ = &http;
  m->log_ = std::move(log);
  // The store is given m->log_, not the parameter, which was moved from just above.
  m->store_ = std::make_unique<ShardStore>(m->shard_dir, fs, m->log_);
  auto removed = partials.CleanupPartialShards(m->shard_dir);
  if (!removed) return core::Fail(core::Error::Wrap("clean partial shards", removed.error()));
  if (*removed > 0) {
    m->log_("removed " + std::to_string(*removed) +
            " partial shard file(s) left by an interrupted upload");
  }
  return m;
}

core::Result<GatewayReply> Miner::Get(const Context& ctx, std::string_view path) const {
  return Get(ctx.Token(), path);
}

core::Result<GatewayReply> Miner::Get(const http::CancelToken& cancel,
                                      std::string_view path) const {
  http::Request req;
  // Plain concatenation: New stripped the trailing slashes from the gateway, so `path` must bring
  // its own leading "/".
  req.url = gateway + std::string(path);
  ASSIGN_OR_RETURN(http::Response resp, http_->Do(req, cancel));
  return GatewayReply{resp.status, std::move(resp.body)};
}

StoreView Miner::StoreNow() const {
  StoreView v = store_->Health().View();
  const DiskGuard* guard = disk.load();
  // The guard is consulted only while the store itself can still accept shards, so a reason
  // already reported by its health is not overwritten by the disk message. The pointer is loaded
  // once into a local, so the null check and the calls see the same guard.
  if (v.can_store && guard != nullptr && guard->Low()) {
    char text[96];
    // Gigabytes are decimal here: 1500000000 free bytes print as "1.5 GB free".
    std::snprintf(text, sizeof text, " is nearly full: %.1f GB free, reserve %.1f GB",
                  static_cast<double>(guard->FreeBytes()) / 1e9,
                  static_cast<double>(guard->Reserve()) / 1e9);
    v.state = StoreState::kFull;
    v.reason = std::string("the data volume") + text;
    v.can_store = false;
  }
  return v;
}

int64_t Miner::ChainNowUnix() const {
  // The system clock is used because its epoch gives Unix time; a steady clock has no such
  // relation to the chain's time.
  const int64_t local = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  return chain_clock.ChainNow(local);
}

bool Miner::Serving(int64_t now_unix_nanos) const {
  return DecideServing(endpoint, p2p_upload_disabled, PeerSource().Snapshot(), now_unix_nanos)
      .serving;
}

}  // namespace zelk::miner
