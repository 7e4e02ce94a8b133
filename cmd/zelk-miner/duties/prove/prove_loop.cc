#include "cmd/zelk-miner/duties/prove/prove_loop.h"

#include <utility>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/prove/challenge_batches.h"
#include "cmd/zelk-miner/duties/prove/proof_builder.h"
#include "cmd/zelk-miner/gateway/challenge_list.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A list of texts as Go's %v writes a string slice: "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

ProveClock WithDefaults(ProveClock c) {
  if (!c.now_unix) {
    c.now_unix = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!c.now_steady) c.now_steady = std::chrono::steady_clock::now;
  if (!c.jitter) c.jitter = JitterDelay;
  if (!c.wait_until) {
    c.wait_until = [](const Context& ctx, SteadyTime until) {
      const auto left = until - std::chrono::steady_clock::now();
      return left > Duration::zero() ? ctx.WaitFor(left) : ctx.Done();
    };
  }
  return c;
}

}  // namespace

Prover::Prover(Miner& m, ProveClock clock) : m_(m), clock_(WithDefaults(std::move(clock))) {}

Prover::~Prover() = default;  // each future of std::async waits for its task

void Prover::Log(const std::string& line) const { m_.Log()(line); }

void Prover::NoteBuildFailure(const storage::ChallengeView& c, const core::Error& e) {
  const bool integrity = e.Is(kStoredBytesChanged);
  if (integrity || e.Is(kShardNotReadable)) {
    // A challenge the miner's own store could not answer fails on the chain as surely as a
    // proof that was never broadcast.
    m_.metrics.RecordProofFailure();
  }
  if (integrity) {
    // The record that vouched for these bytes must not outlive the failure: the next reader
    // checks them whole (and is refused).
    m_.metrics.RecordIntegrityFailure();
    m_.Store().DropCheck(c.IntentId, c.ShardHash);
    (void)m_.Store().Health().IntegrityFailed(ShardKey(c.ShardHash));
  }
  // The same challenge fails the same way at every poll until its deadline: one line, then
  // one every kRepeatLogEvery with how often it failed meanwhile.
  const std::string line = "challenge " + c.ChallengeId + ": " + e.Text();
  const auto now = clock_.now_steady();
  auto [it, fresh] = logged_.try_emplace(c.ChallengeId);
  if (!fresh && it->second.text == line && now < it->second.next) {
    ++it->second.repeats;
    return;
  }
  const uint64_t repeats = fresh ? 0 : it->second.repeats;
  it->second = LoggedFailure{line, now + kRepeatLogEvery, 0};
  Log(repeats == 0 ? line : line + " (failed " + std::to_string(repeats) + " more time(s) since)");
  if (logged_.size() > kMaxLoggedChallenges) {
    std::erase_if(logged_, [&](const auto& kv) { return kv.second.next <= now; });
    if (logged_.size() > kMaxLoggedChallenges) logged_.clear();
  }
}

