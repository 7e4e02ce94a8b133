// An EVM service for tests and the local node. It runs no bytecode: an address "has code" when
// a fake ERC-20 token was deployed there, and a call to such a token understands
//   transfer(address,uint256)  a9059cbb, 68 bytes: moves the amount, logs Transfer(from, to,
//                              value), returns 32 bytes of true (SetTransferReturn may change
//                              that), uses 51,000 gas
//   balanceOf(address)         70a08231, 36 bytes     name()         06fdde03
//   decimals()                 313ce567               symbol()       95d89b41
//   totalSupply()              18160ddd               (each 4 bytes; ABI-encoded answers)
// over the token balances it keeps. State in its own module store (key "evm"):
//   0x01 | address(20)                 the code hash (32 bytes) of a deployed token
//   0x02 | token(20) | holder(20)      the holder's token balance, decimal text
//   0x03 | token(20)                   a described token: {"name", "symbol", "decimals",
//                                      "total_supply" (decimal text), "label"}
// A transfer moving more than the sender holds reverts ("execution reverted: ERC20: transfer
// amount exceeds balance"); other call data reverts ("execution reverted"); a call to an
// address without code fails ("call to an address without code"). Without commit the call's
// writes are dropped. The chain id is wiring, set by SetChainId.
//
// Genesis: {"tokens": [{"address" ("0x..."), "name", "symbol", "decimals" (0..36), "label",
// "balances": [{"address" ("0x..." or bech32), "amount" (decimal text)}]}]}: each token is
// deployed and described, its total supply the sum of its balances.
//
// Ethereum transactions (evm_transactions.cc; they need UseAccounts and UseBank):
//   CheckEthereumTx   what a node's pool checks before it takes one (refusals below)
//   EthereumAnte      in its block, before the message: the nonce must be the account's
//                     sequence, which rises by one, and gas limit × effective gas price moves
//                     from the sender to the fee collector
//   cosmos.evm.vm.v1.Msg/EthereumTx (signer = the recovered sender): the value moves in "wei"
//                     from sender to recipient, then the call runs: a precompile the wiring
//                     claims (SetPrecompiles), else a token's call, else (empty call data) a
//                     plain transfer; gas used = 21,000 + 16 per non-zero and 4 per zero byte
//                     of call data + the call's gas. A call that fails or runs out of gas does
//                     not fail the message: its writes and the value are dropped and the answer
//                     names the reason (vm_error), as a reverted receipt does; the nonce and the
//                     fee stay. The unused gas is refunded from the fee collector. Events:
//                     "ethereum_tx" {"ethereumTxHash", "txGasUsed", "ethereumTxFailed" (the
//                     reason, when the call failed)} and a "token_transfer" per transfer of a
//                     described token (EmitTokenTransfers).
//   StaticCall        eth_call: the call on a branch that is dropped; an address without code
//                     and no precompile answers empty return data, as an account without code
//                     does
// The effective gas price is the tip (a legacy transaction's gas price): this node has no base
// fee. Refusals of CheckEthereumTx (no identity; the texts a node's JSON-RPC gives):
//   "only replay-protected (EIP-155) transactions allowed over RPC"
//   "invalid chain id for signer: have <c> want <id>"
//   "contract creation is not supported"
//   "intrinsic gas too low: gas <g>, minimum needed <n>"
//   "nonce too low: address <0x..>, tx: <n> state: <s>" and "nonce too high: ..." (the state
//   counts the sender's transactions already waiting)
//   "insufficient funds for gas * price + value: address <0x..> have <b> want <c>"
// Operations that can be made to fail: "ChainId", "GetCodeHash", "CallEVMWithData".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/chain/account_keeper.h"
#include "platform/chain/bank_keeper.h"
#include "platform/chain/evm_keeper.h"
#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/int.h"
#include "platform/chain/module.h"
#include "platform/eth/signed_tx.h"
#include "proto/cosmos/evm/vm/v1/tx.zpb.h"

