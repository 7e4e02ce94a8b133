// A rebuild's reads of its sources (ShardAcquirer::ReadSources) and which holders it may dial.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <optional>
#include <thread>

#include "cmd/zelk-miner/duties/repair/shard_acquire.h"
#include "platform/core/mutex.h"
#include "platform/encoding/address_blocked.h"
#include "x/storage/types/peer/endpoint.h"

namespace zelk::miner {
namespace {

// How often a source waiting for its turn looks at the token between the others' changes.
constexpr std::chrono::milliseconds kTurnSlice{20};

}  // namespace

bool EndpointDialable(
    std::string_view endpoint,
    const std::function<bool(const std::optional<encoding::IpAddress>&)>& blocked) {
  const std::string host = storage::EndpointHost(endpoint);
  if (host.empty()) return false;
  const std::optional<encoding::IpAddress> ip = encoding::IpAddress::Parse(host);
  if (!ip) return true;
  return !(blocked ? blocked(ip) : encoding::AddressBlocked(ip));
}

void ShardAcquirer::ReadSources(const http::CancelToken& cancel, std::string_view intent,
                                const std::vector<const SegmentShardRow*>& sources,
                                std::string_view lost_holder, int k,
                                std::vector<core::Bytes>& slots, int& filled,
                                std::vector<std::string>& why, ShardReads* reads) const {
  // As many sources are read at once as the shards in hand leave short of k: the holders this
  // miner can dial first, in the grid's order, then those only the gateway's relay reaches. A
  // holder's link is shared by every repair reading from it in a burst (and every relayed read
  // goes through the gateway's one peer, which each holder serves two reads at a time), so a
  // read beyond k would only slow the reads that other repairs wait for. The next source takes
  // its turn when a read fails or has gone on past its slow mark (a relayed read's the later).
  // A holder slow for this acquirer's reads a moment ago (slow_sources.h) comes after the others
  // reached the same way (a slow holder this miner dials still before the gateway's relay, the
  // narrowest way of all), and the holder that lost the shard being rebuilt after every other:
  // what it still holds of the segment is the least likely to come, and a wiped holder behind a
  // NAT would answer "not found" only after its turn in the gateway's line.
  struct Placed {
    const SegmentShardRow* row;
    bool relayed;  // only the gateway's relay reaches its holder
    // 0 dialled, 1 dialled from a slow holder, 2 and 3 the same relayed; 4 to 7 those on the
    // holder that lost the shard
    int rank;
  };
  std::vector<Placed> placed;
  placed.reserve(sources.size());
  for (const SegmentShardRow* row : sources) {
    const bool relayed = row->endpoint.empty() || (env_.dialable && !env_.dialable(row->endpoint));
    const bool lost = !lost_holder.empty() && row->miner_address == lost_holder;
    const bool slow = slow_->Slow(row->miner_address);
    placed.push_back({row, relayed, 4 * int{lost} + 2 * int{relayed} + int{slow}});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.rank < b.rank; });
  std::vector<const SegmentShardRow*> order;
  std::vector<std::chrono::milliseconds> slow_after;
  for (const Placed& p : placed) {
    order.push_back(p.row);
    slow_after.push_back(p.relayed ? env_.slow_relayed_read : env_.slow_read);
  }
  const http::CancelToken enough = cancel.Child();
  core::Mutex mu;
  std::condition_variable changed;
  // When each source's read under way began: the first ones' from the start, so that no later
  // source takes a turn before their threads have begun.
  std::vector<std::optional<std::chrono::steady_clock::time_point>> reading(order.size());
  for (size_t i = 0; i < order.size() && static_cast<int>(i) < k - filled; ++i) {
    reading[i] = std::chrono::steady_clock::now();
  }
  // The sources waiting for their turn: the first of them in the order takes it.
  std::vector<bool> waiting(order.size(), false);
  // Whether source i may start a read now: the shards in hand and the reads under way that
  // are not yet slow leave the rebuild short of k, and no source before it waits.
  const auto turn = [&](size_t i) REQUIRES(mu) {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int n = filled;
    for (size_t j = 0; j < reading.size(); ++j) {
      n += reading[j] && now - *reading[j] < slow_after[j];
    }
    return n < k && std::find(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(i), true) ==
                        waiting.begin() + static_cast<ptrdiff_t>(i);
  };
  const auto read = [&](size_t i) {
    const SegmentShardRow* row = order[i];
    for (size_t attempt = 0;; ++attempt) {
      if (attempt > 0) {
        if (attempt > std::size(kRebuildRetryPauses)) return;
        if (!env_.wait(enough, kRebuildRetryPauses[attempt - 1])) return;
      }
      {
        core::MutexLock lock(mu);
        if (!reading[i]) {
          waiting[i] = true;
          while (!enough.Done() && filled < k && !turn(i)) {
            changed.wait_for(lock.native(), kTurnSlice);
          }
          waiting[i] = false;
          changed.notify_all();
        }
        if (enough.Done() || filled >= k) return;
        reading[i] = std::chrono::steady_clock::now();
      }
      auto got = Copy(enough, intent, row->endpoint, row->shard_hash, row->shard_size, reads);
      core::MutexLock lock(mu);
      // A read cut because the rebuild had enough (or ended) says nothing of its holder unless
      // it had gone on past its mark.
      const bool late = std::chrono::steady_clock::now() - *reading[i] >= slow_after[i];
      if (got || late || !enough.Done()) slow_->Record(row->miner_address, !got || late);
      reading[i].reset();
      changed.notify_all();
      std::string& reason = why[static_cast<size_t>(row->shard_index)];
      if (!got) {
        reason =
            "from " +
            (row->miner_address.empty() ? std::string("an unnamed holder") : row->miner_address) +
            ": " + got.error().Text();
        continue;
      }
      reason = "read";
      if (filled >= k) return;
      slots[static_cast<size_t>(row->shard_index)] = std::move(*got);
      if (++filled == k) enough.Cancel();
      return;
    }
  };
  std::vector<std::jthread> fetches;
  fetches.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) fetches.emplace_back(read, i);
}

}  // namespace zelk::miner
