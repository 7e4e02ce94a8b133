/*
 * Answers ERC-20 calls from a key-value store: call data is matched against a fixed set of
 * selectors and served from stored balances and descriptions. CallEVMWithData is the outer entry:
 * it requires a stored code hash, then has TokenCall work on a branch of the context, run through
 * the committing or the dropping helper. A token must therefore be deployed before it can be
 * called, though its balances can be set and read without that.
 */
#include "platform/chain/fakes/fake_evm_keeper.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/chain/branch_run.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/evm_records.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "platform/eth/hash.h"

namespace zelk::chain::fakes {
namespace {

constexpr uint8_t kTransferSelector[4] = {0xa9, 0x05, 0x9c, 0xbb};
constexpr uint8_t kBalanceOfSelector[4] = {0x70, 0xa0, 0x82, 0x31};
constexpr uint8_t kNameSelector[4] = {0x06, 0xfd, 0xde, 0x03};
constexpr uint8_t kSymbolSelector[4] = {0x95, 0xd8, 0x9b, 0x41};
constexpr uint8_t kDecimalsSelector[4] = {0x31, 0x3c, 0xe5, 0x67};
constexpr uint8_t kTotalSupplySelector[4] = {0x18, 0x16, 0x0d, 0xdd};
constexpr uint64_t kTransferGas = 51000;
constexpr uint64_t kReadGas = 2600;

// Matches the exact call length as well as the selector, so a transfer with one byte too many is
// not recognised and TokenCall reverts. The size test comes first because the comparison reads
// four bytes.
bool Calls(core::ByteView data, const uint8_t (&selector)[4], size_t size) {
  return data.size() == size && std::equal(data.begin(), data.begin() + 4, selector);
}

// An address as an ABI word (12 zero bytes first); nothing when those bytes are not zero.
std::optional<EvmAddress> AddressWord(core::ByteView word) {
  if (!std::all_of(word.begin(), word.begin() + 12, [](uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  EvmAddress a{};
  std::copy_n(word.begin() + 12, a.size(), a.begin());
  return a;
}

// Big-endian, filled from the last byte: 51,000 (0xc738) puts 0x38 in byte 31 and 0xc7 in byte 30.
// A value of more than 256 bits would lose its high part.
core::Bytes UintWord(const core::BigInt& v) {
  core::Bytes word(32, 0);
  core::BigInt x = v;
  for (size_t i = 32; i-- > 0 && x > 0;) {
    word[i] = static_cast<uint8_t>((x & 0xff).convert_to<unsigned>());
    x >>= 8;
  }
  return word;
}

// An ABI-encoded string answer: offset 32, length, the bytes padded to 32.
core::Bytes StringAnswer(std::string_view text) {
  core::Bytes out = UintWord(32);
  const core::Bytes length = UintWord(core::BigInt(text.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), text.begin(), text.end());
  // The outer modulo avoids a full extra word when the text already fills one: 5 bytes need 27 of
  // padding, 32 bytes need none.
  out.resize(out.size() + (32 - text.size() % 32) % 32, 0);
  return out;
}

EvmHash TopicOf(const EvmAddress& a) {
  EvmHash t{};
  std::copy(a.begin(), a.end(), t.begin() + 12);
  return t;
}

}  // namespace

// Stores just the code hash, which is what makes the address count as having code. Metadata calls
// still revert until the token is also described.
core::Status FakeEvmKeeper::DeployToken(Context& ctx, const EvmAddress& token,
                                        core::ByteView code) {
  const auto hash = eth::Keccak256(code);
  GasKVStore store = ctx.KVStore(key_);
  return store.Set(evm::CodeKey(token), core::ByteView(hash.data(), hash.size()));
}

core::Status FakeEvmKeeper::SetTokenBalance(Context& ctx, const EvmAddress& token,
                                            const EvmAddress& holder, const Int& amount) {
  GasKVStore store = ctx.KVStore(key_);
  return evm::PutBalance(store, token, holder, amount);
}

core::Result<Int> FakeEvmKeeper::TokenBalance(Context& ctx, const EvmAddress& token,
                                              const EvmAddress& holder) {
  GasKVStore store = ctx.KVStore(key_);
  return evm::ReadBalance(store, evm::BalanceKey(token, holder));
}

core::Result<uint64_t> FakeEvmKeeper::ChainId(Context&) {
  RETURN_IF_ERROR(failures_.Check("ChainId"));
  if (!chain_id_) return core::Fail("EVM chain id is not configured");
  return *chain_id_;
}

core::Result<EvmHash> FakeEvmKeeper::GetCodeHash(Context& ctx, const EvmAddress& address) {
  RETURN_IF_ERROR(failures_.Check("GetCodeHash"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> hash, store.Get(evm::CodeKey(address)));
  if (!hash) return kEmptyCodeHash;
  EvmHash out{};
  std::copy_n(hash->begin(), std::min(hash->size(), out.size()), out.begin());
  return out;
}

// Reverts and store failures both come back as errors. Writes go to `ctx` as they happen, so the
// caller must pass a branch if a later failure is to undo them.
core::Result<EvmCallResult> FakeEvmKeeper::TokenCall(Context& ctx, const EvmAddress& from,
                                                     const EvmAddress& token, core::ByteView data,
                                                     std::vector<EvmLogEntry>* logs) {
  GasKVStore store = ctx.KVStore(key_);
  if (Calls(data, kBalanceOfSelector, 36)) {
    auto holder = AddressWord(data.subspan(4, 32));
    if (!holder) return core::Fail("execution reverted");
    ASSIGN_OR_RETURN(Int balance, evm::ReadBalance(store, evm::BalanceKey(token, *holder)));
    return EvmCallResult{UintWord(balance.Big()), kReadGas};
  }
  const bool describes = Calls(data, kNameSelector, 4) || Calls(data, kSymbolSelector, 4) ||
                         Calls(data, kDecimalsSelector, 4) || Calls(data, kTotalSupplySelector, 4);
  if (describes) {
    ASSIGN_OR_RETURN(std::optional<TokenContract> t, evm::LoadToken(store, token));
    // A deployed token nobody described answers no metadata, as a bare contract would not.
    if (!t) return core::Fail("execution reverted");
    core::Bytes answer = Calls(data, kNameSelector, 4)     ? StringAnswer(t->name)
                         : Calls(data, kSymbolSelector, 4) ? StringAnswer(t->symbol)
                         : Calls(data, kDecimalsSelector, 4)
                             ? UintWord(core::BigInt(t->decimals))
                             : UintWord(t->total_supply.Big());
    return EvmCallResult{std::move(answer), kReadGas};
  }
  if (!Calls(data, kTransferSelector, 68)) return core::Fail("execution reverted");
  auto to = AddressWord(data.subspan(4, 32));
  if (!to) return core::Fail("execution reverted");
  core::BigInt amount_big;
  // The second argument, folded in from its most significant byte: 0x01 then 0x02 gives 1 × 256 +
  // 2 = 258.
  for (size_t i = 36; i < 68; ++i) amount_big = (amount_big << 8) | data[i];
  ASSIGN_OR_RETURN(Int amount, Int::FromBigInt(amount_big));
  ASSIGN_OR_RETURN(Int have, evm::ReadBalance(store, evm::BalanceKey(token, from)));
  if (have < amount) {
    return core::Fail("execution reverted: ERC20: transfer amount exceeds balance");
  }
  ASSIGN_OR_RETURN(Int left, have.Sub(amount));
  RETURN_IF_ERROR(evm::PutBalance(store, token, from, left));
  // Read only after the sender's new balance is stored, which keeps a transfer to oneself neutral:
  // with 10 held and 4 sent, 6 is written, read back here and raised to 10. Reading both balances
  // first would end at 14.
  ASSIGN_OR_RETURN(Int got, evm::ReadBalance(store, evm::BalanceKey(token, *to)));
  ASSIGN_OR_RETURN(Int sum, got.Add(amount));
  RETURN_IF_ERROR(evm::PutBalance(store, token, *to, sum));
  if (logs != nullptr) {
    logs->push_back(EvmLogEntry{token, {evm::kTransferTopic, TopicOf(from), TopicOf(*to)},
                                UintWord(amount_big)});
  }
  // Copied, so the configured answer serves later calls too. The balances have moved by now,
  // whatever it says.
  core::Bytes ret = transfer_return_;
  return EvmCallResult{std::move(ret), kTransferGas};
}

core::Result<EvmCallResult> FakeEvmKeeper::CallEVMWithData(Context& ctx, const EvmAddress& from,
                                                           const EvmAddress& contract,
                                                           core::ByteView data, bool commit,
                                                           uint64_t gas_cap) {
  RETURN_IF_ERROR(failures_.Check("CallEVMWithData"));
  // Goes through the public method, so a failure set for "GetCodeHash" fails this call as well.
  ASSIGN_OR_RETURN(EvmHash hash, GetCodeHash(ctx, contract));
  if (hash == kEmptyCodeHash) return core::Fail("call to an address without code");
  const auto run = [&](Context& branch) -> core::Result<EvmCallResult> {
    ASSIGN_OR_RETURN(EvmCallResult result, TokenCall(branch, from, contract, data, nullptr));
    // Gas is a flat figure known only once TokenCall returns, so a transfer has already written to
    // the branch here. The check sits inside the branch function to make running out of gas the
    // branch's own failure. A cap of 51,000 lets a transfer through; 50,999 does not.
    if (result.gas_used > gas_cap) return core::Fail("out of gas");
    return result;
  };
  if (commit) return RunInBranch<EvmCallResult>(ctx, run);
  return DropBranch<EvmCallResult>(ctx, run);
}

}  // namespace zelk::chain::fakes
