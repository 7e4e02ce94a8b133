#include "platform/chain/fakes/fake_evm_keeper.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/chain/branch_run.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "platform/eth/hash.h"

namespace zelk::chain::fakes {
namespace {

constexpr uint8_t kTransferSelector[4] = {0xa9, 0x05, 0x9c, 0xbb};

core::Bytes CodeKey(const EvmAddress& a) { return RecordKey(0x01, {a}); }
core::Bytes BalanceKey(const EvmAddress& token, const EvmAddress& holder) {
  return RecordKey(0x02, {token, holder});
}

core::Result<Int> ReadBalance(KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, key));
  if (!j) return Int();
  return Int::FromString(j->get<std::string>());
}

}  // namespace

core::Status FakeEvmKeeper::DeployToken(Context& ctx, const EvmAddress& token,
                                        core::ByteView code) {
  const auto hash = eth::Keccak256(code);
  GasKVStore store = ctx.KVStore(key_);
  return store.Set(CodeKey(token), core::ByteView(hash.data(), hash.size()));
}

core::Status FakeEvmKeeper::SetTokenBalance(Context& ctx, const EvmAddress& token,
                                            const EvmAddress& holder, const Int& amount) {
  GasKVStore store = ctx.KVStore(key_);
  return PutJson(store, BalanceKey(token, holder), proto::Json(amount.String()));
}

core::Result<Int> FakeEvmKeeper::TokenBalance(Context& ctx, const EvmAddress& token,
                                              const EvmAddress& holder) {
  GasKVStore store = ctx.KVStore(key_);
  return ReadBalance(store, BalanceKey(token, holder));
}

core::Result<uint64_t> FakeEvmKeeper::ChainId(Context&) {
  RETURN_IF_ERROR(failures_.Check("ChainId"));
  if (!chain_id_) return core::Fail("EVM chain id is not configured");
  return *chain_id_;
}

core::Result<EvmHash> FakeEvmKeeper::GetCodeHash(Context& ctx, const EvmAddress& address) {
  RETURN_IF_ERROR(failures_.Check("GetCodeHash"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> hash, store.Get(CodeKey(address)));
  if (!hash) return kEmptyCodeHash;
  EvmHash out{};
  std::copy_n(hash->begin(), std::min(hash->size(), out.size()), out.begin());
  return out;
}

core::Result<EvmCallResult> FakeEvmKeeper::Transfer(Context& ctx, const EvmAddress& from,
                                                    const EvmAddress& token,
                                                    core::ByteView data) {
  EvmAddress to{};
  std::copy_n(data.begin() + 16, to.size(), to.begin());
  core::BigInt amount_big;
  for (size_t i = 36; i < 68; ++i) amount_big = (amount_big << 8) | data[i];
  ASSIGN_OR_RETURN(Int amount, Int::FromBigInt(amount_big));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(Int have, ReadBalance(store, BalanceKey(token, from)));
  if (have < amount) {
    return core::Fail("execution reverted: ERC20: transfer amount exceeds balance");
  }
  ASSIGN_OR_RETURN(Int left, have.Sub(amount));
  RETURN_IF_ERROR(PutJson(store, BalanceKey(token, from), proto::Json(left.String())));
  ASSIGN_OR_RETURN(Int got, ReadBalance(store, BalanceKey(token, to)));
  ASSIGN_OR_RETURN(Int sum, got.Add(amount));
  RETURN_IF_ERROR(PutJson(store, BalanceKey(token, to), proto::Json(sum.String())));
  core::Bytes ret = transfer_return_;
  return EvmCallResult{std::move(ret), 51000};
}

core::Result<EvmCallResult> FakeEvmKeeper::CallEVMWithData(Context& ctx, const EvmAddress& from,
                                                           const EvmAddress& contract,
                                                           core::ByteView data, bool commit,
                                                           uint64_t gas_cap) {
  RETURN_IF_ERROR(failures_.Check("CallEVMWithData"));
  ASSIGN_OR_RETURN(EvmHash hash, GetCodeHash(ctx, contract));
  if (hash == kEmptyCodeHash) return core::Fail("call to an address without code");
  if (data.size() != 68 || !std::equal(data.begin(), data.begin() + 4, kTransferSelector)) {
    return core::Fail("execution reverted");
  }
  const auto run = [&](Context& branch) -> core::Result<EvmCallResult> {
    ASSIGN_OR_RETURN(EvmCallResult result, Transfer(branch, from, contract, data));
    if (result.gas_used > gas_cap) return core::Fail("out of gas");
    return result;
  };
  if (commit) return RunInBranch<EvmCallResult>(ctx, run);
  return DropBranch<EvmCallResult>(ctx, run);
}

}  // namespace zelk::chain::fakes
