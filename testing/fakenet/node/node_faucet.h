// The node mode's faucet: an account the genesis funds pays a fixed amount to whoever asks,
// through a bank MsgSend it signs with its own key and hands to the node like any other
// transaction, so the payment lands in the next block.
//
//   POST /faucet {"address": "0x..." | "cosmos1..."} ->
//     200 {"address", "txhash", "amount_wei", "ost_amount", "denom", "next_claim_at",
//          "claims_left"}
//     400 "invalid address"
//     429 {"error": "faucet quota reached", "next_claim_at"} while the address has used its
//         claims of the current window
//     502 with the node's refusal when it does not take the payment
// "ost_amount" is the amount in whole OST as decimal text (18 decimals, trailing zeros
// dropped); "next_claim_at" is the Unix second the address's current window ends at, and
// "claims_left" how many more claims that window still allows (none: the next claim is then).
//
// The quota book holds at most `max_tracked` addresses: past it, the addresses whose window
// has ended are dropped, and while it is still full a claim of a new address answers 503
// "faucet is busy".
//
// The key is made at random for each faucet and never leaves it. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/chain/account.h"
#include "platform/core/bigint.h"
#include "platform/eth/private_key.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/node_genesis.h"

namespace zelk::fakenet {

struct FaucetOptions {
  // The amount the interface's faucet button names.
  core::BigInt amount_wei = core::BigInt("1000000000000000000000");  // 1,000 OST
  // The faucet's own opening balance.
  core::BigInt funds_wei = core::BigInt("1000000000000000000000000000");  // 10^9 OST
  uint32_t claims_per_window = 1;
  int64_t window_seconds = 86'400;
  size_t max_tracked = 100'000;
};

class NodeFaucet {
 public:
  // A faucet with a fresh key; Fund adds its account to a genesis before the node starts.
  explicit NodeFaucet(FaucetOptions options = {});
  void Fund(NodeGenesis& genesis) const;
  const chain::AccAddress& Address() const { return address_; }

  // `now_unix`: the second the quota counts from (the node's block time).
  FakeReply Claim(ChainNode& node, const FakeRequest& request, int64_t now_unix);

 private:
  struct Claims {
    int64_t window_start = 0;
    uint32_t used = 0;
  };

  FaucetOptions options_;
  eth::PrivateKey key_;
  chain::AccAddress address_{};
  std::mutex mu_;
  std::map<chain::AccAddress, Claims> claims_;
};

}  // namespace zelk::fakenet
