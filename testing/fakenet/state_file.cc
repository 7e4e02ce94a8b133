/*
 * Parses a JSON document and lays its records over the fake net's state within one Edit call. The
 * sections are read in a fixed order: chain id, gateway, chain, evm. Gateway records are stored as
 * plain JSON, while most chain records pass through their message type's FromJson. The first
 * failure ends the reading and comes back with the path of the member it concerns, which the
 * helpers build up from section, key and index.
 */
#include "testing/fakenet/state_file.h"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

using OJson = nlohmann::ordered_json;
using nlohmann::json;

core::Error At(std::string_view where, const core::Error& cause) {
  return core::Error::Wrap("state file: " + std::string(where), cause);
}

// Each element of the list at `doc[key]` read into a fresh T and handed to `put`.
template <typename T, typename Put>
core::Status ReadList(const OJson& doc, const char* section, const char* key, Put put) {
  // An absent list is a success with nothing handed on, which is what makes every list optional.
  if (!doc.contains(key)) return {};
  const OJson& list = doc[key];
  const std::string where = std::string(section) + "." + key;
  if (!list.is_array()) return core::Fail(At(where, core::Error::New("not a list")));
  for (size_t i = 0; i < list.size(); ++i) {
    // A fresh record for each element keeps fields of the previous one from showing through where
    // this one leaves them out.
    T record;
    if (auto st = record.FromJson(list[i]); !st) {
      return core::Fail(At(where + "[" + std::to_string(i) + "]", st.error()));
    }
    put(std::move(record));
  }
  return {};
}

// Reads straight into `out`, the state's own record, and leaves it alone when the key is absent.
template <typename T>
core::Status ReadOne(const OJson& doc, const char* section, const char* key, T& out) {
  if (!doc.contains(key)) return {};
  if (auto st = out.FromJson(doc[key]); !st) {
    return core::Fail(At(std::string(section) + "." + key, st.error()));
  }
  return {};
}

// Single values, scripts and relay addresses replace what the state held, whereas miners, rewards,
// intents and challenges are merged record by record: an id the document does not name keeps its
// old record.
core::Status ReadGateway(const json& g, GatewayState& s) {
  if (g.contains("params")) s.params = g["params"];
  if (g.contains("status_extra")) s.status_extra = g["status_extra"];
  if (g.contains("broadcast_answer")) s.broadcast_answer = g["broadcast_answer"];
  if (g.contains("fee_market")) s.fee_market = g["fee_market"];
  for (const char* key : {"tx_build_script", "tx_exec_script"}) {
    if (!g.contains(key)) continue;
    if (!g[key].is_array()) {
      return core::Fail(At(std::string("gateway.") + key, core::Error::New("not a list")));
    }
    // Must name the same two keys as the loop's list, since whatever is not "tx_build_script"
    // lands in the exec script.
    auto& script = std::string_view(key) == "tx_build_script" ? s.tx_build_script : s.tx_exec_script;
    script.assign(g[key].begin(), g[key].end());
  }
  if (g.contains("relay_addrs")) {
    if (!g["relay_addrs"].is_array()) {
      return core::Fail(At("gateway.relay_addrs", core::Error::New("not a list")));
    }
    // Cleared first, so the document's addresses take the place of the old ones; an empty list
    // leaves none.
    s.relay_addrs.clear();
    for (const auto& a : g["relay_addrs"]) {
      if (!a.is_string()) return core::Fail(At("gateway.relay_addrs", core::Error::New("not a text")));
      s.relay_addrs.push_back(a.get<std::string>());
    }
  }
  for (const char* key : {"miners", "rewards", "intents"}) {
    if (!g.contains(key)) continue;
    if (!g[key].is_object()) {
      return core::Fail(At(std::string("gateway.") + key, core::Error::New("not an object")));
    }
    auto& records = std::string_view(key) == "miners"    ? s.miners
                    : std::string_view(key) == "rewards" ? s.rewards
                                                         : s.intents;
    // Miners and rewards are keyed by address, whose letter case carries no meaning here; intent
    // ids are kept exactly as written.
    const bool by_address = std::string_view(key) != "intents";
    for (const auto& [id, record] : g[key].items()) {
      // Two spellings of one address fall on one record and the later wins. The keys come sorted,
      // and capitals sort before small letters, so of "0xAB" and "0xab" the second stays.
      records[by_address ? LowerAscii(id) : id] = record;
    }
  }
  if (g.contains("challenges")) {
    if (!g["challenges"].is_object()) {
      return core::Fail(At("gateway.challenges", core::Error::New("not an object")));
    }
    for (const auto& [miner, list] : g["challenges"].items()) {
      if (!list.is_array()) {
        return core::Fail(At("gateway.challenges." + miner, core::Error::New("not a list")));
      }
      // The miner's key is stored as written here, without the folding used above, and its list is
      // replaced as a whole.
      s.challenges[miner] = std::vector<json>(list.begin(), list.end());
    }
  }
  return {};
}

