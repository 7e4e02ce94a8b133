// Getting the exact bytes of a repair task's shard onto the miner's disk: the miner's own
// store, else a committed holder (its HTTP endpoint, then the gateway's relay), else a rebuild
// from the other shards of the segment with the Reed-Solomon code. Every shard obtained is
// verified against the size and hash it was fetched for before it is used; the store never
// overwrites a different shard. Nothing here logs, and only a rebuild asks a source again
// (kRebuildRetryPauses); each network fetch has its own 60 s deadline under the caller's token.
//
// Gateway calls (outside service):
//   GET <gateway>/intents/<intent>/shards?segment_index=<n>   the shard grid (shard_grid.h)
//   GET <gateway>/shards/<hash>?intent=<intent>                a shard's raw bytes (the relay)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/repair/slow_sources.h"
#include "cmd/zelk-miner/gateway/shard_grid.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "platform/encoding/ip_address.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

class DiskGuard;

// The largest repair shard (the largest legal segment), and a segment's whole size, which k
// data shards share.
inline constexpr int64_t kMaxRepairShardBytes = core::kMaxSegmentSize;
inline constexpr std::chrono::seconds kShardFetchDeadline{60};

// What the acquisition runs on; every pointer must outlive the acquirer.
struct ShardAcquireEnv {
  std::string gateway;  // base URL without trailing "/"
  // A GET of a gateway path with the miner's client (Miner::Get).
  std::function<core::Result<GatewayReply>(const http::CancelToken&, std::string_view path)> get;
  // The erasure policy is read from the chain when set; otherwise 4 + 2.
  ChainQueryClient* chain = nullptr;
  // The guarded client of direct holder fetches (p2pnet::NewGuardedHTTPClient).
  http::Client* shard_fetch = nullptr;
  // The relay's client, reading at most `max_body` bytes of a body; no dial guard.
  std::function<std::shared_ptr<http::Client>(size_t max_body)> relay_client;
  ShardStore* store = nullptr;
  DiskGuard* disk = nullptr;  // none: every write is admitted
  // Waits `delay` or until the token ends (its error then). A rebuild's pauses before asking
  // a failed source again go through it.
  RetryWait wait = WaitOrCancel;
  // Whether this miner may dial a holder's endpoint itself (EndpointDialable with the guard's
  // rule); none: every endpoint given. A rebuild reads the others, whose copies come through the
  // gateway's relay, only as far as the holders it can dial leave it short.
  std::function<bool(std::string_view endpoint)> dialable;
  // A rebuild's read under way this long no longer counts as one that will come: the next
  // source waiting for its turn starts beside it. A read through the gateway's relay first waits
  // its turn in the gateway's line for that holder (at most about 10 s, then it is answered
  // busy), so it turns slow later: a spare started while it waits would only lengthen the lines
  // every other repair's relayed reads wait in.
  std::chrono::milliseconds slow_read = std::chrono::seconds(8);
  std::chrono::milliseconds slow_relayed_read = std::chrono::seconds(20);
};

// A rebuild's source that failed is asked again after each of these pauses, on its own, while
// the others' reads go on; the shards read are kept: a holder answers busy while it serves two
// reads to one peer, and every relayed read comes from the gateway's one peer, so in a burst of
// repairs most refusals are passing.
inline constexpr std::chrono::milliseconds kRebuildRetryPauses[] = {
    std::chrono::seconds(2), std::chrono::seconds(5)};

// Whether a holder's endpoint names a host this miner's guarded client would dial: a host name
// (its addresses are checked when it is dialled), or an IP literal that `blocked` (the guard's
// rule when none) lets through; never an endpoint without a host.
[[nodiscard]] bool EndpointDialable(
    std::string_view endpoint,
    const std::function<bool(const std::optional<encoding::IpAddress>&)>& blocked);

// How the shards one acquisition copied came: from a holder's endpoint, or through the
// gateway's relay (the fetches of a rebuild run at once, hence the counters).
struct ShardReads {
  std::atomic<int> direct{0};
  std::atomic<int> relayed{0};
};

// The source shards of one segment that a rebuild read but could not yet use (fewer than k came),
// each with the hash it was verified against: the acquisition's next try starts with them
// instead of reading them from their holders again. At most k - 1 shards of one segment, held
// by one acquisition and dropped with it.
struct KeptShards {
  struct Shard {
    int32_t index = 0;
    std::string hash;
    core::Bytes data;
  };
  std::vector<Shard> shards;
};

// Errors: "repair shard has no hash commitment to verify against", "repair shard commitment has
// no positive size (got %d)", "repair shard is %d bytes, commitment says %d", and
// ResolveShardHash's (shard_hash_rules.h).
[[nodiscard]] core::Status VerifyRepairShard(std::string_view hash, int64_t committed_size,
                                             core::ByteView data);

class ShardAcquirer {
 public:
  explicit ShardAcquirer(ShardAcquireEnv env) : env_(std::move(env)) {}

  // The executor's entry. Errors: the task checks ("repair task names no intent", "repair task
  // names no shard hash", "repair task names no positive shard size (got %d)", "repair task
  // shard size %d exceeds the largest legal segment (16777216)", "repair task has negative
  // segment/shard index (%d/%d)"), then "direct copy failed (%v); reconstruction failed: %w".
  // Each copy read from a holder is counted in `reads` when given (as by the calls below); a
  // rebuild starts with the shards in `kept` and leaves there those it read when it falls short.
  [[nodiscard]] core::Result<core::Bytes> Fetch(const http::CancelToken& cancel,
                                                const storage::RepairTaskView& task,
                                                ShardReads* reads = nullptr,
                                                KeptShards* kept = nullptr) const;
  // Writes the shard unless the same bytes are already stored. Errors: "refusing to store shard
  // %q for intent %q", "data volume is nearly full; free up space and retry", "refusing to
  // overwrite different shard %s for intent %s", "read existing shard %s for intent %s: %w",
  // and the write's own.
  [[nodiscard]] core::Status Store(core::ByteView data, const storage::RepairTaskView& task) const;

