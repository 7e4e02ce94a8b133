// The EVM side of the reward claim: a call without arguments of claimMiningRewards() on the
// storage precompile (0x0000000000000000000000000000000000000a03), as an EIP-1559 transaction
// signed with the miner key: tip 0, fee cap 120 % of the node's suggested gas price, the
// account's pending nonce, value 0, no access list.
//
// A send whose answer was lost is resolved by looking the hash up (at once, then twice more
// 700 ms apart); a claim is never sent twice. The receipt is polled every 700 ms until it
// arrives, the caller's token ends, or the caller's limit passes (then the claim is given up
// for this round; the transaction may still be mined).
//
// Claims never stack: a claim whose receipt was not seen stays open, holding its nonce. While
// one is open, the next claim is its replacement: the same nonce, with the tip and the fee cap
// each raised by a quarter (and at least 1 wei; a node's pool takes a replacement only when
// both fees rise), the fee cap no lower than 120 % of the current price. ProbeOpenClaim, by the
// hashes sent under that nonce, says what became of it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/evm/evm_rpc.h"
#include "platform/core/error.h"
#include "platform/eth/dynamic_fee_tx.h"
#include "platform/eth/private_key.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"

namespace zelk::miner {

inline constexpr std::string_view kStoragePrecompile = "0x0000000000000000000000000000000000000a03";
inline constexpr std::chrono::milliseconds kEvmPollInterval{700};
inline constexpr int kLostBroadcastProbes = 3;

// The first 4 bytes of Keccak-256("claimMiningRewards()").
const std::array<uint8_t, 4>& ClaimSelector();

// "0x" and 64 lower-case hexadecimal digits.
std::string EvmHashText(const eth::Hash32& hash);

// A claim's hash (possibly empty) and its error, if any; the hash can come with an error.
struct ClaimOutcome {
  std::string hash;
  std::optional<core::Error> error;
  // The transaction was sent but the receipt wait's limit passed first: it may still be mined.
  bool receipt_pending = false;
  // A receipt was read (the claim is over, whatever its status).
  bool mined = false;
  // The earlier open claim this one replaced (its latest hash), or empty.
  std::string replaced{};
};

// What became of the open claim (ProbeOpenClaim).
enum class OpenClaimState {
  kNone,     // no claim is open
  kMined,    // one of its transactions has a receipt: the claim is closed
  kPending,  // the node holds it without a block: it stays open, and the next claim replaces it
  kGone,     // the node knows none of its transactions: the claim is closed, its nonce free
  kUnknown,  // a lookup failed: it stays open
};

struct OpenClaimProbe {
  OpenClaimState state = OpenClaimState::kNone;
  std::string hash;                // the transaction the answer is about (the latest one sent)
  std::optional<EvmReceipt> receipt;  // kMined
  std::optional<core::Error> error;   // kUnknown
};

// The clock and the waits of the claim client (both injected by tests).
struct EvmClaimEnv {
  RetryWait wait = WaitOrCancel;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The receipt of `hash`, polled until it arrives. Errors: "wait for %s: %w (last rpc error:
// %v)" or "wait for %s: %w" when the token ends (a not-found answer is not remembered), and
// "wait for %s: no receipt after %s (last rpc error: %v)" or without the last error, of kind
// kReceiptWaitGaveUp, when `limit` passes first.
inline constexpr core::ErrorKind kReceiptWaitGaveUp{"evmclaim", 1};
[[nodiscard]] core::Result<EvmReceipt> WaitEvmReceipt(const http::CancelToken& cancel,
                                                      EvmRpc& rpc, const eth::Hash32& hash,
                                                      std::chrono::nanoseconds limit,
                                                      const EvmClaimEnv& env);

class EvmTxClient {
 public:
  EvmTxClient(std::unique_ptr<EvmRpc> rpc, const eth::PrivateKey& key, uint64_t chain_id,
              EvmClaimEnv env = {});

  // Errors: "claim gas limit must be positive", "gas price: %w", "read nonce: %w", the
  // lost-broadcast texts (recoverLostBroadcast), the receipt wait's and "claim reverted: %s".
  ClaimOutcome Claim(const http::CancelToken& cancel, uint64_t gas_limit,
                     std::chrono::nanoseconds receipt_limit);
  // Probes the node for `tx` after its send failed with `send_error` (see the header comment).
  ClaimOutcome RecoverLostBroadcast(const http::CancelToken& cancel, const eth::SignedTx& tx,
                                    const core::Error& send_error);
  // Looks up the receipts, then the pool entries, of the open claim's transactions, newest
  // first; closes the claim when it was mined or is gone.
  OpenClaimProbe ProbeOpenClaim(const http::CancelToken& cancel);
  bool HasOpenClaim() const { return open_.has_value(); }

  EvmRpc& Rpc() { return *rpc_; }
  const eth::Address& From() const { return from_; }
  const EvmClaimEnv& Env() const { return env_; }

 private:
  std::unique_ptr<EvmRpc> rpc_;
  eth::PrivateKey key_;
  uint64_t chain_id_;
  // A claim sent without its receipt seen: the nonce it holds, the fees of its latest
  // transaction and the hash of every transaction sent with that nonce, oldest first.
  struct OpenClaim {
    uint64_t nonce = 0;
    core::BigInt tip, fee_cap;
    std::vector<eth::Hash32> hashes;
  };

  eth::Address from_;
  EvmClaimEnv env_;
  std::optional<OpenClaim> open_;
};

// Connects to `url` (http or https) and checks its chain id. Errors: "dial evm rpc %s: %w",
// "read evm chain id from %s: %w", "evm rpc chain id %v does not match the expected network id
// %d".
[[nodiscard]] core::Result<std::unique_ptr<EvmTxClient>> DialEvmClaimClient(
    const http::CancelToken& cancel, const std::string& url, const eth::PrivateKey& key,
    uint64_t expected_chain_id, std::shared_ptr<http::Client> http, EvmClaimEnv env = {});

}  // namespace zelk::miner
