// What the end-of-block steps did in one block, in the units their cost grows with, counted
// from the state before and after the block and from the block's own events: the miner records
// the challenge generation examined, the probe generation's steps, the intents the automatic
// finalisation finished, the receipt slots the purge removed, the challenges the expiry closed
// and the repairs it opened, the unpaid automatic tasks its funding walk took off its list, the
// records the retention sweeps pruned, the tasks the task sweeps
// ended, the freezes and report payloads the moderation sweeps ended, the rows the solvency
// check read, and whether the reward distribution had a pass under way. A step of no meter does
// a fixed amount of work a block, counted as one.
//
//   BlockWork work;
//   work.Before(net);
//   net.Step();
//   std::map<std::string, uint64_t> done = work.After(net);  // by step path (BlockCost)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/steady_network.h"

namespace zelk::bench {

// The number of the block's events of `type`, or the sum of their attribute `count_of` when
// one is named.
uint64_t Events(const chain::BlockResult& b, std::string_view type,
                std::string_view count_of = {});

class BlockWork {
 public:
  // The unit of every metered step, by its path.
  static const std::map<std::string, std::string>& Units();

  // The intents whose receipt slots the purge meter counts (those that are or will be
  // terminated); the purge takes a whole intent in one block, before a queue read could see it.
  void WatchPurges(std::vector<storage::Hash> intents) { purged_ = std::move(intents); }

  // Reads what the meters compare against; call right before the block.
  void Before(SteadyNetwork& net);
  // The units each metered step did in the block run since Before.
  std::map<std::string, uint64_t> After(SteadyNetwork& net);

 private:
  struct Counters {
    uint64_t gen_epoch = 0, gen_examined = 0;
    uint64_t probe_epoch = 0, probe_examined = 0;
    uint64_t receipts = 0;  // receipt slots of the watched intents
    uint64_t due_challenges = 0;
    uint64_t unpaid_repairs = 0;  // automatic tasks listed as opened without a reward
    bool distributing = false;
  };
  Counters Read(SteadyNetwork& net, int64_t now);

  Counters before_;
  std::vector<storage::Hash> purged_;
};

}  // namespace zelk::bench