  // The stored copy when its length and hash match the task's; nothing otherwise.
  std::optional<core::Bytes> Local(const storage::RepairTaskView& task) const;
  // The committed holders of the shard in the grid's order, the first verified copy.
  // Errors: "no shard hash to fetch", the grid's, "no holder served shard %s: %w" (the last
  // holder's error), "no committed holder for shard %s in segment %d of intent %s".
  [[nodiscard]] core::Result<core::Bytes> FromSources(const http::CancelToken& cancel,
                                                      std::string_view intent, int32_t segment,
                                                      std::string_view hash, int64_t size,
                                                      ShardReads* reads = nullptr) const;
  // One holder: its endpoint (when given), then the relay. Errors: "gateway relay: %w" (relay
  // bytes that fail verification), "direct holder failed (%v); gateway relay failed: %w",
  // "gateway relay failed: %w".
  [[nodiscard]] core::Result<core::Bytes> Copy(const http::CancelToken& cancel,
                                               std::string_view intent, std::string_view endpoint,
                                               std::string_view hash, int64_t size,
                                               ShardReads* reads = nullptr) const;
  // Errors: "gateway relay: no positive size commitment for shard %s", the transport's,
  // RelayRefusal's (relay_refusal.h), "returned more than the committed %d bytes".
  [[nodiscard]] core::Result<core::Bytes> Relay(const http::CancelToken& cancel,
                                                std::string_view intent, std::string_view hash,
                                                int64_t size) const;
  // The grid's rows of one segment in the gateway's order. Errors: "read shard grid for intent
  // %s: %w", "shard grid for intent %s: HTTP %d", "decode shard grid for intent %s: %w".
  [[nodiscard]] core::Result<std::vector<SegmentShardRow>> SegmentShards(
      const http::CancelToken& cancel, std::string_view intent, int32_t segment) const;
  // k and m (4 and 2 for an absent or zero value). "read erasure policy for intent %s: %w".
  [[nodiscard]] core::Result<std::pair<int, int>> Erasure(const http::CancelToken& cancel,
                                                          std::string_view intent) const;
  // The rebuild from the other shards of the segment, read from their holders at once: every
  // holder this miner can dial, and as many of the others through the gateway's relay as the
  // shards in hand and the reads under way (those not yet slow_read old, slow_relayed_read for
  // a source only the relay reaches) leave short of k, each
  // next one starting when a read fails or turns slow; the reads still running stop once k are
  // in. The sources on a holder slow for this acquirer's reads a moment ago (slow_sources.h)
  // come after the others reached the same way, and those on the miner the grid names for the
  // lost shard after all. A source that failed is asked again after each of kRebuildRetryPauses. Errors: Erasure's, "shard index %d is
  // outside the %d-shard segment", "repair task shard size %d exceeds the protocol maximum %d
  // for a %d-data-shard segment", the grid's, "only %d of %d required source shards readable for segment %d of intent %s (%s)"
  // (each other shard index in order: "shard %d read", "shard %d from <holder>: <its copy's
  // error>", "shard %d not committed in the shard grid", "shard %d not in the shard grid",
  // "shard %d no usable hash and size in the shard grid"; joined by "; "),
  // "reconstruct segment %d of intent %s: %w", "rebuilt shard failed verification: %w".
  // With `kept`: the shards there whose index and hash the grid still names are used and not
  // read again; a rebuild short of k leaves every shard it holds there (those it read and
  // those it took), one that fails before its reads (the policy, the grid, the task's index or
  // size) leaves it as it was, and any other end empties it.
  [[nodiscard]] core::Result<core::Bytes> Rebuild(const http::CancelToken& cancel,
                                                  const storage::RepairTaskView& task,
                                                  ShardReads* reads = nullptr,
                                                  KeptShards* kept = nullptr) const;

 private:
  // The reads of Rebuild: `sources` (one a shard index) into `slots` until `k` are filled,
  // `filled` counting them; each source's outcome in `why` ("read", "from <holder>: <error>").
  // Sources held by `lost_holder` (when not empty) are read after all the others.
  void ReadSources(const http::CancelToken& cancel, std::string_view intent,
                   const std::vector<const SegmentShardRow*>& sources,
                   std::string_view lost_holder, int k,
                   std::vector<core::Bytes>& slots, int& filled, std::vector<std::string>& why,
                   ShardReads* reads) const;

  ShardAcquireEnv env_;
  // The holders slow for this acquirer's rebuilds a moment ago, shared by its copies.
  std::shared_ptr<SlowSources> slow_ = std::make_shared<SlowSources>();
};

// A GET of <endpoint>/shards/<hash>.bin?intent=<intent> through p2pnet::FetchShardHTTP (at most
// 64 MiB, checked against the hash) under a 60 s deadline; its errors unchanged.
[[nodiscard]] core::Result<core::Bytes> FetchShardDirect(const http::CancelToken& cancel,
                                                         http::Client* client,
                                                         std::string_view endpoint,
                                                         std::string_view intent,
                                                         std::string_view hash);

}  // namespace zelk::miner
