// An EVM service for tests and the local node. It runs no bytecode: an address "has code" when
// a test deployed a fake ERC-20 token there, and a call to such a token understands
// transfer(address,uint256) (selector a9059cbb, 68 bytes of call data) over the token
// balances it keeps. State in its own module store (key "evm"):
//   0x01 | address(20)                 the code hash (32 bytes) of a deployed token
//   0x02 | token(20) | holder(20)      the holder's token balance, decimal text
// A transfer moving more than the sender holds reverts ("execution reverted: ERC20: transfer
// amount exceeds balance"); other call data reverts ("execution reverted"); a call to an
// address without code fails ("call to an address without code"). Without commit the call's
// writes are dropped. What a transfer returns is set by SetTransferReturn (default: 32 bytes
// of true). The chain id is wiring, set by SetChainId.
// Operations that can be made to fail: "ChainId", "GetCodeHash", "CallEVMWithData".
#pragma once

#include <optional>

#include "platform/chain/evm_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/int.h"
#include "platform/chain/module.h"

namespace zelk::chain::fakes {

class FakeEvmKeeper final : public EvmKeeper, public Module {
 public:
  void SetChainId(std::optional<uint64_t> id) { chain_id_ = id; }
  void SetTransferReturn(core::Bytes data) { transfer_return_ = std::move(data); }

  // Deploys a fake token at `token` (its code hash is Keccak-256 of `code`).
  core::Status DeployToken(Context& ctx, const EvmAddress& token, core::ByteView code);
  core::Status SetTokenBalance(Context& ctx, const EvmAddress& token, const EvmAddress& holder,
                               const Int& amount);
  core::Result<Int> TokenBalance(Context& ctx, const EvmAddress& token, const EvmAddress& holder);

  core::Result<uint64_t> ChainId(Context& ctx) override;
  core::Result<EvmHash> GetCodeHash(Context& ctx, const EvmAddress& address) override;
  core::Result<EvmCallResult> CallEVMWithData(Context& ctx, const EvmAddress& from,
                                              const EvmAddress& contract, core::ByteView data,
                                              bool commit, uint64_t gas_cap) override;

  std::string_view Name() const override { return "evm"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }

  FailureSwitch& Failures() { return failures_; }

 private:
  core::Result<EvmCallResult> Transfer(Context& ctx, const EvmAddress& from,
                                       const EvmAddress& token, core::ByteView data);

  StoreKey key_{"evm"};
  std::optional<uint64_t> chain_id_;
  core::Bytes transfer_return_ = [] {
    core::Bytes word(32, 0);
    word[31] = 1;
    return word;
  }();
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
