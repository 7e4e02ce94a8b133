/*
 * Keeps accounts as JSON records in the keeper's store and numbers new ones from a counter held
 * beside them. Making an account and storing it are separate steps: one call takes the number,
 * another writes the record, and a module account goes through both when first asked for. The
 * account query takes the same read path, then packs the result in a protobuf Any. Module
 * declarations and the failure switch live in memory, outside the store.
 */
#include "platform/chain/fakes/fake_account_keeper.h"

#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/chain/sdk_context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"

namespace zelk::chain::fakes {
namespace {

// Account keys start with 0x01, so this one-byte key cannot collide with them.
const core::Bytes kNextNumberKey = {0x00};

core::Bytes AccountKey(const AccAddress& a) { return RecordKey(0x01, {a}); }

// The address is left out because the key already holds it; FromJson takes it as an argument. The
// public key is written as hex since raw bytes need not be valid JSON text.
proto::Json ToJson(const Account& a) {
  proto::Json j;
  j["number"] = a.account_number;
  j["sequence"] = a.sequence;
  j["pub_key"] = core::HexEncode(a.pub_key);
  j["module"] = a.module_name;
  j["perms"] = a.permissions;
  return j;
}

// The field names must match those ToJson writes: at() supplies no default for an absent one.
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

// The URL is not compared with the message, so the caller must pass the one that names its type.
core::Result<zelk::wkt::Any> Packed(std::string_view type_url, const proto::Message& m) {
  ASSIGN_OR_RETURN(core::Bytes value, m.Marshal());
  zelk::wkt::Any any;
  any.TypeUrl = std::string(type_url);
  any.Value = std::move(value);
  return any;
}

core::Result<cosmos::auth::v1beta1::BaseAccount> BaseOf(const Account& a) {
  cosmos::auth::v1beta1::BaseAccount base;
  base.Address = encoding::AccountAddressToBech32(a.address);
  base.AccountNumber = a.account_number;
  base.Sequence = a.sequence;
  // An account without a key leaves PubKey unset instead of carrying an empty key message.
  if (!a.pub_key.empty()) {
    cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
    key.Key = a.pub_key;
    ASSIGN_OR_RETURN(base.PubKey.Emplace(), Packed("/cosmos.evm.crypto.v1.ethsecp256k1.PubKey", key));
  }
  return base;
}

}  // namespace

// Changes only the in-memory table. A module account already stored keeps its old permissions,
// because GetModuleAccount returns a stored record unchanged.
void FakeAccountKeeper::DeclareModule(std::string_view name, uint32_t permissions) {
  modules_.insert_or_assign(std::string(name), permissions);
}

core::Result<std::optional<Account>> FakeAccountKeeper::GetAccount(Context& ctx,
                                                                   const AccAddress& address) {
  RETURN_IF_ERROR(failures_.Check("GetAccount"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, AccountKey(address)));
  // A missing record is a success with an empty optional, so callers can tell an unknown address
  // from a failed read.
  if (!j) return std::optional<Account>();
  ASSIGN_OR_RETURN(Account a, FromJson(address, *j));
  return std::optional<Account>(std::move(a));
}

// Takes a number but does not store the account; the caller must pass the result to SetAccount. On
// an empty store the first call returns number 0 and leaves 1 as the next. The address is not
// looked up, so asking twice for one address uses two numbers.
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
  // The inner calls check their own switches, so a failure set for GetAccount also fails this
  // method.
  ASSIGN_OR_RETURN(std::optional<Account> stored, GetAccount(ctx, address));
  if (stored) return *stored;
  ASSIGN_OR_RETURN(Account a, NewAccountWithAddress(ctx, address));
  a.module_name = std::string(module_name);
  a.permissions = declared->second;
  RETURN_IF_ERROR(SetAccount(ctx, a));
  return a;
}

// Derived from the name alone: it neither checks the declaration nor creates the account.
AccAddress FakeAccountKeeper::GetModuleAddress(std::string_view module_name) const {
  return ModuleAddress(module_name);
}

core::Result<cosmos::auth::v1beta1::QueryAccountResponse> FakeAccountKeeper::QueryService::Account(
    const proto::CallContext& call, const cosmos::auth::v1beta1::QueryAccountRequest& request) {
  return keeper_.QueryAccount(UnwrapContext(call), request);
}

core::Result<cosmos::auth::v1beta1::QueryAccountResponse> FakeAccountKeeper::QueryAccount(
    Context& ctx, const cosmos::auth::v1beta1::QueryAccountRequest& request) {
  auto address = encoding::AccountAddressFromBech32(request.Address);
  if (!address) return core::Fail(kErrInvalidAddress.Wrap(address.error().Text()));
  ASSIGN_OR_RETURN(std::optional<chain::Account> stored, GetAccount(ctx, *address));
  if (!stored) return core::Fail(kErrNotFound.Wrap("account " + request.Address + " not found"));
  ASSIGN_OR_RETURN(cosmos::auth::v1beta1::BaseAccount base, BaseOf(*stored));
  cosmos::auth::v1beta1::QueryAccountResponse response;
  if (!stored->IsModule()) {
    ASSIGN_OR_RETURN(response.Account.Emplace(), Packed("/cosmos.auth.v1beta1.BaseAccount", base));
    return response;
  }
  cosmos::auth::v1beta1::ModuleAccount module;
  module.BaseAccount = std::move(base);
  module.Name = stored->module_name;
  // Only these two rights are named in the answer; a module holding both gives minter, then
  // burner.
  if (stored->Can(kPermMint)) module.Permissions.push_back("minter");
  if (stored->Can(kPermBurn)) module.Permissions.push_back("burner");
  ASSIGN_OR_RETURN(response.Account.Emplace(), Packed("/cosmos.auth.v1beta1.ModuleAccount", module));
  return response;
}

core::Status FakeAccountKeeper::RegisterServices(MsgServiceRouter&, GrpcQueryRouter& queries) {
  return queries.Register(cosmos::auth::v1beta1::Query_ServiceDesc(), &query_service_);
}

}  // namespace zelk::chain::fakes
