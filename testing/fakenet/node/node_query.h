// The node mode's reads through the application's query router, shared by its route files:
// a query asked and its answer decoded, with the gateway's statuses for the chain's failures
// (400 for a refused request, 404 for an absent record, 502 otherwise), and the small JSON
// conventions of the gateway's answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/chain/errors_registry.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/message.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/routes.h"
#include "x/agentkey/types/errors.h"

namespace zelk::fakenet {

// The kind prefix of the chain views' intent ids.
inline constexpr std::string_view kIntentPrefix = "intent_";

// The gateway names intents by their bare 64 hex digits, where the chain's views write
// "intent_<hex>".
inline void BareIntentId(nlohmann::json& record) {
  auto id = record.find("intent_id");
  if (id != record.end() && id->is_string() && id->get<std::string>().starts_with(kIntentPrefix)) {
    *id = id->get<std::string>().substr(kIntentPrefix.size());
  }
}

inline nlohmann::json Plain(const proto::Message& m) {
  return nlohmann::json::parse(m.ToJson(proto::JsonStyle::kPlain).dump());
}

// `doc[key]` as an array: the plain form writes an empty list of records as null.
inline void ListAt(nlohmann::json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) doc[key] = nlohmann::json::array();
}

// An address text asked as bech32; a text of neither form is passed on for the module to refuse.
inline std::string AskedAddress(std::string_view text) {
  auto address = ParseAccountAddress(text);
  return address ? encoding::AccountAddressToBech32(*address) : std::string(text);
}

// An absent record: gRPC's not found, or the agent key module's own codes for it (which it
// gives under gRPC's unknown).
inline bool AbsentRecord(const ChainNode::QueryResult& q) {
  if (q.answer.code == chain::kGrpcNotFound) return true;
  return q.codespace == agentkey::kCodespace && (q.abci_code == agentkey::kErrAgentKeyNotFound ||
                                                 q.abci_code == agentkey::kErrAllowanceNotFound);
}

// Asks `path` with `request` and decodes the answer into a `Response`; a failure is the reply.
template <typename Response>
std::expected<Response, FakeReply> Ask(ChainNode& node, std::string_view path,
                                       const proto::Message& request) {
  auto bytes = request.Marshal();
  if (!bytes) return std::unexpected(ErrorReply(400, bytes.error().Text()));
  const ChainNode::QueryResult q = node.Query(path, *bytes);
  const std::string why = q.answer.error ? q.answer.error->Text() : "";
  if (AbsentRecord(q)) return std::unexpected(ErrorReply(404, why));
  if (q.answer.code == chain::kGrpcInvalidArgument) return std::unexpected(ErrorReply(400, why));
  Response response;
  if (q.answer.code != chain::kGrpcOk) return std::unexpected(ErrorReply(502, why));
  if (!proto::UnmarshalFresh(response, q.answer.value)) {
    return std::unexpected(ErrorReply(502, "undecodable answer of " + std::string(path)));
  }
  return response;
}

}  // namespace zelk::fakenet
