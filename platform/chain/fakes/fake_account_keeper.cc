#include "platform/chain/fakes/fake_account_keeper.h"

#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

const core::Bytes kNextNumberKey = {0x00};

core::Bytes AccountKey(const AccAddress& a) { return RecordKey(0x01, {a}); }

proto::Json ToJson(const Account& a) {
  proto::Json j;
  j["number"] = a.account_number;
  j["sequence"] = a.sequence;
  j["pub_key"] = core::HexEncode(a.pub_key);
  j["module"] = a.module_name;
  j["perms"] = a.permissions;
  return j;
}

core::Result<Account> FromJson(const AccAddress& address, const proto::Json& j) {
  Account a;
  a.address = address;
  a.account_number = j.at("number").get<uint64_t>();
  a.sequence = j.at("sequence").get<uint64_t>();
  ASSIGN_OR_RETURN(a.pub_key, core::HexDecode(j.at("pub_key").get<std::string>()));
  a.module_name = j.at("module").get<std::string>();
  a.permissions = j.at("perms").get<uint32_t>();
  return a;
}

}  // namespace

void FakeAccountKeeper::DeclareModule(std::string_view name, uint32_t permissions) {
  modules_.insert_or_assign(std::string(name), permissions);
}

core::Result<std::optional<Account>> FakeAccountKeeper::GetAccount(Context& ctx,
                                                                   const AccAddress& address) {
  RETURN_IF_ERROR(failures_.Check("GetAccount"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, AccountKey(address)));
  if (!j) return std::optional<Account>();
  ASSIGN_OR_RETURN(Account a, FromJson(address, *j));
  return std::optional<Account>(std::move(a));
}

core::Result<Account> FakeAccountKeeper::NewAccountWithAddress(Context& ctx,
                                                               const AccAddress& address) {
  RETURN_IF_ERROR(failures_.Check("NewAccountWithAddress"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> next, GetJson(store, kNextNumberKey));
  const uint64_t number = next ? next->get<uint64_t>() : 0;
  RETURN_IF_ERROR(PutJson(store, kNextNumberKey, proto::Json(number + 1)));
  Account a;
  a.address = address;
  a.account_number = number;
  return a;
}

core::Status FakeAccountKeeper::SetAccount(Context& ctx, const Account& account) {
  RETURN_IF_ERROR(failures_.Check("SetAccount"));
  GasKVStore store = ctx.KVStore(key_);
  return PutJson(store, AccountKey(account.address), ToJson(account));
}

core::Result<Account> FakeAccountKeeper::GetModuleAccount(Context& ctx,
                                                          std::string_view module_name) {
  RETURN_IF_ERROR(failures_.Check("GetModuleAccount"));
  auto declared = modules_.find(module_name);
  if (declared == modules_.end()) {
    return core::Fail(kErrUnknownAddress.Wrap("module account " + std::string(module_name) +
                                              " does not exist"));
  }
  const AccAddress address = ModuleAddress(module_name);
  ASSIGN_OR_RETURN(std::optional<Account> stored, GetAccount(ctx, address));
  if (stored) return *stored;
  ASSIGN_OR_RETURN(Account a, NewAccountWithAddress(ctx, address));
  a.module_name = std::string(module_name);
  a.permissions = declared->second;
  RETURN_IF_ERROR(SetAccount(ctx, a));
  return a;
}

AccAddress FakeAccountKeeper::GetModuleAddress(std::string_view module_name) const {
  return ModuleAddress(module_name);
}

}  // namespace zelk::chain::fakes
