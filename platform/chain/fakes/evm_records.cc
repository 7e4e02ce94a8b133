/*
 * Maps the EVM fake's records to store rows and back. Each key is a prefix byte followed by one or
 * two addresses, so rows of one kind, and the balances of one token, lie side by side for range
 * scans. Amounts are kept as text and token descriptions as JSON objects.
 */
#include "platform/chain/fakes/evm_records.h"

#include <nlohmann/json.hpp>

#include "platform/chain/fakes/json_record.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes::evm {

core::Bytes CodeKey(const EvmAddress& a) { return RecordKey(kCodePrefix, {a}); }
core::Bytes BalanceKey(const EvmAddress& token, const EvmAddress& holder) {
  return RecordKey(kBalancePrefix, {token, holder});
}
core::Bytes TokenKey(const EvmAddress& token) { return RecordKey(kTokenPrefix, {token}); }

core::Result<Int> ReadBalance(KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, key));
  // A missing row reads as zero, which is what lets PutBalance delete the row for a zero amount.
  if (!j || !j->is_string()) return Int();
  return Int::FromString(j->get<std::string>());
}

core::Status PutBalance(KVStore& store, const EvmAddress& token, const EvmAddress& holder,
                        const Int& amount) {
  const core::Bytes key = BalanceKey(token, holder);
  if (amount.IsZero()) return store.Delete(key);
  return PutJson(store, key, proto::Json(amount.String()));
}

core::Result<std::optional<TokenContract>> LoadToken(KVStore& store, const EvmAddress& token) {
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, TokenKey(token)));
  if (!j || !j->is_object()) return std::optional<TokenContract>();
  TokenContract t;
  // The address comes from the key, since PutToken does not write it into the row; absent fields
  // take the defaults below.
  t.address = token;
  t.name = j->value("name", "");
  t.symbol = j->value("symbol", "");
  t.decimals = j->value("decimals", 0u);
  t.label = j->value("label", "");
  ASSIGN_OR_RETURN(t.total_supply, Int::FromString(j->value("total_supply", "0")));
  return std::optional<TokenContract>(std::move(t));
}

core::Status PutToken(KVStore& store, const TokenContract& t) {
  proto::Json j = proto::Json::object();
  j["name"] = t.name;
  j["symbol"] = t.symbol;
  j["decimals"] = t.decimals;
  // Text keeps supplies exact beyond the 64 bits a JSON integer holds here.
  j["total_supply"] = t.total_supply.String();
  j["label"] = t.label;
  return PutJson(store, TokenKey(t.address), j);
}

}  // namespace zelk::chain::fakes::evm
