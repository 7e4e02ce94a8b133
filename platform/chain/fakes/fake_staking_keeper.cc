#include "platform/chain/fakes/fake_staking_keeper.h"

#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {

core::Result<std::optional<Validator>> FakeStakingKeeper::GetValidatorByConsAddr(
    Context& ctx, core::ByteView cons_address) {
  RETURN_IF_ERROR(failures_.Check("GetValidatorByConsAddr"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, RecordKey(0x21, {cons_address})));
  if (!j) return std::optional<Validator>();
  Validator v;
  v.operator_address = j->at("operator").get<std::string>();
  v.cons_address.assign(cons_address.begin(), cons_address.end());
  ASSIGN_OR_RETURN(v.tokens, Int::FromString(j->at("tokens").get<std::string>()));
  v.jailed = j->at("jailed").get<bool>();
  return std::optional<Validator>(std::move(v));
}

core::Status FakeStakingKeeper::SetValidator(Context& ctx, const Validator& validator) {
  RETURN_IF_ERROR(failures_.Check("SetValidator"));
  proto::Json j;
  j["operator"] = validator.operator_address;
  j["tokens"] = validator.tokens.String();
  j["jailed"] = validator.jailed;
  GasKVStore store = ctx.KVStore(key_);
  return PutJson(store, RecordKey(0x21, {validator.cons_address}), j);
}

}  // namespace zelk::chain::fakes
