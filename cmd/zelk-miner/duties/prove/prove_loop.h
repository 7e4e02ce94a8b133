// The proving loop: at every interval it asks the gateway for the miner's pending challenges
// (GET /challenges?pending=true&miner=<0x address>), orders them by deadline, passes over those
// that can no longer be answered, builds and checks a proof for each of the others
// (proof_builder.h) and submits the proofs in transactions of at most nine messages. Each
// transaction must land by its first challenge's deadline, which bounds its retries; the
// transactions of one poll go out one after the other as the chain takes them into its pool,
// and only the last one's block is awaited. A challenge whose proof went out in a transaction
// not yet seen in a block is not proven again while it lasts, unless the transaction is looked
// up and found gone: a block ran it and it failed, or the pool let it go without running it
// (found neither in the pool nor in a block at two looks kGoneFor apart). Such a
// transaction's challenges still listed are proven again before their deadline, in batches of
// their own: should the first transaction land after all, only the proofs it already carried
// fail with the second.
//
// The poll is also the miner's chain-liveness probe: a failed poll sets the miner record's
// chain_down, and the first successful poll after that runs its on_restore hook on a task of
// its own. No failure stops the loop: each is one log line and a later tick polls afresh, after
// a back-off that grows while the polls fail (kPollBackOffMost).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/duties/prove/challenge_batches.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

class Miner;

// The clocks of the loop; tests give their own. Unset members take the real clocks.
struct ProveClock {
  // Unix seconds, read once per batch to judge deadlines.
  std::function<int64_t()> now_unix;
  // The ticker's clock, and its wait: true when the context ended before `until`.
  std::function<std::chrono::steady_clock::time_point()> now_steady;
  std::function<bool(const Context&, std::chrono::steady_clock::time_point until)> wait_until;
  // Scales the waits after failed polls (failure_backoff.h); unset: JitterDelay.
  JitterFn jitter;
};

// After a failed poll the next waits at least the interval, doubling with each further failed
// poll up to four intervals, and never more than kPollBackOffMost (or the interval when that is
// longer): a challenge listed meanwhile still has most of its proof deadline left.
inline constexpr std::chrono::seconds kPollBackOffMost{60};

class Prover {
 public:
  // `m` outlives the prover.
  explicit Prover(Miner& m, ProveClock clock = {});
  // Waits for the restore hooks still running.
  ~Prover();
  Prover(const Prover&) = delete;
  Prover& operator=(const Prover&) = delete;

  // Polls at every tick of a ticker of `interval` (the first one interval after the start; a
  // tick that falls due during a poll is answered at once when it ends, further ones are
  // dropped; after a failed poll the ticks before the back-off's wait has passed are dropped)
  // until the context ends.
  void Loop(const Context& ctx, Duration interval);
  // One poll and the batches it leads to; everything is logged. False when the poll itself
  // failed.
  bool Once(const Context& ctx);
  // One transaction carrying `proofs` (paid, gas limit ProofBatchGas of the batch) under
  // `terms`. Logs "proofs submitted challenges=[<ids>] tx=<hash>" (with ", inclusion not
  // confirmed" after "submitted" when the client did not see it included). Errors: the
  // client's, unchanged.
  [[nodiscard]] core::Result<SubmittedTx> SubmitProofs(
      const Context& ctx, const std::vector<storage::MsgSubmitProof>& proofs,
      const std::vector<std::string>& challenge_ids, const SubmitTerms& terms = {});

 private:
  void Log(const std::string& line) const;
  // A proof that could not be built: a challenge the store could not answer counts as a proof
  // failure, bytes that changed as an integrity failure too (their check record goes); the
  // line is logged once per challenge and failure, then every kRepeatLogEvery with a count.
  void NoteBuildFailure(const storage::ChallengeView& c, const core::Error& e);
  // Starts the restore hook on a task of its own; finished tasks are let go.
  void StartRestore(const Context& ctx);
  // `ordered` less the challenges whose proofs went out in a transaction not yet seen in a
  // block: proven again, they would fail the new transaction with them.
  std::vector<storage::ChallengeView> WithoutUnconfirmed(
      std::vector<storage::ChallengeView> ordered) const;
  // Lets the challenges past their time go: at their deadline (kUnconfirmedWithoutDeadline
  // after sending when they have none).
  void LetGoPast(int64_t chain_now);
  // Looks up the transactions that challenges of `listed` wait on (at most kMaxLookups of them,
  // within kLookupBudget, none after one that failed) and lets go of those found gone: their
  // challenges are proven again.
  void FollowUnconfirmed(const Context& ctx, const std::vector<storage::ChallengeView>& listed);
  // The challenges of transaction `tx` are proven again; `why` is logged.
  void ProveAgain(const std::string& tx, const std::string& why);
  // Builds and submits `list` in batches; `more_follow`: batches of another list go out after
  // these. False when a submission failed (the poll stops).
  bool SendBatches(const Context& ctx, const std::vector<storage::ChallengeView>& list,
                   bool more_follow, size_t& expired);
  // Records the proofs just sent in transaction `tx`, (challenge id, deadline) each: a
  // transaction seen in a block lets every earlier one go.
  void NoteSent(const std::vector<std::pair<std::string, int64_t>>& sent, const std::string& tx,
                int64_t chain_now, bool confirmed);

  struct LoggedFailure {
    std::string text;
    std::chrono::steady_clock::time_point next;  // when the same line is written again
    uint64_t repeats = 0;                        // polls it failed since it was written
  };
  inline static constexpr std::chrono::minutes kRepeatLogEvery{10};
  inline static constexpr size_t kMaxLoggedChallenges = 4096;

  Miner& m_;
  ProveClock clock_;
  std::vector<std::future<void>> restores_;
  std::map<std::string, LoggedFailure> logged_;  // by challenge id; the loop's thread alone
  inline static constexpr std::chrono::seconds kUnconfirmedWithoutDeadline{60};
  // A transaction found neither in the pool nor in a block is taken for gone when a look at
  // least this long after the first (a block or two later) finds it nowhere still.
  inline static constexpr std::chrono::seconds kGoneFor{3};
  inline static constexpr size_t kMaxLookups = 8;
  inline static constexpr std::chrono::seconds kLookupBudget{5};
  struct Unconfirmed {
    int64_t let_go = 0;  // the chain time it is let go
    std::string tx;      // the transaction that carries its proof
  };
  // By challenge id; the loop's thread alone, as are the two below.
  std::map<std::string, Unconfirmed> unconfirmed_;
  // By transaction hash: when a look first found it neither in the pool nor in a block.
  std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> missing_since_;
  // Challenges whose transaction is gone, to be proven again in batches of their own.
  std::set<std::string> again_;
};

}  // namespace zelk::miner
