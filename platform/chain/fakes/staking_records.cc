/*
 * Converts the staking fake's records between their stored JSON and typed values, and builds the
 * keys they are stored under. Amounts are kept as decimal text and read back through AmountAt. The
 * loaders return an empty optional for an absent record, except LoadParams, which falls back to
 * defaults. SettledPending leaves its result scaled, so callers divide by RewardScale to get whole
 * units.
 */
#include "platform/chain/fakes/staking_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/bech32.h"

namespace zelk::chain::fakes::staking {

core::BigInt RewardScale() { return core::BigInt("1000000000000000000"); }

proto::Json ParamsJson(const Params& p) {
  proto::Json j;
  j["unbonding_time_seconds"] = p.unbonding_time_seconds;
  // Decimal text, because a BigInt may not fit a JSON integer.
  j["reward_per_block_wei"] = core::ToDecimal(p.reward_per_block_wei);
  j["bond_denom"] = p.bond_denom;
  return j;
}

core::Result<Params> ParamsFrom(const proto::Json& j) {
  Params p;
  // Null, which LoadParams passes when nothing is stored, yields the defaults. Members missing
  // from an object keep their defaults too.
  if (!j.is_object()) return p;
  if (auto it = j.find("unbonding_time_seconds"); it != j.end()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0) {
      return core::Fail("staking params: unbonding_time_seconds must be a whole number of seconds");
    }
    p.unbonding_time_seconds = it->get<int64_t>();
  }
  if (auto it = j.find("reward_per_block_wei"); it != j.end()) {
    // A JSON number is turned into text first, so 5 and "5" give the same value.
    auto v = Int::FromString(it->is_string() ? it->get<std::string>() : it->dump());
    if (!v || v->IsNegative()) return core::Fail("staking params: invalid reward_per_block_wei");
    p.reward_per_block_wei = v->Big();
  }
  // A denomination that is not text is ignored, while bad values of the other two members are
  // errors.
  if (auto it = j.find("bond_denom"); it != j.end() && it->is_string()) {
    p.bond_denom = it->get<std::string>();
  }
  return p;
}

core::Result<AccAddress> OperatorFrom(std::string_view text) {
  AccAddress a{};
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto bytes = core::HexDecode(text.substr(2));
    if (!bytes || bytes->size() != a.size()) return core::Fail("invalid validator address " + std::string(text));
    std::copy(bytes->begin(), bytes->end(), a.begin());
    return a;
  }
  auto decoded = encoding::DecodeAndConvert(text);
  // The prefix must match as well as the length: an account address also has 20 bytes but is
  // refused here.
  if (!decoded || decoded->hrp != "cosmosvaloper" || decoded->data.size() != a.size()) {
    return core::Fail("invalid validator address " + std::string(text));
  }
  std::copy(decoded->data.begin(), decoded->data.end(), a.begin());
  return a;
}

std::string OperatorText(const AccAddress& op) {
  auto text = encoding::ConvertAndEncode("cosmosvaloper", core::ByteView(op.data(), op.size()));
  return text ? *text : std::string();
}

// Most significant byte first, so that bytewise key order is numeric order: 255 ends in 00 ff and
// sorts before 256, which ends in 01 00.
core::Bytes BigEndian64(uint64_t v) {
  core::Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[size_t(i)] = uint8_t(v & 0xff);
    v >>= 8;
  }
  return out;
}

core::Result<core::BigInt> AmountAt(const proto::Json& record, const char* key) {
  auto it = record.find(key);
  // A member that is present but not text, such as a JSON number, also counts as 0.
  if (it == record.end() || !it->is_string()) return core::BigInt(0);
  ASSIGN_OR_RETURN(Int v, Int::FromString(it->get<std::string>()));
  return v.Big();
}

core::Bytes ValidatorKey(const AccAddress& op) { return RecordKey(kValidatorPrefix, {op}); }

core::Bytes DelegationKey(const AccAddress& delegator, const AccAddress& op) {
  return RecordKey(kDelegationPrefix, {delegator, op});
}

core::Result<std::optional<proto::Json>> LoadValidator(KVStore& store, const AccAddress& op) {
  return GetJson(store, ValidatorKey(op));
}

core::Result<std::optional<proto::Json>> LoadDelegation(KVStore& store, const AccAddress& delegator,
                                                        const AccAddress& op) {
  return GetJson(store, DelegationKey(delegator, op));
}

core::Result<core::BigInt> SettledPending(const proto::Json& delegation,
                                          const proto::Json& validator) {
  ASSIGN_OR_RETURN(core::BigInt pending, AmountAt(delegation, "pending"));
  ASSIGN_OR_RETURN(core::BigInt amount, AmountAt(delegation, "amount"));
  ASSIGN_OR_RETURN(core::BigInt kept, AmountAt(delegation, "index"));
  ASSIGN_OR_RETURN(core::BigInt now, AmountAt(validator, "index"));
  // The index is the scaled reward per staked unit, and only its growth since the delegation last
  // settled is owed. With nothing pending, amount 10 and an index going from 2*10^17 to 5*10^17,
  // the result is 3*10^18, or 3 units.
  return pending + amount * (now - kept);
}

core::Result<Params> LoadParams(KVStore& store) {
  ASSIGN_OR_RETURN(std::optional<proto::Json> stored, GetJson(store, core::Bytes{kParamsKey}));
  return ParamsFrom(stored ? *stored : proto::Json());
}

}  // namespace zelk::chain::fakes::staking
