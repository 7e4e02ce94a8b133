/*
 * Turns a block into units of work per step by comparing two reads of the committed store and by
 * counting the events the block emitted. Before keeps the first read in before_, the caller runs
 * one block, and After takes the second read and fills a map keyed by step path. Store differences
 * serve the steps whose progress shows in counters or queues, and events serve those that announce
 * what they did. The watched intents must be set ahead of Before, since both reads count receipts
 * over the same list.
 */
#include "bench/block_work.h"

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/hex.h"
#include "x/ostrel/types/names.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/money/economics/solvency.h"

namespace zelk::bench {

namespace {

namespace keeper = storage::keeper;

constexpr std::string_view kEnd = "storagev2.end/";
constexpr std::string_view kLifecycle = "storagev2.end/ProcessLifecycleBlock/";

std::string End(std::string_view step) { return std::string(kEnd) + std::string(step); }
std::string Lifecycle(std::string_view step) { return std::string(kLifecycle) + std::string(step); }
std::string Moderation(std::string_view step) { return "ostrel.begin/" + std::string(step); }
// Nests one level deeper than End: AdvanceUnpaidRepairs becomes
// storagev2.end/ExpireOverdueChallenges/AdvanceUnpaidRepairs, a path of its own beside that of its
// parent step.
std::string Expiry(std::string_view step) {
  return End("ExpireOverdueChallenges/") + std::string(step);
}

// The repair tasks the block opened without a reward (each listed for the funding walk).
uint64_t OpenedUnpaid(const chain::BlockResult& b) {
  uint64_t n = 0;
  for (const chain::Event& e : b.end_block_events) {
    if (e.type != "ostrel.storage_repair_task_requested") continue;
    for (const auto& a : e.attributes) {
      if (a.key == "reward_wei" && a.value == "0") ++n;
    }
  }
  return n;
}

}  // namespace

// Looks through the begin-block and the end-block lists alike. Two events carrying "challenges" of
// 3 and 4 give 7 when that attribute is named and 2 when none is. An event without the named
// attribute adds nothing, and a value that does not start with a number makes std::stoull throw.
uint64_t Events(const chain::BlockResult& b, std::string_view type, std::string_view count_of) {
  uint64_t n = 0;
  for (const auto* list : {&b.begin_block_events, &b.end_block_events}) {
    for (const chain::Event& e : *list) {
      if (e.type != type) continue;
      if (count_of.empty()) {
        ++n;
        continue;
      }
      for (const auto& a : e.attributes) {
        if (a.key == count_of) n += std::stoull(a.value);
      }
    }
  }
  return n;
}

const std::map<std::string, std::string>& BlockWork::Units() {
  // Built once and never freed, so the returned reference holds until the program exits. After
  // fills the same keys, so a meter added in one place needs its entry in the other.
  static const auto* units = new std::map<std::string, std::string>{
      {End("ProcessStorageChallengeBlock"), "miner records examined"},
      {End("ProcessRetrievalProbeBlock"), "probe steps"},
      {End("ExpireOverdueChallenges"), "challenges closed and repairs opened"},
      {Expiry("AdvanceUnpaidRepairs"), "unpaid repair tasks funded or dropped"},
      {End("SweepRetainedChallenges"), "challenges, proofs and markers pruned"},
      {End("SweepRetainedTasks"), "tasks pruned"},
      {End("SweepRepairTasks"), "repair tasks ended"},
      {End("SweepDeleteTasks"), "delete tasks ended"},
      {End("CheckSolvencyIfDue"), "intent and miner records read"},
      {End("ProcessEpochBlock"), "blocks of a distribution pass"},
      {Lifecycle("AutoFinalize"), "intents finalised"},
      {Lifecycle("SweepPurges"), "receipt slots purged"},
      {Moderation("ExpireFreezes"), "freezes ended"},
      {Moderation("ExpireReportPayloads"), "report payloads cleared"},
  };
  return *units;
}

// A record that is absent or cannot be read leaves its counters at zero.
BlockWork::Counters BlockWork::Read(SteadyNetwork& net, int64_t now) {
  Counters c;
  chain::Context ctx = net.Committed();
  const keeper::Keeper& k = net.Keeper();
  if (auto gen = keeper::getChallengeGenState(k, ctx); gen && gen->found) {
    c.gen_epoch = gen->value.EpochIndex;
    c.gen_examined = gen->value.Examined;
  }
  if (auto probe = keeper::GetProbeGenState(k, ctx); probe && probe->found) {
    c.probe_epoch = probe->value.EpochIndex;
    c.probe_examined = probe->value.Examined;
  }
  auto store = k.store(ctx);
  for (const storage::Hash& id : purged_) {
    // Looks at slots 0 to 5 only, so a watched intent adds at most 6 to the count.
    for (uint16_t slot = 0; slot < 6; ++slot) {
      auto held = store.Has(keeper::SlotReceiptKey(id, slot));
      if (held && *held) ++c.receipts;
    }
  }
  // The challenges whose deadline has come by `now`: what the expiry closes.
  const core::Bytes from{storage::keeper::prefix::kChallengeDeadline};
  // Built from now + 1 so that a deadline equal to now still counts: with now at 1000, a challenge
  // due at 1000 is in and one due at 1001 is out.
  const core::Bytes until = keeper::ChallengeDeadlineKey(now + 1, storage::Hash{});
  if (auto it = store.Ascending(from, core::ByteView(until)); it) {
    for (; (*it)->Valid(); (*it)->Next()) ++c.due_challenges;
    (void)(*it)->Close();
  }
  const core::Bytes unpaid = keeper::UnpaidRepairPrefix();
  core::Bytes unpaid_end = unpaid;
  // Raising the last byte gives the first key past the prefix, so the walk covers the whole list.
  // This holds only while that byte is below 0xff, as it would otherwise wrap to zero.
  ++unpaid_end.back();
  if (auto it = store.Ascending(unpaid, core::ByteView(unpaid_end)); it) {
    for (; (*it)->Valid(); (*it)->Next()) ++c.unpaid_repairs;
    (void)(*it)->Close();
  }
  auto distribution = store.Has(keeper::EpochDistributionKey());
  c.distributing = distribution && *distribution;
  return c;
}

// Both reads need the same cut-off for deadlines. Time() + 1 here equals the Time() that After
// uses when the block moves the clock by one second.
void BlockWork::Before(SteadyNetwork& net) {
  // The next block's time: what is due in it.
  before_ = Read(net, net.Time() + 1);
}

std::map<std::string, uint64_t> BlockWork::After(SteadyNetwork& net) {
  const Counters after = Read(net, net.Time());
  const chain::BlockResult& b = net.LastBlock();
  std::map<std::string, uint64_t> done;
  // Within one epoch the work is the growth of the counter, so 40 before and 65 after give 25.
  // When the epoch has changed, the old count is no base for the new one and the new count is
  // taken whole. The probe meter below works the same way.
  done[End("ProcessStorageChallengeBlock")] =
      after.gen_epoch == before_.gen_epoch ? after.gen_examined - before_.gen_examined
                                           : after.gen_examined;
  done[End("ProcessRetrievalProbeBlock")] =
      after.probe_epoch == before_.probe_epoch ? after.probe_examined - before_.probe_examined
                                               : after.probe_examined;
  // The min keeps the unsigned subtraction from wrapping when more challenges are due after the
  // block than before. With 5 due before, 2 after and 4 repair requests, the result is 3 + 4 = 7.
  done[End("ExpireOverdueChallenges")] =
      (before_.due_challenges - std::min(before_.due_challenges, after.due_challenges)) +
      Events(b, "ostrel.storage_repair_task_requested");
  // The rows the walk took off the list: those there before and those the block added, less
  // those left.
  const uint64_t listed = before_.unpaid_repairs + OpenedUnpaid(b);
  // With 10 rows listed before, 2 opened unpaid in the block and 9 left, the walk took off 3.
  done[Expiry("AdvanceUnpaidRepairs")] = listed - std::min(listed, after.unpaid_repairs);
  done[End("SweepRetainedChallenges")] =
      Events(b, "ostrel.storage_challenge_retention_pruned", "challenges") +
      Events(b, "ostrel.storage_challenge_retention_pruned", "proofs") +
      Events(b, "ostrel.storage_challenge_retention_pruned", "markers");
  done[End("SweepRetainedTasks")] = Events(b, "ostrel.storage_task_retention_pruned");
  done[End("SweepRepairTasks")] = Events(b, "ostrel.storage_repair_task_expired") +
                                  Events(b, "ostrel.storage_repair_task_reopened");
  done[End("SweepDeleteTasks")] = Events(b, "ostrel.storage_delete_task_expired");
  // A distribution that starts and ends in one block leaves no record, only its event.
  done[End("ProcessEpochBlock")] =
      before_.distributing || after.distributing || Events(b, "ostrel.storage_epoch") > 0 ? 1 : 0;
  done[Lifecycle("AutoFinalize")] = Events(b, "ostrel.storage.auto_finalized");
  // Slots still held after the block are not counted: 12 before and 6 after give 6.
  done[Lifecycle("SweepPurges")] = before_.receipts - std::min(before_.receipts, after.receipts);
  done[Moderation("ExpireFreezes")] =
      Events(b, ostrel::kEventExpire) + Events(b, ostrel::kEventWithdraw);
  done[Moderation("ExpireReportPayloads")] = Events(b, ostrel::kEventPayloadCleared);
  // The check reads every intent and every miner record at the heights it runs.
  done[End("CheckSolvencyIfDue")] =
      net.Height() % keeper::kSolvencyCheckInterval == 0
          ? net.Deals().size() + net.MinerIds().size()
          : 0;
  // before_ stays as it was, so Before must run again ahead of the next block; otherwise the store
  // differences would span two blocks and the events only the last.
  return done;
}

}  // namespace zelk::bench
