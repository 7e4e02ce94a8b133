/*
 * Sends the reward claim as a signed transaction and follows it to a receipt. Claim prices and
 * signs, records the transaction in open_, sends it, then polls for the receipt or, when the send
 * failed, looks the hash up. open_ carries the nonce, fees and hashes from one Claim to the next,
 * so a later call replaces the earlier transaction instead of queueing behind it. It is cleared
 * when a receipt is read or when ProbeOpenClaim finds the node knows none of the hashes. No lock
 * guards open_, so calls on one client must not overlap.
 */
#include "cmd/zelk-miner/evm/evm_tx_client.h"

#include <algorithm>

#include "cmd/zelk-miner/evm/json_rpc_client.h"
#include "platform/core/duration_text.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"

namespace zelk::miner {
namespace {

// Leaves mined false, which makes Claim keep the open claim and its nonce.
ClaimOutcome Failed(std::string hash, core::Error e) { return {std::move(hash), std::move(e)}; }

// A reverted claim counts as mined too: its nonce is spent, so the claim must close although an
// error is reported.
ClaimOutcome ByReceipt(std::string hash, const EvmReceipt& receipt) {
  ClaimOutcome out{std::move(hash), std::nullopt};
  out.mined = true;
  if (receipt.status != 1) out.error = core::Error::New("claim reverted: " + out.hash);
  return out;
}

// A fee raised for a replacement: by a quarter, rounded down, and by at least 1 wei.
core::BigInt Raised(const core::BigInt& fee) { return fee + fee / 4 + 1; }

}  // namespace

// The hash is computed once, on first use; the returned reference stays valid for callers because
// the array is static.
const std::array<uint8_t, 4>& ClaimSelector() {
  static const std::array<uint8_t, 4> selector = [] {
    const eth::Hash32 h = eth::Keccak256(core::AsBytes("claimMiningRewards()"));
    return std::array<uint8_t, 4>{h[0], h[1], h[2], h[3]};
  }();
  return selector;
}

std::string EvmHashText(const eth::Hash32& hash) { return "0x" + core::HexEncode(hash); }

core::Result<EvmReceipt> WaitEvmReceipt(const http::CancelToken& cancel, EvmRpc& rpc,
                                        const eth::Hash32& hash, std::chrono::nanoseconds limit,
                                        const EvmClaimEnv& env) {
  const std::string text = EvmHashText(hash);
  const auto deadline = env.now() + limit;
  std::optional<core::Error> last;
  auto with_last = [&](std::string s) {
    if (last) s += " (last rpc error: " + last->Text() + ")";
    return s;
  };
  while (true) {
    auto receipt = rpc.TransactionReceipt(cancel, hash);
    if (receipt) return *receipt;
    // Not found is the normal answer before the transaction is mined. Other errors do not stop the
    // polling; the latest is kept for the final message.
    if (!receipt.error().Is(kEvmNotFound)) last = receipt.error();
    // Gives up as soon as the next poll would fall past the deadline, rather than sleeping up to
    // it. With a limit of 2 s and instant lookups, polls run at 0, 700 and 1400 ms, and the wait
    // ends there because 2100 > 2000. The check follows the lookup, so even a zero limit gets one
    // poll.
    if (env.now() + kEvmPollInterval > deadline) {
      return core::Fail(core::Error::OfKind(
          kReceiptWaitGaveUp,
          with_last("wait for " + text + ": no receipt after " + core::FormatDuration(limit))));
    }
    if (auto st = env.wait(cancel, kEvmPollInterval); !st) {
      return core::Fail(
          core::Error::WrapText(with_last("wait for " + text + ": " + st.error().Text()), st.error()));
    }
  }
}

EvmTxClient::EvmTxClient(std::unique_ptr<EvmRpc> rpc, const eth::PrivateKey& key,
                         uint64_t chain_id, EvmClaimEnv env)
    : rpc_(std::move(rpc)),
      key_(key),
      chain_id_(chain_id),
      from_(eth::AddressOf(key)),
      env_(std::move(env)) {}

ClaimOutcome EvmTxClient::Claim(const http::CancelToken& cancel, uint64_t gas_limit,
                                std::chrono::nanoseconds receipt_limit) {
  if (gas_limit == 0) return Failed("", core::Error::New("claim gas limit must be positive"));
  auto price = rpc_->SuggestGasPrice(cancel);
  if (!price) return Failed("", core::Error::Wrap("gas price", price.error()));
  eth::DynamicFeeTx tx;
  tx.chain_id = chain_id_;
  tx.max_priority_fee_per_gas = 0;
  // Multiplies before dividing, as the division rounds down: a price of 7 gives 840 / 100 = 8,
  // while dividing first would give 0.
  tx.max_fee_per_gas = *price * 120 / 100;
  std::string replaced;
  // The nonce comes from the open claim, not the node: a pending count can already include the
  // open transaction, and the new claim would then stack on it.
  if (open_) {
    tx.nonce = open_->nonce;
    // A first claim's tip of 0 becomes 1, then 2 on the next replacement. A fee cap of 1200
    // becomes at least 1501, or more if 120 % of the current price is higher.
    tx.max_priority_fee_per_gas = Raised(open_->tip);
    tx.max_fee_per_gas = std::max(tx.max_fee_per_gas, Raised(open_->fee_cap));
    replaced = EvmHashText(open_->hashes.back());
  } else {
    auto nonce = rpc_->PendingNonceAt(cancel, from_);
    if (!nonce) return Failed("", core::Error::Wrap("read nonce", nonce.error()));
    tx.nonce = *nonce;
  }
  tx.gas_limit = gas_limit;
  tx.to = *eth::ParseAddress(kStoragePrecompile);
  tx.data.assign(ClaimSelector().begin(), ClaimSelector().end());
  const eth::SignedTx signed_tx = eth::SignDynamicFeeTx(tx, key_);
  // Open before the send: a send whose answer is lost may still have reached the pool.
  if (!open_) open_ = OpenClaim{tx.nonce, 0, 0, {}};
  // On a replacement the nonce stays and the fees move on even if the send below fails. Older
  // hashes are kept because any transaction under this nonce may be the one that gets mined.
  open_->tip = tx.max_priority_fee_per_gas;
  open_->fee_cap = tx.max_fee_per_gas;
  open_->hashes.push_back(signed_tx.hash);
  ClaimOutcome out;
  if (auto st = rpc_->SendTransaction(cancel, signed_tx.raw); !st) {
    out = RecoverLostBroadcast(cancel, signed_tx, st.error());
  } else {
    std::string hash = EvmHashText(signed_tx.hash);
    // Only the newest hash is polled here; if an earlier one was mined instead, ProbeOpenClaim
    // finds it.
    auto receipt = WaitEvmReceipt(cancel, *rpc_, signed_tx.hash, receipt_limit, env_);
    if (receipt) {
      out = ByReceipt(std::move(hash), *receipt);
    } else {
      out = Failed(std::move(hash), receipt.error());
      out.receipt_pending = receipt.error().Is(kReceiptWaitGaveUp);
    }
  }
  // Only a receipt closes the claim here. After a failed send or a wait that ended early, the
  // nonce stays held for the next call.
  if (out.mined) open_.reset();
  out.replaced = std::move(replaced);
  return out;
}

// Asks for the receipts of all hashes before any pool lookup, since a single mined transaction
// settles the claim whichever of them it is.
OpenClaimProbe EvmTxClient::ProbeOpenClaim(const http::CancelToken& cancel) {
  OpenClaimProbe probe;
  if (!open_) return probe;
  probe.hash = EvmHashText(open_->hashes.back());
  const auto& hashes = open_->hashes;
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    auto receipt = rpc_->TransactionReceipt(cancel, *it);
    if (receipt) {
      probe.state = OpenClaimState::kMined;
      probe.hash = EvmHashText(*it);
      probe.receipt = *receipt;
      // Must come after the last use of the iterator: hashes refers into open_, and the reset
      // destroys it.
      open_.reset();
      return probe;
    }
    // A failed lookup proves nothing about the transaction. Going on could end in kGone and free a
    // nonce that is still in use.
    if (!receipt.error().Is(kEvmNotFound)) {
      probe.state = OpenClaimState::kUnknown;
      probe.error = receipt.error();
      return probe;
    }
  }
  // Any hit counts as pending without reading its pending flag, because the loop above has just
  // found no receipt for any of the hashes.
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    auto found = rpc_->TransactionByHash(cancel, *it);
    if (found) {
      probe.state = OpenClaimState::kPending;
      probe.hash = EvmHashText(*it);
      return probe;
    }
    if (!found.error().Is(kEvmNotFound)) {
      probe.state = OpenClaimState::kUnknown;
      probe.error = found.error();
      return probe;
    }
  }
  probe.state = OpenClaimState::kGone;
  open_.reset();
  return probe;
}

