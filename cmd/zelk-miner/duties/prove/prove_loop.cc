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
  SteadyTime tick = clock_.now_steady() + interval;
  while (!clock_.wait_until(ctx, tick)) {
    Once(ctx);
    tick += interval;
    const SteadyTime now = clock_.now_steady();
    if (tick <= now) {
      // Ticks fell due while the poll ran: the ticker holds one of them, which is answered at
      // once, and dropped the others; its later ticks keep their places.
      tick += ((now - tick) / interval) * interval;
    }
  }
}

void Prover::Once(const Context& ctx) {
  auto reply = m_.Get(ctx, "/challenges?pending=true&miner=" + m_.address_hex);
  if (!reply) {
    m_.chain_down.exchange(true);
    Log("challenge poll failed: " + reply.error().Text());
    return;
  }
  if (reply->status != 200) {
    m_.chain_down.exchange(true);
    Log("challenge poll: HTTP " + std::to_string(reply->status));
    return;
  }
  if (m_.chain_down.exchange(false)) {
    Log("chain connection restored; refreshing the provider announcement");
    if (m_.on_restore) StartRestore(ctx);
  }
  auto list = storage::ReadChallengeListStrict(reply->body);
  if (!list) {
    Log("challenge parse failed: " + list.error().Text());
    return;
  }
  const std::vector<storage::ChallengeView> ordered =
      WithoutUnconfirmed(OrderByDeadline(*list), m_.chain_clock.ChainNow(clock_.now_unix()));
  const ShardReader read = [this](std::string_view intent, std::string_view shard) {
    return m_.Store().Open(intent, shard);
  };
  const ProverAccount who{m_.address_hex, m_.address};
  size_t from = 0, expired = 0;
  while (true) {
    // Deadlines are the chain's: judged by the local clock less its known skew.
    const int64_t chain_now = m_.chain_clock.ChainNow(clock_.now_unix());
    const ChallengeBatch batch = NextChallengeBatch(ordered, from, chain_now);
    expired += batch.expired;
    from = batch.next;
    if (batch.members.empty()) break;
    std::vector<storage::MsgSubmitProof> proofs;
    std::vector<std::string> ids;
    for (size_t i : batch.members) {
      auto proof = BuildProof(ordered[i], read, who);
      if (!proof) {
        NoteBuildFailure(ordered[i], proof.error());
        continue;
      }
      proofs.push_back(std::move(*proof));
      ids.push_back(ordered[i].ChallengeId);
    }
    if (proofs.empty()) continue;
    // The batch must be in a block by its first deadline; while more batches follow, the next
    // one goes out as soon as the chain has taken this one, without waiting for its block.
    SubmitTerms terms;
    if (const int64_t first = ordered[batch.members.front()].DeadlineUnix; first > 0) {
      terms.land_by = clock_.now_steady() + std::chrono::seconds(first - chain_now);
    }
    terms.await_inclusion = NextChallengeBatch(ordered, from, chain_now).members.empty();
    auto sent = SubmitProofs(ctx, proofs, ids, terms);
    if (!sent) {
      m_.metrics.RecordProofFailure();
      Log("proof batch (" + std::to_string(proofs.size()) + ") failed: " + sent.error().Text());
      break;
    }
    NoteSent(batch, ordered, chain_now, sent->inclusion_confirmed);
    Log("submitted " + std::to_string(proofs.size()) + " proofs in one tx" +
        (sent->inclusion_confirmed ? "" : ", inclusion not confirmed"));
  }
  if (expired > 0) {
    const std::string skew = m_.chain_clock.SkewText();
    Log("skipped " + std::to_string(expired) + " expired challenges (of " +
        std::to_string(ordered.size()) + " pending)" + (skew.empty() ? "" : "; " + skew));
  }
}

std::vector<storage::ChallengeView> Prover::WithoutUnconfirmed(
    std::vector<storage::ChallengeView> ordered, int64_t chain_now) {
  std::erase_if(unconfirmed_, [&](const auto& kv) { return kv.second <= chain_now; });
  std::erase_if(ordered, [&](const storage::ChallengeView& c) {
    return unconfirmed_.contains(c.ChallengeId);
  });
  return ordered;
}

void Prover::NoteSent(const ChallengeBatch& batch,
                      const std::vector<storage::ChallengeView>& ordered, int64_t chain_now,
                      bool confirmed) {
  if (confirmed) {
    // Every earlier transaction of the account came before it.
    unconfirmed_.clear();
    return;
  }
  if (unconfirmed_.size() + batch.members.size() > kMaxLoggedChallenges) unconfirmed_.clear();
  for (size_t i : batch.members) {
    const int64_t deadline = ordered[i].DeadlineUnix;
    unconfirmed_[ordered[i].ChallengeId] =
        deadline > 0 ? deadline : chain_now + kUnconfirmedWithoutDeadline.count();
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