void Prover::StartRestore(const Context& ctx) {
  std::erase_if(restores_, [](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  restores_.push_back(std::async(std::launch::async, m_.on_restore, std::cref(ctx)));
}

void Prover::Loop(const Context& ctx, Duration interval) {
  const Duration most =
      std::max<Duration>(interval, std::min<Duration>(4 * interval, kPollBackOffMost));
  FailureBackOff<SteadyTime> polls(interval, most, clock_.jitter);
  SteadyTime tick = clock_.now_steady() + interval;
  while (!clock_.wait_until(ctx, tick)) {
    const SteadyTime polled = clock_.now_steady();
    if (Once(ctx)) {
      polls.Succeeded();
    } else {
      polls.Failed(polled);
    }
    tick += interval;
    const SteadyTime now = clock_.now_steady();
    if (tick <= now) {
      // Ticks fell due while the poll ran: the ticker holds one of them, which is answered at
      // once, and dropped the others; its later ticks keep their places.
      tick += ((now - tick) / interval) * interval;
    }
    if (polls.Failures() > 0) {
      // After a failed poll the ticks before the back-off's wait has passed are dropped too.
      const SteadyTime due =
          polled + std::chrono::duration_cast<SteadyTime::duration>(polls.Wait());
      if (tick < due) tick += ((due - tick + interval - Duration(1)) / interval) * interval;
    }
  }
}

bool Prover::Once(const Context& ctx) {
  auto reply = m_.Get(ctx, "/challenges?pending=true&miner=" + m_.address_hex);
  if (!reply) {
    m_.chain_down.exchange(true);
    Log("challenge poll failed: " + reply.error().Text());
    return false;
  }
  if (reply->status != 200) {
    m_.chain_down.exchange(true);
    Log("challenge poll: HTTP " + std::to_string(reply->status));
    return false;
  }
  if (m_.chain_down.exchange(false)) {
    Log("chain connection restored; refreshing the provider announcement");
    if (m_.on_restore) StartRestore(ctx);
  }
  auto list = storage::ReadChallengeListStrict(reply->body);
  if (!list) {
    Log("challenge parse failed: " + list.error().Text());
    return true;
  }
  const std::vector<storage::ChallengeView> listed = OrderByDeadline(*list);
  const int64_t chain_now = m_.chain_clock.ChainNow(clock_.now_unix());
  LetGoPast(chain_now);
  FollowUnconfirmed(ctx, listed);
  const std::vector<storage::ChallengeView> ordered = WithoutUnconfirmed(listed);
  // The challenges of a transaction that is gone go first, apart from the others.
  std::vector<storage::ChallengeView> again, rest;
  for (const storage::ChallengeView& c : ordered) {
    (again_.contains(c.ChallengeId) ? again : rest).push_back(c);
  }
  size_t expired = 0;
  const bool rest_follows = !NextChallengeBatch(rest, 0, chain_now).members.empty();
  if (SendBatches(ctx, again, rest_follows, expired)) SendBatches(ctx, rest, false, expired);
  if (expired > 0) {
    const std::string skew = m_.chain_clock.SkewText();
    Log("skipped " + std::to_string(expired) + " expired challenges (of " +
        std::to_string(ordered.size()) + " pending)" + (skew.empty() ? "" : "; " + skew));
  }
  return true;
}

bool Prover::SendBatches(const Context& ctx, const std::vector<storage::ChallengeView>& list,
                         bool more_follow, size_t& expired) {
  const ShardReader read = [this](std::string_view intent, std::string_view shard) {
    return m_.Store().Open(intent, shard);
  };
  const ProverAccount who{m_.address_hex, m_.address};
  size_t from = 0;
  while (true) {
    // Deadlines are the chain's: judged by the local clock less its known skew.
    const int64_t chain_now = m_.chain_clock.ChainNow(clock_.now_unix());
    const ChallengeBatch batch = NextChallengeBatch(list, from, chain_now);
    expired += batch.expired;
    from = batch.next;
    if (batch.members.empty()) return true;
    std::vector<storage::MsgSubmitProof> proofs;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, int64_t>> sent;
    for (size_t i : batch.members) {
      auto proof = BuildProof(list[i], read, who);
      if (!proof) {
        NoteBuildFailure(list[i], proof.error());
        continue;
      }
      proofs.push_back(std::move(*proof));
      ids.push_back(list[i].ChallengeId);
      sent.emplace_back(list[i].ChallengeId, list[i].DeadlineUnix);
    }
    if (proofs.empty()) continue;
    // The batch must be in a block by its first deadline; while more batches follow, the next
    // one goes out as soon as the chain has taken this one, without waiting for its block.
    SubmitTerms terms;
    if (const int64_t first = list[batch.members.front()].DeadlineUnix; first > 0) {
      terms.land_by = clock_.now_steady() + std::chrono::seconds(first - chain_now);
    }
    terms.await_inclusion =
        !more_follow && NextChallengeBatch(list, from, chain_now).members.empty();
    auto tx = SubmitProofs(ctx, proofs, ids, terms);
    if (!tx) {
      m_.metrics.RecordProofFailure();
      Log("proof batch (" + std::to_string(proofs.size()) + ") failed: " + tx.error().Text());
      return false;
    }
    for (const std::string& id : ids) again_.erase(id);
    NoteSent(sent, tx->hash, chain_now, tx->inclusion_confirmed);
    Log("submitted " + std::to_string(proofs.size()) + " proofs in one tx" +
        (tx->inclusion_confirmed ? "" : ", inclusion not confirmed"));
  }
}

void Prover::LetGoPast(int64_t chain_now) {
  std::erase_if(unconfirmed_, [&](const auto& kv) { return kv.second.let_go <= chain_now; });
}

void Prover::FollowUnconfirmed(const Context& ctx,
                               const std::vector<storage::ChallengeView>& listed) {
  std::set<std::string> ids;
  for (const storage::ChallengeView& c : listed) ids.insert(c.ChallengeId);
  std::erase_if(again_, [&](const std::string& id) { return !ids.contains(id); });
  std::set<std::string> waited_on, followed;
  for (const auto& [id, u] : unconfirmed_) {
    followed.insert(u.tx);
    if (ids.contains(id)) waited_on.insert(u.tx);
  }
  std::erase_if(missing_since_, [&](const auto& kv) { return !followed.contains(kv.first); });
  const http::CancelToken cancel = ctx.Token().WithTimeout(kLookupBudget);
  size_t looked = 0;
  for (const std::string& tx : waited_on) {
    if (looked++ == kMaxLookups) break;
    auto where = m_.Tx().Locate(cancel, tx);
    // Nothing is known: the challenges wait as before, and the others until the next poll (the
    // gateway is failing the lookups).
    if (!where) break;
    if (*where == TxWhereabouts::kFailedInBlock) {
      ProveAgain(tx, "failed in its block");
      continue;
    }
    auto& since = missing_since_[tx];
    if (*where != TxWhereabouts::kGone) {
      since.reset();
      continue;
    }
    const auto now = clock_.now_steady();
    if (!since) {
      since = now;
    } else if (now - *since >= kGoneFor) {
      ProveAgain(tx, "left the pool without a block");
    }
  }
}

void Prover::ProveAgain(const std::string& tx, const std::string& why) {
  size_t count = 0;
  std::erase_if(unconfirmed_, [&](const auto& kv) {
    if (kv.second.tx != tx) return false;
    again_.insert(kv.first);
    ++count;
    return true;
  });
  missing_since_.erase(tx);
  Log("proof tx " + tx + " " + why + "; proving its " + std::to_string(count) +
      " challenge(s) again");
}

std::vector<storage::ChallengeView> Prover::WithoutUnconfirmed(
    std::vector<storage::ChallengeView> ordered) const {
  std::erase_if(ordered, [&](const storage::ChallengeView& c) {
    return unconfirmed_.contains(c.ChallengeId);
  });
  return ordered;
}

void Prover::NoteSent(const std::vector<std::pair<std::string, int64_t>>& sent,
                      const std::string& tx, int64_t chain_now, bool confirmed) {
  if (confirmed) {
    // Every earlier transaction of the account came before it.
    unconfirmed_.clear();
    missing_since_.clear();
    return;
  }
  if (unconfirmed_.size() + sent.size() > kMaxLoggedChallenges) unconfirmed_.clear();
  for (const auto& [id, deadline] : sent) {
    unconfirmed_[id] = Unconfirmed{
        deadline > 0 ? deadline : chain_now + kUnconfirmedWithoutDeadline.count(), tx};
  }
}

core::Result<SubmittedTx> Prover::SubmitProofs(const Context& ctx,
                                               const std::vector<storage::MsgSubmitProof>& proofs,
                                               const std::vector<std::string>& challenge_ids,
                                               const SubmitTerms& terms) {
  std::vector<TxMessage> msgs;
  msgs.reserve(proofs.size());
  for (const storage::MsgSubmitProof& p : proofs) {
    ASSIGN_OR_RETURN(TxMessage msg, ProofTxMessage(p));
    msgs.push_back(std::move(msg));
  }
  ASSIGN_OR_RETURN(SubmittedTx tx, m_.Tx().SubmitWithTerms(ctx.Token(), ProofBatchGas(msgs),
                                                           /*fee_free=*/false, msgs, terms));
  Log(std::string("proofs submitted") +
      (tx.inclusion_confirmed ? "" : ", inclusion not confirmed") +
      " challenges=" + ListText(challenge_ids) + " tx=" + tx.hash);
  return tx;
}

}  // namespace zelk::miner