// Probes at once and then after each of two waits, and stops at the first lookup that finds the
// transaction. It leaves open_ alone; Claim closes the claim if the outcome is mined.
ClaimOutcome EvmTxClient::RecoverLostBroadcast(const http::CancelToken& cancel,
                                               const eth::SignedTx& tx,
                                               const core::Error& send_error) {
  std::string hash = EvmHashText(tx.hash);
  const std::string& e = send_error.Text();
  for (int probe = 0; probe < kLostBroadcastProbes; ++probe) {
    if (probe > 0) {
      if (auto st = env_.wait(cancel, kEvmPollInterval); !st) {
        return Failed(std::move(hash),
                      core::Error::WrapText("broadcast claim: " + e +
                                                " (probe cut short, tx may still be in the pool)",
                                            send_error));
      }
    }
    auto found = rpc_->TransactionByHash(cancel, tx.hash);
    // Any failed lookup uses up a probe, whether the node answered not found or the call itself
    // failed.
    if (!found) continue;
    // Being in the pool is still reported as an error, but with the hash, as there is no receipt
    // yet to judge the claim by.
    if (found->pending) {
      return Failed(std::move(hash),
                    core::Error::Wrap("broadcast response lost but tx is in the pool", send_error));
    }
    auto receipt = rpc_->TransactionReceipt(cancel, tx.hash);
    if (!receipt) {
      return Failed(std::move(hash),
                    core::Error::Wrap("broadcast response lost, tx mined but receipt unreadable",
                                      send_error));
    }
    return ByReceipt(std::move(hash), *receipt);
  }
  // The hash is left empty because no probe saw the transaction; Claim still keeps it in open_ for
  // a later probe or replacement.
  return Failed("", core::Error::Wrap("broadcast claim", send_error));
}

core::Result<std::unique_ptr<EvmTxClient>> DialEvmClaimClient(
    const http::CancelToken& cancel, const std::string& url, const eth::PrivateKey& key,
    uint64_t expected_chain_id, std::shared_ptr<http::Client> http, EvmClaimEnv env) {
  const std::string scheme = url.substr(0, url.find("://"));
  if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    return core::Fail(core::Error::Wrap(
        "dial evm rpc " + url,
        core::Error::New("no known transport for URL scheme " + core::Quote(scheme))));
  }
  auto rpc = std::make_unique<JsonRpcEvm>(url, std::move(http));
  auto id = rpc->ChainID(cancel);
  if (!id) return core::Fail(core::Error::Wrap("read evm chain id from " + url, id.error()));
  // Compared as big integers, so an id beyond 64 bits cannot match by being cut down. The check
  // precedes building the client, which signs with this chain id.
  if (*id < 0 || *id != core::BigInt(expected_chain_id)) {
    return core::Fail("evm rpc chain id " + core::ToDecimal(*id) +
                      " does not match the expected network id " +
                      std::to_string(expected_chain_id));
  }
  return std::make_unique<EvmTxClient>(std::move(rpc), key, expected_chain_id, std::move(env));
}

}  // namespace zelk::miner