namespace zelk::chain::fakes {

struct TokenContract {
  EvmAddress address{};
  std::string name;
  std::string symbol;
  uint32_t decimals = 0;
  std::string label;
  Int total_supply;
};

// A call's result with the logs it emitted.
struct EvmLogEntry {
  EvmAddress address{};
  std::vector<EvmHash> topics;
  core::Bytes data;
};

// The application's precompiled contracts: nothing for an address none claims, else the
// call's answer or its failure.
using EvmPrecompiles = std::function<std::optional<core::Result<core::Bytes>>(
    Context& ctx, const EvmAddress& caller, const EvmAddress& to, core::ByteView input)>;

// The fee a transaction pays per gas here (see above).
core::BigInt EffectiveGasPrice(const eth::DecodedTx& tx);

class FakeEvmKeeper final : public EvmKeeper,
                            public cosmos::evm::vm::v1::MsgServer,
                            public Module {
 public:
  void SetChainId(std::optional<uint64_t> id) { chain_id_ = id; }
  void SetTransferReturn(core::Bytes data) { transfer_return_ = std::move(data); }
  // Both must outlive the keeper; the fee collector is a module account that receives and
  // sends "wei".
  void UseAccounts(AccountKeeper& accounts) { accounts_ = &accounts; }
  void UseBank(BankKeeper& bank) { bank_ = &bank; }
  void SetPrecompiles(EvmPrecompiles precompiles) { precompiles_ = std::move(precompiles); }

  // Deploys a fake token at `token` (its code hash is Keccak-256 of `code`).
  core::Status DeployToken(Context& ctx, const EvmAddress& token, core::ByteView code);
  core::Status SetTokenBalance(Context& ctx, const EvmAddress& token, const EvmAddress& holder,
                               const Int& amount);
  core::Result<Int> TokenBalance(Context& ctx, const EvmAddress& token, const EvmAddress& holder);

  // Deploys and describes a token (its total supply as given).
  core::Status DeclareToken(Context& ctx, const TokenContract& token);
  // A described token, or nothing.
  core::Result<std::optional<TokenContract>> Token(Context& ctx, const EvmAddress& address);
  // Every described token, in address order.
  core::Result<std::vector<TokenContract>> Tokens(Context& ctx);
  // A token's holders with a balance, in address order after `after` (none: from the first),
  // at most `limit` of them; `more` says whether others follow.
  struct Holders {
    std::vector<std::pair<EvmAddress, Int>> balances;
    bool more = false;
  };
  core::Result<Holders> TokenHolders(Context& ctx, const EvmAddress& token,
                                     std::optional<EvmAddress> after, size_t limit);

  core::Result<uint64_t> ChainId(Context& ctx) override;
  core::Result<EvmHash> GetCodeHash(Context& ctx, const EvmAddress& address) override;
  core::Result<EvmCallResult> CallEVMWithData(Context& ctx, const EvmAddress& from,
                                              const EvmAddress& contract, core::ByteView data,
                                              bool commit, uint64_t gas_cap) override;

  // `waiting`: the sender's transactions the pool already holds.
  core::Status CheckEthereumTx(Context& ctx, const eth::DecodedTx& tx, uint64_t waiting);
  core::Status EthereumAnte(Context& ctx, const eth::DecodedTx& tx);
  core::Result<cosmos::evm::vm::v1::MsgEthereumTxResponse> EthereumTx(
      const proto::CallContext& ctx, const cosmos::evm::vm::v1::MsgEthereumTx& msg) override;
  core::Result<EvmCallResult> StaticCall(Context& ctx, const EvmAddress& from,
                                         const EvmAddress& to, core::ByteView data);

  std::string_view Name() const override { return "evm"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;
  std::optional<proto::Json> DefaultGenesis() const override;
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(Context& ctx) override;

  FailureSwitch& Failures() { return failures_; }

 private:
  // A call of a token's code: its answer, gas and logs.
  core::Result<EvmCallResult> TokenCall(Context& ctx, const EvmAddress& from,
                                        const EvmAddress& token, core::ByteView data,
                                        std::vector<EvmLogEntry>* logs);
  // A "token_transfer" event {"token", "from", "to" ("0x" addresses), "amount" (base units),
  // "symbol", "decimals"} for each Transfer log of a described token.
  core::Status EmitTokenTransfers(Context& ctx, const std::vector<EvmLogEntry>& logs);
  // The whole call of a transaction or eth_call: a precompile, a token, or nothing.
  core::Result<EvmCallResult> RunCall(Context& ctx, const EvmAddress& from, const EvmAddress& to,
                                      core::ByteView data, std::vector<EvmLogEntry>* logs);

  StoreKey key_{"evm"};
  std::optional<uint64_t> chain_id_;
  core::Bytes transfer_return_ = [] {
    core::Bytes word(32, 0);
    word[31] = 1;
    return word;
  }();
  AccountKeeper* accounts_ = nullptr;
  BankKeeper* bank_ = nullptr;
  EvmPrecompiles precompiles_;
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
