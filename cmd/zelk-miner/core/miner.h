// The daemon's central record: who the miner is, where it keeps its shards, what it declared,
// and the state that its routes, handlers and workers share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/core/chain_clock.h"
#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/metrics.h"
#include "cmd/zelk-miner/core/partial_cleanup.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/reachability/peer_snapshot.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/http/client.h"
#include "platform/http/curl_client.h"
#include "platform/os/file_system.h"

namespace zelk::miner {

class ChainLookups;
class ChainQueryClient;
class DiskGuard;
class EvmClaimClient;

// A gateway reply as `Get` gives it: the status is the caller's to judge.
struct GatewayReply {
  int status = 0;
  std::string body;
};

// The settings of the miner's own gateway client: 30 s for the whole request, the body cut at
// 8 MiB.
http::ClientOptions MinerHTTPOptions();

class Miner {
 public:
  // Creates `data_dir`/shards (mode 0700, parents included), derives the key's addresses and
  // removes the partial shard files an interrupted upload left ("clean partial shards: %w";
  // logs "removed %d partial shard file(s) left by an interrupted upload" when any went).
  // `tx`, `http` and `fs` must outlive the record. The shard store writes through `fs`: the
  // local file system, or a test's fault-injecting one.
  static core::Result<std::unique_ptr<Miner>> New(std::string_view gateway, TxClient& tx,
                                                  std::string_view data_dir, http::Client& http,
                                                  PartialCleanup& partials, core::LogFn log,
                                                  os::FileSystem& fs = os::LocalFileSystem());

  // A GET of the gateway URL followed by `path` with the miner's client. Transport errors are
  // errors; any status is a reply.
  core::Result<GatewayReply> Get(const Context& ctx, std::string_view path) const;
  core::Result<GatewayReply> Get(const http::CancelToken& cancel, std::string_view path) const;

  // The chain id of the transaction client.
  const std::string& ChainID() const { return tx_->ChainID(); }
  TxClient& Tx() const { return *tx_; }
  const core::LogFn& Log() const { return log_; }
  // The shard files under `shard_dir`, shared by the routes, the intake and the duties.
  ShardStore& Store() const { return *store_; }
  // What the store can do now: its health (store_health.h), and full while the disk guard is
  // low.
  StoreView StoreNow() const;

  // Set once by the start-up, before any reader runs.
  std::string gateway;     // without trailing "/"
  std::string data_dir;
  std::string shard_dir;   // data_dir + "/shards"
  std::string address;     // bech32 account of the key
  std::string address_hex;  // "0x" + 40 lower-case digits
  std::string pub_key_hex;  // "0x" + the compressed public key, lower case
  std::string endpoint;     // the public endpoint registered on chain
  bool p2p_upload_disabled = false;
  core::BigInt stake_units;  // declared stake, wei
  uint64_t capacity_floor = 0, capacity_ceiling = 0, capacity_max = 0;
  std::string upload_auth_mode = "off";
  uint64_t evm_chain_id = 0;

  // Changed by capacity scaling while routes read it.
  std::atomic<uint64_t> capacity{0};
  // The local clock against the chain's (measured by the status report, which holds the record
  // as const: the clock's readings are atomics of their own).
  mutable ChainClock chain_clock;
  // Unix seconds by the chain's time: the local clock less a skew beyond the tolerance.
  int64_t ChainNowUnix() const;
  // Set by a failed challenge poll, cleared by the next successful one.
  std::atomic<bool> chain_down{false};
  MinerMetrics metrics;

  // The chain reads of the upload checks; none without a chain RPC. Published once by the
  // start-up, before the HTTP service starts.
  ChainLookups* chain = nullptr;
  // The chain node's query client (with -chain-rpc) and the EVM claim client (with -evm-rpc),
  // or none; published once by the start-up, they outlive the record.
  ChainQueryClient* chain_queries = nullptr;
  // The query client of the duties' reads (ChainNode::DutyQueries), or none: chain_queries.
  ChainQueryClient* duty_queries = nullptr;
  ChainQueryClient* DutyQueries() const {
    return duty_queries != nullptr ? duty_queries : chain_queries;
  }
  EvmClaimClient* evm = nullptr;

  // The disk guard or none; published once by the start-up.
  std::atomic<DiskGuard*> disk{nullptr};

  // The peer identity that the shard network's readiness reports feed.
  PeerIdentityBoard peer_board;
  // Where the serving decision and /status read the peer identity: `peer_board` unless the
  // start-up publishes another source, once, before any reader runs; it outlives the record.
  const PeerSnapshotSource* peer_source = nullptr;
  const PeerSnapshotSource& PeerSource() const {
    return peer_source != nullptr ? *peer_source : peer_board;
  }
  // Whether readers can reach the miner at `now_unix_nanos` (serving_decision.h).
  bool Serving(int64_t now_unix_nanos) const;
  // Keeps provider announcements (the loop's and the restore hook's) one at a time.
  std::mutex announce_mu;
  // Run after the chain connection comes back (reconnect.h); none: nothing to run. Published
  // once by the start-up, before the workers start.
  RestoreHook on_restore;

 private:
  Miner() = default;
  TxClient* tx_ = nullptr;
  http::Client* http_ = nullptr;
  core::LogFn log_;
  std::unique_ptr<ShardStore> store_;
};

}  // namespace zelk::miner
