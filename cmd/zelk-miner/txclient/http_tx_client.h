// The miner's chain transaction client: builds every transaction of the miner, signs it locally
// in SIGN_MODE_DIRECT with the miner key, hands it to the gateway's POST /tx/broadcast and
// waits until the account's sequence shows it included. Gas price and account state come from
// the chain node when one is set (then the gateway is never asked for them), else from the
// gateway.
//
// Submissions pass one at a time through one lock, from the cool-down check through every
// attempt, retry wait and inclusion wait, so each attempt reads the sequence after the previous
// transaction. Retry policy: at most 6 attempts; a passing fault is retried after 1, 2, 4, 8,
// 16 s (base doubling to the cap, jittered) within the time budget (90 s); a first sequence
// mismatch is retried, a second one ends the submission and holds every submission back for
// 240 s; an out-of-gas report of a submission with a given gas limit is retried with the limit
// doubled (at most twice, at most 20,000,000); every other failure ends the submission.
//
// A broadcast whose fate is unknown (the request failed or timed out, the gateway answered 5xx
// or an unreadable body) may still have reached the chain's pool, so the next attempt sends the
// same signed bytes again instead of signing the sequence anew: the chain holds them once, and
// a pool that has them already ("tx already in mempool", code 19) counts as the transaction
// taken. A sequence mismatch on such a resend looks the transaction up by its hash (it may have
// landed) before the account is read again. The client keeps the account number and the
// sequence after the last transaction the chain took: an account read that fails, or lags
// behind a transaction still in the pool, signs that sequence; a mismatch forgets it.
//
// A submission with a time to land by (submit_terms.h) retries every 250 ms doubling to 1 s,
// signs the kept sequence without reading the account when it has one, and ends at that time.
//
// The gas price is one atomic word, read by the auto-claim without the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/txclient/gateway_answers.h"
#include "cmd/zelk-miner/txclient/submission_turn.h"
#include "cmd/zelk-miner/txclient/submit_terms.h"
#include "cmd/zelk-miner/txclient/submitted_tx.h"
#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "cmd/zelk-miner/txclient/tx_errors.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/core/mutex.h"
#include "platform/eth/private_key.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"

namespace zelk::miner {

inline constexpr uint64_t kInitialGasPrice = 47'619'047'620;
inline constexpr uint64_t kMaxBatchGas = 20'000'000;
inline constexpr std::chrono::seconds kInclusionWindow{20};
// A block of the chain takes a second or more: a transaction is seen in it within half a
// second, and the account's next one (a proof batch with its deadline, the completion after a
// repair claim) waits no longer than that.
inline constexpr std::chrono::milliseconds kInclusionPoll{500};
// While the account cannot be read (the chain node or the gateway failing), the polls come
// twice as far apart after each failed read, at most this far.
inline constexpr std::chrono::seconds kInclusionPollMost{4};
inline constexpr std::chrono::seconds kSequenceCoolDown{240};
inline constexpr int kMaxTxAttempts = 6;
// Every answer body is read up to this many bytes.
inline constexpr size_t kTxAnswerLimit = 1 << 20;

// 150,000 gas per message, 36 per byte of the messages' encodings, 250,000 on top; at most
// 20,000,000.
uint64_t ProofBatchGas(const std::vector<TxMessage>& msgs);

// What the client runs on. Everything but `http` has a default.
struct TxClientEnv {
  // The gateway's client (time-out 30 s, bodies of at most kTxAnswerLimit read).
  std::shared_ptr<http::Client> http;
  core::LogFn log = core::LogToStderr;
  // The clock of deadlines and the cool-down.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Every wait of the client (retry delays, inclusion polls); its error ends the submission.
  RetryWait wait = WaitOrCancel;
  // Scales a retry delay by a random factor in [0.8, 1.2); identity when unset.
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> jitter;
};

class HttpTxClient {
 public:
  // `key_hex`: 64 hexadecimal digits, one leading "0x" allowed; anything else fails with
  // "miner key must be 32-byte hex" (the key's text never enters an error). Trailing "/" of
  // `gateway` are removed. The gas price starts at kInitialGasPrice.
  static core::Result<std::unique_ptr<HttpTxClient>> New(std::string_view gateway,
                                                         std::string_view key_hex,
                                                         std::string chain_id, std::string denom,
                                                         uint64_t gas, TxClientEnv env);

  // Switches gas price and account reads to the node, and the gateway fallback off. `chain`
  // must outlive the client. Call before the first submission.
  void SetChain(ChainQueryClient* chain) { chain_ = chain; }
  // 0: no ceiling.
  void SetMaxGasPrice(uint64_t ceiling) { max_gas_price_ = ceiling; }
  // The four retry settings; 0 or less keeps the default (1 s, 16 s, 90 s).
  void SetRetryPolicy(std::chrono::nanoseconds base, std::chrono::nanoseconds cap,
                      std::chrono::nanoseconds budget);

  // Without the node: the gateway's /fee-market base fee when readable and non-zero (else the
  // price stays). With the node: its minimum gas price, or, when unreadable, the node-failure
  // warning "fee market" and a price of 0.
  void RefreshGasPrice(const http::CancelToken& cancel);
  // Applies the ceiling (logging that it did) and stores the price.
  void SetGasPrice(uint64_t price);

