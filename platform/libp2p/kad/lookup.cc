/*
 * Runs a closest-peer search by keeping candidates in a map sorted by distance to the target and
 * querying them from short-lived threads. The calling thread picks fresh candidates and starts a
 * worker for each; a worker queries without the lock, then takes it to record the outcome, add the
 * peers it was told of and wake the caller. One mutex guards the candidates, counters and stop
 * flag. The search ends once no query is in flight and none can be started.
 */
#include "platform/libp2p/kad/lookup.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zelk::libp2p::kad {
namespace {

enum class State { kFresh, kAsking, kAnswered, kFailed };

struct Candidate {
  PeerRecord peer;
  State state = State::kFresh;
};

// Candidates ordered by distance to the target (the map key), each peer once.
class Candidates {
 public:
  Candidates(const KadKey& target, const PeerId& self) : target_(target), self_(KeyOf(self)) {}

  void Add(const PeerRecord& p) {
    const KadKey key = KeyOf(p.id);
    if (key == self_) return;
    auto [it, added] = by_distance_.try_emplace(Distance(target_, key), Candidate{p});
    // A peer named again only gains new addresses while it is fresh; once asked, its record and
    // state stay as they are, so it is not queried twice.
    if (!added && it->second.state == State::kFresh) {
      for (const auto& a : p.addrs) {
        auto& addrs = it->second.peer.addrs;
        if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(a);
      }
    }
  }

  // The fresh candidates among the k nearest that have not failed, nearest first.
  std::vector<Candidate*> FreshAmongNearest(size_t k) {
    std::vector<Candidate*> out;
    size_t seen = 0;
    for (auto& [d, c] : by_distance_) {
      if (c.state == State::kFailed) continue;
      // Peers being asked or already answered use up places too, while failed ones do not. With k
      // = 2 and states answered, failed, asking, fresh, the last is not returned: two places are
      // already taken.
      if (seen++ == k) break;
      if (c.state == State::kFresh) out.push_back(&c);
    }
    return out;
  }

  // At most the k peers of an answer nearest to the target, nearest first.
  std::vector<PeerRecord> NearestOf(std::vector<PeerRecord> answer, size_t k) const {
    if (answer.size() <= k) return answer;
    std::vector<std::pair<KadKey, size_t>> order;
    order.reserve(answer.size());
    for (size_t i = 0; i < answer.size(); ++i) {
      order.emplace_back(Distance(target_, KeyOf(answer[i].id)), i);
    }
    // Sorting pairs of distance and index leaves the records in place until the chosen k are moved
    // out; equal distances fall back to answer order.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end());
    std::vector<PeerRecord> out;
    out.reserve(k);
    for (size_t i = 0; i < k; ++i) out.push_back(std::move(answer[order[i].second]));
    return out;
  }

  std::vector<PeerRecord> Answered(size_t k) const {
    std::vector<PeerRecord> out;
    for (const auto& [d, c] : by_distance_) {
      if (out.size() == k) break;
      if (c.state == State::kAnswered) out.push_back(c.peer);
    }
    return out;
  }

 private:
  KadKey target_, self_;
  std::map<KadKey, Candidate> by_distance_;
};

}  // namespace

LookupResult RunLookup(const KadKey& target, const PeerId& self, std::vector<PeerRecord> seeds,
                       const QueryFn& query, const LookupOptions& options) {
  Candidates candidates(target, self);
  for (const auto& s : seeds) candidates.Add(s);
  LookupResult result;
  std::mutex mu;
  std::condition_variable cv;
  size_t in_flight = 0;
  bool stopped = false;
  std::vector<std::thread> workers;

  std::unique_lock lock(mu);
  for (;;) {
    if (!stopped) {
      for (Candidate* c : candidates.FreshAmongNearest(options.k)) {
        if (in_flight >= options.alpha || result.asked >= options.max_queries) break;
        c->state = State::kAsking;
        ++in_flight;
        ++result.asked;
        // The pointer c stays valid while other workers insert, because std::map does not move its
        // nodes. The peer is copied so that the query can read it without the lock.
        workers.emplace_back([&, c, peer = c->peer] {
          auto answer = query(peer);
          std::lock_guard guard(mu);
          --in_flight;
          if (answer) {
            c->state = State::kAnswered;
            for (const auto& p : candidates.NearestOf(std::move(*answer), options.k)) {
              candidates.Add(p);
            }
          } else {
            c->state = State::kFailed;
            ++result.failed;
          }
          if (options.stop && options.stop()) stopped = true;
          cv.notify_all();
        });
      }
    }
    // Nothing in flight after the start pass means no further answer can bring new candidates.
    // Holding the lock from this check into the wait keeps a worker's notification from being
    // missed.
    if (in_flight == 0) break;
    cv.wait(lock);
  }
  lock.unlock();
  for (auto& w : workers) w.join();
  result.closest = candidates.Answered(options.k);
  return result;
}

}  // namespace zelk::libp2p::kad