// Keyed records overwrite those with the same key and leave the others.
core::Status ReadChain(const OJson& c, ChainState& s) {
  if (c.contains("height")) {
    if (!c["height"].is_number_integer()) {
      return core::Fail(At("chain.height", core::Error::New("not an integer")));
    }
    s.height = c["height"].get<int64_t>();
  }
  // The key is safe to read from `r` in the same statement: std::move only casts, and the record
  // is emptied by the assignment, after the subscript has been evaluated. The keyed lists below
  // rest on the same order.
  RETURN_IF_ERROR(ReadList<storage::IntentView>(
      c, "chain", "intents", [&](auto r) { s.intents[r.IntentId] = std::move(r); }));
  RETURN_IF_ERROR(ReadList<storage::MinerView>(
      c, "chain", "miners", [&](auto r) { s.miners[r.MinerAddress] = std::move(r); }));
  RETURN_IF_ERROR(ReadList<storage::MiningRewardsView>(
      c, "chain", "rewards", [&](auto r) { s.rewards[r.MinerAddress] = std::move(r); }));
  RETURN_IF_ERROR(ReadList<agentkey::v1::AgentKey>(
      c, "chain", "agent_keys", [&](auto r) { s.agent_keys[r.Address] = std::move(r); }));
  // Repair tasks have no key here and are appended, so loading the same document twice holds them
  // twice.
  RETURN_IF_ERROR(ReadList<storage::RepairTaskView>(
      c, "chain", "repair_tasks", [&](auto r) { s.repair_tasks.push_back(std::move(r)); }));
  RETURN_IF_ERROR(ReadList<cosmos::auth::v1beta1::BaseAccount>(
      c, "chain", "accounts", [&](auto r) { s.accounts[r.Address] = std::move(r); }));
  RETURN_IF_ERROR(ReadOne(c, "chain", "params", s.params));
  RETURN_IF_ERROR(ReadOne(c, "chain", "fee_market", s.fee_market));
  if (c.contains("receipts")) {
    if (!c["receipts"].is_object()) {
      return core::Fail(At("chain.receipts", core::Error::New("not an object")));
    }
    for (const auto& item : c["receipts"].items()) {
      const std::string intent = item.key();
      auto& out = s.receipts[intent];
      // Receipts are replaced for each intent that is named; without this they would pile up on
      // those already there.
      out.clear();
      // The intent id serves as the list's key, so an error reads "chain.receipts.<intent id>[0]".
      RETURN_IF_ERROR(ReadList<storage::MinerReceipt>(
          c["receipts"], "chain.receipts", intent.c_str(),
          [&](auto r) { out.push_back(std::move(r)); }));
    }
  }
  if (c.contains("balances")) {
    if (!c["balances"].is_array()) {
      return core::Fail(At("chain.balances", core::Error::New("not a list")));
    }
    for (size_t i = 0; i < c["balances"].size(); ++i) {
      const OJson& b = c["balances"][i];
      const std::string where = "chain.balances[" + std::to_string(i) + "]";
      // The amount has to be a text as well: a bare JSON number is refused.
      if (!b.is_object() || !b.contains("address") || !b["address"].is_string() ||
          !b.contains("denom") || !b["denom"].is_string() || !b.contains("amount") ||
          !b["amount"].is_string()) {
        return core::Fail(At(where, core::Error::New("needs texts address, denom and amount")));
      }
      auto amount = core::ParseIntegerLiteral(b["amount"].get<std::string>(), 256);
      if (!amount) return core::Fail(At(where, core::Error::New("amount is not an integer")));
      // The key is the pair of address and denom, so one account can hold several coins; a
      // repeated pair keeps the last amount.
      s.balances[{b["address"].get<std::string>(), b["denom"].get<std::string>()}] = *amount;
    }
  }
  return {};
}

