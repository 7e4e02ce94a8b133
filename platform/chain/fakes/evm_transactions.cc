// The EVM fake's Ethereum transactions: the pool's checks, the ante step, the message that runs
// one in a block, and read-only calls (fake_evm_keeper.h).
#include <nlohmann/json.hpp>

#include "platform/chain/branch_run.h"
#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/fakes/evm_records.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"

namespace zelk::chain::fakes {
namespace {

namespace vmpb = cosmos::evm::vm::v1;

constexpr std::string_view kDenom = "wei";
constexpr std::string_view kFeeCollector = "fee_collector";
constexpr uint64_t kTxGas = 21000;

// The cost due before any call runs: 21000, plus 4 for each zero byte of data and 16 for each
// other byte. Data of 00 ff costs 21000 + 4 + 16 = 21020.
uint64_t IntrinsicGas(const core::Bytes& data) {
  uint64_t gas = kTxGas;
  for (uint8_t b : data) gas += b == 0 ? 4 : 16;
  return gas;
}

std::string Hex0x(core::ByteView b) { return "0x" + core::HexEncode(b); }

core::Result<std::optional<Coins>> WeiCoins(const core::BigInt& amount) {
  // Zero gives no coins at all, and callers then skip the bank transfer.
  if (amount.is_zero()) return std::optional<Coins>();
  ASSIGN_OR_RETURN(Int v, Int::FromBigInt(amount));
  ASSIGN_OR_RETURN(Coins coins, Coins::Of(kDenom, v));
  return std::optional<Coins>(std::move(coins));
}

// The account the sequence of an Ethereum sender lives in, made on first use.
core::Result<Account> SenderAccount(AccountKeeper& accounts, Context& ctx, const AccAddress& a) {
  ASSIGN_OR_RETURN(std::optional<Account> stored, accounts.GetAccount(ctx, a));
  if (stored) return *stored;
  return accounts.NewAccountWithAddress(ctx, a);
}

}  // namespace

// The smaller of the tip and the fee cap, which is the EIP-1559 price with a base fee of zero: a
// tip of 3 under a cap of 10 gives 3. The check, the ante step and the refund must share this
// price, or the refund would not match the fee taken.
core::BigInt EffectiveGasPrice(const eth::DecodedTx& tx) {
  return tx.max_priority_fee_per_gas < tx.max_fee_per_gas ? tx.max_priority_fee_per_gas
                                                          : tx.max_fee_per_gas;
}

// Decides whether a transaction may enter the pool, without changing accounts or balances.
// `waiting` is added to the stored sequence to get the nonce expected next.
core::Status FakeEvmKeeper::CheckEthereumTx(Context& ctx, const eth::DecodedTx& tx,
                                            uint64_t waiting) {
  if (accounts_ == nullptr || bank_ == nullptr) return core::Fail("evm has no accounts or bank");
  if (!tx.chain_id) {
    return core::Fail("only replay-protected (EIP-155) transactions allowed over RPC");
  }
  ASSIGN_OR_RETURN(uint64_t chain_id, ChainId(ctx));
  if (*tx.chain_id != core::BigInt(chain_id)) {
    return core::Fail("invalid chain id for signer: have " + core::ToDecimal(*tx.chain_id) +
                      " want " + std::to_string(chain_id));
  }
  if (!tx.to) return core::Fail("contract creation is not supported");
  const uint64_t intrinsic = IntrinsicGas(tx.data);
  if (tx.gas_limit < intrinsic) {
    return core::Fail("intrinsic gas too low: gas " + std::to_string(tx.gas_limit) +
                      ", minimum needed " + std::to_string(intrinsic));
  }
  ASSIGN_OR_RETURN(std::optional<Account> account, accounts_->GetAccount(ctx, tx.from));
  // An account not stored yet counts as sequence 0. With sequence 5 and 2 waiting, the nonce must
  // be 7: 6 is too low and 8 too high.
  const uint64_t state = (account ? account->sequence : 0) + waiting;
  const std::string sender = eth::LowerHex(tx.from);
  if (tx.nonce != state) {
    return core::Fail(std::string(tx.nonce < state ? "nonce too low" : "nonce too high") +
                      ": address " + sender + ", tx: " + std::to_string(tx.nonce) +
                      " state: " + std::to_string(state));
  }
  ASSIGN_OR_RETURN(Coin balance, bank_->GetBalance(ctx, tx.from, kDenom));
  // The sender must cover the whole gas limit, not just the gas likely to be used, because
  // EthereumAnte takes that amount up front.
  const core::BigInt cost = core::BigInt(tx.gas_limit) * EffectiveGasPrice(tx) + tx.value;
  if (balance.amount.Big() < cost) {
    return core::Fail("insufficient funds for gas * price + value: address " + sender + " have " +
                      balance.amount.String() + " want " + core::ToDecimal(cost));
  }
  return {};
}

// Uses up the nonce and moves the fee for the full gas limit to the fee collector. It has to run
// before EthereumTx, which neither checks the nonce nor takes a fee but pays the unused part back
// from that same module account.
core::Status FakeEvmKeeper::EthereumAnte(Context& ctx, const eth::DecodedTx& tx) {
  if (accounts_ == nullptr || bank_ == nullptr) return core::Fail("evm has no accounts or bank");
  ASSIGN_OR_RETURN(Account account, SenderAccount(*accounts_, ctx, tx.from));
  // Compares with the stored sequence alone; transactions waiting in the pool play no part here.
  if (account.sequence != tx.nonce) {
    return core::Fail(kErrWrongSequence.Wrap("invalid nonce; got " + std::to_string(tx.nonce) +
                                             ", expected " + std::to_string(account.sequence)));
  }
  ++account.sequence;
  RETURN_IF_ERROR(accounts_->SetAccount(ctx, account));
  ASSIGN_OR_RETURN(std::optional<Coins> fee,
                   WeiCoins(core::BigInt(tx.gas_limit) * EffectiveGasPrice(tx)));
  if (fee) RETURN_IF_ERROR(bank_->SendCoinsFromAccountToModule(ctx, tx.from, kFeeCollector, *fee));
  return {};
}

// Runs a call by trying the precompiles first, then token code, then a plain transfer. It moves no
// value itself; EthereumTx does that beforehand in the same branch.
core::Result<EvmCallResult> FakeEvmKeeper::RunCall(Context& ctx, const EvmAddress& from,
                                                   const EvmAddress& to, core::ByteView data,
                                                   std::vector<EvmLogEntry>* logs) {
  if (precompiles_) {
    // An empty optional means that no precompile handles this address, so the lookup goes on. A
    // result inside it is final, whether success or error, and reports no gas of its own.
    if (std::optional<core::Result<core::Bytes>> ran = precompiles_(ctx, from, to, data)) {
      if (!*ran) return core::Fail(ran->error());
      return EvmCallResult{std::move(**ran), 0};
    }
  }
  ASSIGN_OR_RETURN(EvmHash hash, GetCodeHash(ctx, to));
  if (hash != kEmptyCodeHash) return TokenCall(ctx, from, to, data, logs);
  // Without code only a call with empty data succeeds, as a bare value transfer does. StaticCall
  // differs here and returns an empty result even when data is given.
  if (!data.empty()) return core::Fail("call to an address without code");
  return EvmCallResult{};
}

core::Status FakeEvmKeeper::EmitTokenTransfers(Context& ctx, const std::vector<EvmLogEntry>& logs) {
  for (const EvmLogEntry& l : logs) {
    // Wants the ERC-20 shape: the event hash, two indexed parties and one 32-byte amount. An
    // ERC-721 transfer has the same event hash but a fourth topic, so it is skipped.
    if (l.topics.size() != 3 || l.topics[0] != evm::kTransferTopic || l.data.size() != 32) continue;
    ASSIGN_OR_RETURN(std::optional<TokenContract> token, Token(ctx, l.address));
    if (!token) continue;
    core::BigInt amount = 0;
    // Reads the amount as a big-endian number: final bytes 01 2c give 1 * 256 + 44 = 300.
    for (uint8_t b : l.data) amount = (amount << 8) | core::BigInt(b);
    const auto party = [](const EvmHash& topic) {
      // A topic is 32 bytes with the address in its last 20, so the first 12 are dropped.
      return "0x" + core::HexEncode(core::ByteView(topic).subspan(12));
    };
    Event event{"token_transfer", {}};
    event.Add("token", eth::LowerHex(l.address), true)
        .Add("from", party(l.topics[1]), true)
        .Add("to", party(l.topics[2]), true)
        .Add("amount", core::ToDecimal(amount))
        .Add("symbol", token->symbol)
        .Add("decimals", std::to_string(token->decimals));
    ctx.EventManager().Emit(std::move(event));
  }
  return {};
}

// Runs a signed transaction inside a block. Malformed or mismatched messages return an error, but
// a failed call does not: it comes back as a normal response with VmError set, so its gas is still
// charged and the refund still paid.
core::Result<vmpb::MsgEthereumTxResponse> FakeEvmKeeper::EthereumTx(
    const proto::CallContext& call, const vmpb::MsgEthereumTx& msg) {
  if (accounts_ == nullptr || bank_ == nullptr) return core::Fail("evm has no accounts or bank");
  Context& ctx = UnwrapContext(call);
  auto decoded = eth::DecodeSignedTx(msg.Raw);
  if (!decoded) return core::Fail(kErrTxDecode.Wrap(decoded.error().Text()));
  const eth::DecodedTx& tx = *decoded;
  // The sender recovered from the signature is the one acted for; From must be exactly its bech32
  // text.
  if (msg.From != encoding::AccountAddressToBech32(tx.from)) {
    return core::Fail(kErrInvalidAddress.Wrap("sender " + msg.From +
                                              " does not match the signature's"));
  }
  if (!tx.to) return core::Fail(kErrInvalidRequest.Wrap("contract creation is not supported"));
  vmpb::MsgEthereumTxResponse out;
  out.Hash = Hex0x(tx.hash);
  const uint64_t intrinsic = IntrinsicGas(tx.data);
  // Lives outside the branch, so entries from a failed call are not undone; only the success path
  // below may read it.
  std::vector<EvmLogEntry> logs;
  // The value and the call share one branch: a failed call takes the value back too.
  auto ran = RunInBranch<EvmCallResult>(ctx, [&](Context& branch) -> core::Result<EvmCallResult> {
    ASSIGN_OR_RETURN(std::optional<Coins> value, WeiCoins(tx.value));
    if (value) RETURN_IF_ERROR(bank_->SendCoins(branch, tx.from, *tx.to, *value));
    ASSIGN_OR_RETURN(EvmCallResult result, RunCall(branch, tx.from, *tx.to, tx.data, &logs));
    // Checked inside the branch so that running out of gas also undoes the call and the value.
    // With a limit of 30000 and 21000 intrinsic, a call using 9001 fails.
    if (intrinsic + result.gas_used > tx.gas_limit) return core::Fail("out of gas");
    return result;
  });
  if (ran) {
    out.Ret = ran->return_data;
    out.GasUsed = intrinsic + ran->gas_used;
    // Goes to the outer context, once the branch has succeeded.
    RETURN_IF_ERROR(EmitTokenTransfers(ctx, logs));
    for (const EvmLogEntry& l : logs) {
      vmpb::Log log;
      log.Address = eth::LowerHex(l.address);
      for (const EvmHash& t : l.topics) log.Topics.push_back(Hex0x(t));
      log.Data = l.data;
      out.Logs.push_back(std::move(log));
    }
  } else {
    out.VmError = ran.error().Text();
    // Running out of gas costs the full limit, any other failure just the intrinsic gas. The two
    // are told apart by text, so this string must match the one returned in the branch.
    out.GasUsed = out.VmError == "out of gas" ? tx.gas_limit : intrinsic;
  }
  // A message the pool did not check may name less gas than its intrinsic cost.
  if (out.GasUsed > tx.gas_limit) out.GasUsed = tx.gas_limit;
  // Relies on the clamp above, as the unsigned subtraction would otherwise wrap. With a limit of
  // 50000, 21000 used and a price of 2, the ante step took 100000 and 58000 goes back.
  ASSIGN_OR_RETURN(std::optional<Coins> refund,
                   WeiCoins(core::BigInt(tx.gas_limit - out.GasUsed) * EffectiveGasPrice(tx)));
  if (refund) RETURN_IF_ERROR(bank_->SendCoinsFromModuleToAccount(ctx, kFeeCollector, tx.from, *refund));
  Event event{"ethereum_tx", {}};
  event.Add("ethereumTxHash", out.Hash, true).Add("txGasUsed", std::to_string(out.GasUsed));
  if (!out.VmError.empty()) event.Add("ethereumTxFailed", out.VmError);
  ctx.EventManager().Emit(std::move(event));
  return out;
}

// Runs a call against a branch that is dropped afterwards, so nothing it writes is kept. It takes
// no fee, checks no nonce and collects no logs.
core::Result<EvmCallResult> FakeEvmKeeper::StaticCall(Context& ctx, const EvmAddress& from,
                                                      const EvmAddress& to, core::ByteView data) {
  return DropBranch<EvmCallResult>(ctx, [&](Context& branch) -> core::Result<EvmCallResult> {
    if (precompiles_) {
      if (std::optional<core::Result<core::Bytes>> ran = precompiles_(branch, from, to, data)) {
        if (!*ran) return core::Fail(ran->error());
        return EvmCallResult{std::move(**ran), 0};
      }
    }
    ASSIGN_OR_RETURN(EvmHash hash, GetCodeHash(branch, to));
    if (hash == kEmptyCodeHash) return EvmCallResult{};
    return TokenCall(branch, from, to, data, nullptr);
  });
}

}  // namespace zelk::chain::fakes