  // SubmitMaybeFree with no gas limit given and a paid fee.
  [[nodiscard]] core::Result<SubmittedTx> Submit(const http::CancelToken& cancel,
                                                 const std::vector<TxMessage>& msgs);
  // The submission policy above. `gas_limit` 0: none given (`gas`, or ProofBatchGas for more
  // than one message). Errors: "refusing to sign: -chain-rpc fee market is unavailable and the
  // gateway is not trusted", "cooling down after a sequence mismatch: %s left", and the last
  // attempt's error (a chain refusal of kind kBroadcastRejected).
  [[nodiscard]] core::Result<SubmittedTx> SubmitMaybeFree(const http::CancelToken& cancel,
                                                          uint64_t gas_limit, bool fee_free,
                                                          const std::vector<TxMessage>& msgs);
  // SubmitMaybeFree under `terms` (submit_terms.h); the bounded one also ends with "tx
  // deadline passed after %d attempt(s)" logged when its time ran out between attempts.
  [[nodiscard]] core::Result<SubmittedTx> SubmitWithTerms(const http::CancelToken& cancel,
                                                          uint64_t gas_limit, bool fee_free,
                                                          const std::vector<TxMessage>& msgs,
                                                          const SubmitTerms& terms);

  // Where the transaction of `hash` is now: the gateway's pool first (GET /mempool/txs/<hash>),
  // then its block result (GET /txs/<hash>/result), in that order, so that a transaction
  // leaving the pool for a block between the two is found in its block. Each request ends
  // within 5 s. Errors: the transport's, "tx lookup: HTTP %d" for an unexpected status, and the
  // decoders' (a gateway that cannot tell whether its pool holds the transaction). A
  // transaction found gone makes the next submission read the account instead of signing the
  // sequence kept after it, which no transaction holds now.
  [[nodiscard]] core::Result<TxWhereabouts> Locate(const http::CancelToken& cancel,
                                                   const std::string& hash);

  // The account's number and sequence, from the node or the gateway (see the .cc for errors).
  [[nodiscard]] core::Result<AccountState> ReadAccountState(const http::CancelToken& cancel);

  const std::string& Address() const { return address_; }
  const std::string& ChainID() const { return chain_id_; }
  const std::string& Denom() const { return denom_; }
  const eth::PrivateKey& Key() const { return key_; }
  uint64_t Gas() const { return gas_; }
  uint64_t GasPrice() const { return gas_price_.load(); }

 private:
  HttpTxClient(std::string gateway, eth::PrivateKey key, std::string address,
               std::string chain_id, std::string denom, uint64_t gas, TxClientEnv env);

  struct Attempt {
    std::string hash;
    std::optional<AttemptError> error;
    bool inclusion_confirmed = false;
  };
  // A signed transaction whose broadcast may have reached the chain: sent again as it is.
  struct Signed {
    AccountState account;  // the number and sequence it was signed with
    std::string body;      // the broadcast request's body
    std::string hash;      // the local hash of the signed transaction
    std::string sent_hash;  // the hash of the bytes as sent (with the empty signature)
  };
  // One attempt: `resend` (when set) again, else a transaction signed anew; `resend` is left
  // holding what the next attempt must send again, if anything. `until` ends the inclusion
  // wait (none: the usual window; a time already past: no wait at all). The account read and
  // the broadcast end with `requests`, the rest with `cancel`.
  Attempt SubmitOnce(const http::CancelToken& cancel, const http::CancelToken& requests,
                     uint64_t gas_limit,
                     std::optional<FeeCoin> fee, const std::vector<TxMessage>& msgs,
                     std::optional<Signed>& resend, bool read_account,
                     std::optional<std::chrono::steady_clock::time_point> until);
  // The account state to sign with: the node's or gateway's, raised to the kept sequence, or
  // the kept state alone when the read fails or `read` is false.
  core::Result<AccountState> SigningState(const http::CancelToken& cancel, bool read);
  // The chain took `s` into its pool (or holds it already): the kept state moves past it, and
  // the inclusion is awaited until `until` (see SubmitOnce).
  Attempt Taken(const http::CancelToken& cancel, const Signed& s, const std::string& hash,
                std::optional<std::chrono::steady_clock::time_point> until);
  // True when the sequence moved past `sequence` before `until` (default: the window), or the
  // gateway's result of `hash` names the block that ran it: a transaction whose fee waiver or
  // other ante check the block refused leaves the sequence where it was, and the wait would
  // otherwise hold every later submission of the miner for the whole window. Polls every
  // kInclusionPoll, backing off to kInclusionPollMost while the account reads fail.
  bool WaitForInclusion(const http::CancelToken& cancel, uint64_t sequence,
                        const std::string& hash,
                        std::chrono::steady_clock::time_point until);
  // The block height of the gateway's result of `hash`, when it names one.
  std::optional<int64_t> ResultHeight(const http::CancelToken& cancel, const std::string& hash);
  std::string BroadcastResultLog(const http::CancelToken& cancel, const std::string& hash);
  void WarnChainFallback(const std::string& key, const core::Error& err);
  core::Result<http::Response> Call(const http::CancelToken& cancel, http::Request req);

  const std::string gateway_;
  const eth::PrivateKey key_;
  const std::array<uint8_t, 33> public_key_;
  const std::string address_, chain_id_, denom_;
  const uint64_t gas_;
  TxClientEnv env_;
  ChainQueryClient* chain_ = nullptr;
  uint64_t max_gas_price_ = 0;
  std::atomic<uint64_t> gas_price_{kInitialGasPrice};
  std::chrono::nanoseconds retry_base_{0}, retry_cap_{0}, retry_budget_{0};

  SubmissionTurn turn_;  // one submission at a time, proof batches first
  std::chrono::steady_clock::time_point cool_until_{};  // held by turn_
  // The account number and the sequence after the last transaction the chain took; held by
  // turn_.
  std::optional<AccountState> kept_;
  // Set by a lookup that found a transaction gone: the next signing forgets kept_.
  std::atomic<bool> forget_kept_{false};
  core::Mutex fallback_mu_;
  std::map<std::string, bool> fallback_warned_ GUARDED_BY(fallback_mu_);
};

}  // namespace zelk::miner