core::Status ReadEvm(const json& e, EvmState& s) {
  if (e.contains("chain_id")) {
    // The parser marks integers without a minus sign as unsigned, so 3 passes while -3 and 3.0 are
    // refused.
    if (!e["chain_id"].is_number_unsigned()) {
      return core::Fail(At("evm.chain_id", core::Error::New("not an unsigned integer")));
    }
    s.chain_id = e["chain_id"].get<uint64_t>();
  }
  if (e.contains("gas_price")) {
    // A value that is not a text is turned into a failed parse, so that both cases meet in the one
    // check below.
    auto price = e["gas_price"].is_string()
                     ? core::ParseIntegerLiteral(e["gas_price"].get<std::string>(), 256)
                     : std::expected<core::BigInt, core::LiteralRefusal>(
                           std::unexpected(core::LiteralRefusal{}));
    if (!price) return core::Fail(At("evm.gas_price", core::Error::New("not a decimal text")));
    s.gas_price = *price;
  }
  if (e.contains("nonces")) {
    if (!e["nonces"].is_object()) {
      return core::Fail(At("evm.nonces", core::Error::New("not an object")));
    }
    for (const auto& [address, nonce] : e["nonces"].items()) {
      if (!nonce.is_number_unsigned()) {
        return core::Fail(At("evm.nonces." + address, core::Error::New("not an unsigned integer")));
      }
      // Folded like the gateway's miner addresses, so a lookup has to use the lower-case form.
      s.nonces[LowerAscii(address)] = nonce.get<uint64_t>();
    }
  }
  return {};
}

}  // namespace

core::Status LoadState(FakeNet& net, std::string_view json_text) {
  auto doc = core::ReadJson(json_text);
  if (!doc) return core::Fail(core::Error::Wrap("state file", doc.error()));
  if (!doc->is_object()) return core::Fail(core::Error::New("state file: not a JSON object"));
  // The gateway's records are kept in nlohmann's sorted form, as the gateway writes them.
  const json plain = json::parse(doc->dump());
  // A failed read returns from the callback at once, so the sections after it are not applied.
  return net.Edit([&](FakeState& s) -> core::Status {
    if (doc->contains("chain_id")) {
      if (!(*doc)["chain_id"].is_string()) {
        return core::Fail(At("chain_id", core::Error::New("not a text")));
      }
      // One id serves both the gateway and the chain node; the EVM's numeric chain id is a member
      // of its own.
      s.gateway.chain_id = s.chain.network = (*doc)["chain_id"].get<std::string>();
    }
    if (plain.contains("gateway")) {
      if (!plain["gateway"].is_object()) {
        return core::Fail(At("gateway", core::Error::New("not an object")));
      }
      RETURN_IF_ERROR(ReadGateway(plain["gateway"], s.gateway));
    }
    // Read from the ordered document rather than `plain`, since ReadChain and its helpers take the
    // ordered type.
    if (doc->contains("chain")) {
      if (!(*doc)["chain"].is_object()) {
        return core::Fail(At("chain", core::Error::New("not an object")));
      }
      RETURN_IF_ERROR(ReadChain((*doc)["chain"], s.chain));
    }
    if (plain.contains("evm")) {
      if (!plain["evm"].is_object()) return core::Fail(At("evm", core::Error::New("not an object")));
      RETURN_IF_ERROR(ReadEvm(plain["evm"], s.evm));
    }
    return {};
  });
}

}  // namespace zelk::fakenet
