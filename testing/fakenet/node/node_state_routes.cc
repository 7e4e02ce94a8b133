#include "testing/fakenet/node/node_state_routes.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/chain/errors_registry.h"
#include "platform/core/base64.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/parse_number.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/json.h"
#include "platform/proto/message.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/node/node_staking_routes.h"
#include "testing/fakenet/request_target.h"
#include "x/agentkey/types/errors.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// The most miners GET /miners lists (pages of the module's largest page size).
constexpr uint32_t kMinersPage = 1000;
constexpr size_t kMinersMost = 100'000;
// A page bound of the query string: absent is 0 (the module's default), unreadable an error.
std::optional<uint32_t> PageBound(const RequestTarget& t, std::string_view key) {
  const std::string text = t.Query(key);
  if (text.empty()) return 0;
  auto v = core::ParseUint(text, 10, 32);
  return v ? std::optional(static_cast<uint32_t>(*v)) : std::nullopt;
}

json MinerRecord(const storage::MinerView& view) {
  json record = Plain(view);
  record["stake_wei"] = view.Stake ? core::ToDecimal(*view.Stake) : "0";
  return record;
}

FakeReply Miner(ChainNode& node, std::string_view address) {
  storage::QueryMinerViewRequest ask;
  ask.MinerAddress = AskedAddress(address);
  auto view = Ask<storage::QueryMinerViewResponse>(node, "/zelk.storage.Query/MinerView", ask);
  if (!view) return view.error().status == 400 ? ErrorReply(404, "miner not found") : view.error();
  if (view->Miner.MinerAddress.empty()) return ErrorReply(404, "miner not found");
  return JsonReply(200, MinerRecord(view->Miner));
}

FakeReply Miners(ChainNode& node) {
  json list = json::array();
  auto walked = ForEachNodeMiner(node, [&](const storage::MinerView& m) { list.push_back(MinerRecord(m)); });
  if (!walked) return walked.error();
  return JsonReply(200, {{"miners", list}});
}

FakeReply Rewards(ChainNode& node, std::string_view address) {
  // The gateway knows the rewards of registered miners only.
  if (FakeReply miner = Miner(node, address); miner.status != 200) {
    return miner.status == 404 ? ErrorReply(404, "rewards not found") : miner;
  }
  storage::QueryMiningRewardsRequest ask;
  ask.MinerAddress = AskedAddress(address);
  auto answer =
      Ask<storage::QueryMiningRewardsResponse>(node, "/zelk.storage.Query/MiningRewards", ask);
  if (!answer) return answer.error();
  const storage::MiningRewardsView& v = answer->Rewards;
  json record = Plain(v);
  ListAt(record, "buckets");
  auto wei = [](const auto& amount) {
    return amount ? core::ToDecimal(*amount) : std::string("0");
  };
  record["total_earned_wei"] = wei(v.TotalEarned);
  record["total_released_wei"] = wei(v.TotalReleased);
  record["claimable_wei"] = wei(v.Claimable);
  return JsonReply(200, record);
}

std::expected<json, FakeReply> ParamsJson(ChainNode& node) {
  auto answer = Ask<storage::QueryParamsResponse>(node, "/zelk.storage.Query/Params",
                                                  storage::QueryParamsRequest{});
  if (!answer) return std::unexpected(answer.error());
  return Plain(answer->Params);
}

FakeReply Params(ChainNode& node) {
  auto params = ParamsJson(node);
  return params ? JsonReply(200, *params) : params.error();
}

FakeReply Status(ChainNode& node) {
  auto params = ParamsJson(node);
  if (!params) return params.error();
  uint64_t active_miners = 0;
  auto walked = ForEachNodeMiner(node, [&](const storage::MinerView& m) {
    if (m.Status == "active") ++active_miners;
  });
  if (!walked) return walked.error();
  // The chain's status as the wallet's overview reads it: the committed height and the number
  // of miners serving.
  json status = {{"chain_id", node.ChainId()},
                 {"height", node.Height()},
                 {"active_miners", active_miners},
                 {"params", *params}};
  if (auto unbonding = NodeUnbondingSeconds(node)) status["unbonding_time_seconds"] = *unbonding;
  return JsonReply(200, status);
}

// Sets the page of `ask` from the query string's limit and offset, asks `path`, and gives the
// answer in `style` with `list` an array; a bad bound or a failed query is the reply.
template <typename Response, typename Request>
std::expected<json, FakeReply> Page(ChainNode& node, const RequestTarget& t, std::string_view path,
                                    Request& ask, const char* list,
                                    proto::JsonStyle style = proto::JsonStyle::kPlain) {
  auto limit = PageBound(t, "limit"), offset = PageBound(t, "offset");
  if (!limit || !offset) return std::unexpected(ErrorReply(400, "invalid limit or offset"));
  ask.Limit = *limit;
  ask.Offset = *offset;
  auto answer = Ask<Response>(node, path, ask);
  if (!answer) return std::unexpected(answer.error());
  json doc = json::parse(answer->ToJson(style).dump());
  ListAt(doc, list);
  return doc;
}

FakeReply Challenges(ChainNode& node, const RequestTarget& t) {
  storage::QueryChallengesRequest ask;
  if (const std::string miner = t.Query("miner"); !miner.empty()) {
    ask.MinerAddress = AskedAddress(miner);
  }
  ask.OnlyOpen = t.Query("pending") == "true";
  // The miner reads this answer with the protobuf JSON mapping (64-bit numbers as text), and
  // the gateway names a challenge's intent by its bare 64 hex digits.
  auto doc = Page<storage::QueryChallengesResponse>(node, t, "/zelk.storage.Query/Challenges", ask,
                                                    "challenges", proto::JsonStyle::kProto);
  if (!doc) return doc.error();
  for (json& c : (*doc)["challenges"]) BareIntentId(c);
  return JsonReply(200, *doc);
}

FakeReply DeleteTasks(ChainNode& node, const RequestTarget& t) {
  storage::QueryDeleteTasksRequest ask;
  ask.Status = t.Query("status");
  if (const std::string miner = t.Query("miner"); !miner.empty()) {
    ask.MinerAddress = AskedAddress(miner);
  }
  auto doc = Page<storage::QueryDeleteTasksResponse>(node, t, "/zelk.storage.Query/DeleteTasks",
                                                     ask, "tasks");
  return doc ? JsonReply(200, *doc) : doc.error();
}

FakeReply RepairTasks(ChainNode& node, const RequestTarget& t) {
  storage::QueryRepairTasksRequest ask;
  ask.IntentId = t.Query("intent_id");
  ask.Status = t.Query("status");
  auto doc = Page<storage::QueryRepairTasksResponse>(node, t, "/zelk.storage.Query/RepairTasks",
                                                     ask, "tasks");
  return doc ? JsonReply(200, *doc) : doc.error();
}

// The clients write one segment encryption, which the chain records as algorithm 1 and its
// view names "aes-256-gcm"; the manifest gives the clients' own label for it.
constexpr std::string_view kSegmentAlgorithm = "AES-256-GCM/segment-v2";

// The manifest's encryption block of a private intent: the key hash and the nonce base, which
// the intent carries as its content hash.
json ManifestEncryption(const storage::EncryptionMetadata& e) {
  json block = {
      {"algorithm", e.Algorithm == "aes-256-gcm" ? std::string(kSegmentAlgorithm) : e.Algorithm},
      {"key_hash", e.KeyHash}};
  if (auto nonce = core::HexDecode(e.ContentHash); nonce && !nonce->empty()) {
    block["nonce_base64"] = core::Base64Encode(*nonce);
  }
  return block;
}

FakeReply Intent(ChainNode& node, const std::string& id) {
  auto view = NodeIntentView(node, id);
  if (!view) return view.error();
  const storage::IntentView& v = *view;
  json doc = Plain(v);
  BareIntentId(doc);
  // The upload plan's names beside the view's own.
  json segments = json::array();
  for (const storage::SegmentPlanView& s : v.Segments) {
    json row = Plain(s);
    row["segment_id"] = s.Index;
    row["segment_root"] = s.Root;
    if (!row.contains("shard_hashes")) row["shard_hashes"] = json::array();
    segments.push_back(std::move(row));
  }
  doc["segments"] = segments;
  // The gateway's encryption record of a private intent: the view's own fields with the key
  // hash and the nonce base a resumed upload encrypts its remaining segments with.
  if (const storage::EncryptionMetadata* e = v.GetEncryption(); e && !e->Algorithm.empty()) {
    json record = doc.contains("encryption") && doc["encryption"].is_object() ? doc["encryption"]
                                                                              : json::object();
    const json block = ManifestEncryption(*e);
    for (const auto& [key, value] : block.items()) {
      if (key != "algorithm") record[key] = value;
    }
    doc["encryption"] = std::move(record);
  }
  // The gateway's assignment keys that the chain's assignment leaves to the miner record: the
  // miner's endpoint and id (none for a miner the registry no longer holds).
  std::map<std::string, std::optional<storage::MinerView>> miners;
  auto minerOf = [&node, &miners](const std::string& address) -> const std::optional<storage::MinerView>& {
    auto [it, fresh] = miners.try_emplace(address);
    if (fresh) {
      storage::QueryMinerViewRequest ask;
      ask.MinerAddress = AskedAddress(address);
      auto view = Ask<storage::QueryMinerViewResponse>(node, "/zelk.storage.Query/MinerView", ask);
      if (view && !view->Miner.MinerAddress.empty()) it->second = view->Miner;
    }
    return it->second;
  };
  json assignments = json::array();
  for (const storage::StorageAssignment& a : v.Assignments) {
    json row = Plain(a);
    row["segment_id"] = a.SegmentIndex;
    row["shard_index"] = a.ShardIndex;
    row["shard_size"] = a.ShardSize;
    if (const auto& miner = minerOf(a.MinerAddress)) {
      row["endpoint"] = miner->Endpoint;
      row["miner_id"] = miner->MinerId;
    }
    assignments.push_back(std::move(row));
  }
  doc["assignments"] = assignments;
  return JsonReply(200, doc);
}

// The manifest of an intent, as the gateway publishes it for downloads: the upload plan from the
// chain's view, each assignment with the endpoint its miner registered (empty when the registry
// no longer holds the miner).
FakeReply Manifest(ChainNode& node, const std::string& id) {
  auto view = NodeIntentView(node, id);
  if (!view) return view.error();
  const storage::IntentView& v = *view;
  json segments = json::array();
  for (const storage::SegmentPlanView& s : v.Segments) {
    segments.push_back(
        {{"segment_id", s.Index}, {"segment_root", s.Root}, {"shard_hashes", s.ShardHashes}});
  }
  std::map<std::string, std::string> endpoints;
  json assignments = json::array();
  for (const storage::StorageAssignment& a : v.Assignments) {
    auto known = endpoints.find(a.MinerAddress);
    if (known == endpoints.end()) {
      storage::QueryMinerViewRequest ask;
      ask.MinerAddress = a.MinerAddress;
      auto miner = Ask<storage::QueryMinerViewResponse>(node, "/zelk.storage.Query/MinerView", ask);
      known = endpoints.emplace(a.MinerAddress, miner ? miner->Miner.Endpoint : "").first;
    }
    assignments.push_back({{"segment_id", a.SegmentIndex},
                           {"shard_index", a.ShardIndex},
                           {"shard_hash", a.ShardHash},
                           {"shard_size", a.ShardSize},
                           {"miner_address", a.MinerAddress},
                           {"endpoint", known->second}});
  }
  json plan = {{"file_name", v.FileName},         {"file_size", v.FileSize},
               {"segment_size", v.SegmentSize},   {"file_root", v.FileRoot},
               {"segment_roots", v.SegmentRoots}, {"segments", segments},
               {"assignments", assignments},      {"receipts", json::array()},
               {"erasure", json::object()}};
  if (const storage::ErasurePolicy* erasure = v.GetErasure()) {
    plan["erasure"] = {{"data_shards", erasure->DataShards},
                       {"parity_shards", erasure->ParityShards}};
  }
  if (const storage::EncryptionMetadata* e = v.GetEncryption(); e && !e->Algorithm.empty()) {
    plan["encryption"] = ManifestEncryption(*e);
  }
  json doc = {{"intent_id", v.IntentId}, {"plan", plan}};
  BareIntentId(doc);
  return JsonReply(200, doc);
}

// The intent's shard slots as the gateway lists them: each assignment, "committed" when the
// chain holds its miner's receipt for the slot (with the receipt's endpoint), then each receipt
// of a slot whose assignment names another miner (a reassigned slot) as a committed row of its
// own.
FakeReply IntentShards(ChainNode& node, const std::string& id) {
  auto view = NodeIntentView(node, id);
  if (!view) return view.error();
  const storage::IntentView& v = *view;
  storage::QueryReceiptsRequest asked;
  asked.IntentId = v.IntentId;
  auto receipts = Ask<storage::QueryReceiptsResponse>(node, "/zelk.storage.Query/Receipts", asked);
  if (!receipts) return receipts.error();
  const auto row = [](int32_t segment, int32_t shard, const std::string& miner,
                      const std::string& endpoint, const std::string& hash, int64_t size,
                      bool committed) {
    return json{{"segment_id", segment}, {"shard_index", shard},  {"miner_address", miner},
                {"endpoint", endpoint},  {"shard_hash", hash},    {"shard_size", size},
                {"committed", committed}};
  };
  const auto same_slot = [](const storage::MinerReceipt& r, const storage::StorageAssignment& a) {
    return r.SegmentIndex == a.SegmentIndex && r.ShardIndex == a.ShardIndex;
  };
  json shards = json::array();
  for (const storage::StorageAssignment& a : v.Assignments) {
    const storage::MinerReceipt* held = nullptr;
    for (const storage::MinerReceipt& r : receipts->Receipts) {
      if (same_slot(r, a) && r.MinerAddress == a.MinerAddress) held = &r;
    }
    shards.push_back(row(a.SegmentIndex, a.ShardIndex, a.MinerAddress,
                         held ? held->MinerEndpoint : "", a.ShardHash, a.ShardSize,
                         held != nullptr));
  }
  for (const storage::MinerReceipt& r : receipts->Receipts) {
    bool assigned = false;
    for (const storage::StorageAssignment& a : v.Assignments) {
      assigned = assigned || (same_slot(r, a) && r.MinerAddress == a.MinerAddress);
    }
    if (!assigned) {
      shards.push_back(row(r.SegmentIndex, r.ShardIndex, r.MinerAddress, r.MinerEndpoint,
                           r.ShardHash, r.ShardSize, true));
    }
  }
  json doc = {{"intent_id", v.IntentId}, {"shards", std::move(shards)}};
  BareIntentId(doc);
  return JsonReply(200, doc);
}

// One page of the user's sessions: `limit` (0 or none: the module's page of 256) from
// `page_key` (none: the first page); "next_key" names the next page, empty after the last.
FakeReply UploadSessions(ChainNode& node, const RequestTarget& t) {
  storage::QueryUserUploadSessionsRequest ask;
  ask.User = AskedAddress(t.Query("user"));
  auto limit = PageBound(t, "limit");
  if (!limit) return ErrorReply(400, "invalid limit");
  ask.Limit = *limit;
  ask.PageKey = t.Query("page_key");
  auto answer = Ask<storage::QueryUserUploadSessionsResponse>(
      node, "/zelk.storage.Query/UserUploadSessions", ask);
  if (!answer) return answer.error();
  json doc = Plain(*answer);
  ListAt(doc, "sessions");
  doc["next_key"] = answer->NextKey;
  return JsonReply(200, doc);
}

FakeReply UserIntents(ChainNode& node, const RequestTarget& t) {
  storage::QueryUserIntentsRequest ask;
  ask.User = AskedAddress(t.Query("user"));
  auto answer =
      Ask<storage::QueryUserIntentsResponse>(node, "/zelk.storage.Query/UserIntents", ask);
  if (!answer) return answer.error();
  json doc = Plain(*answer);
  ListAt(doc, "intents");
  for (json& intent : doc["intents"]) BareIntentId(intent);
  return JsonReply(200, doc);
}

// The gateway's names for a listed agent key, beside the record's own: the agent's account as
// "0x" hex (`agent_address`), its key (`agent_pub`), the times in Unix seconds (`expires_at`,
// `created_at`) and whether it is revoked.
void GatewayAgentKeyView(json& key) {
  const std::string address = key.value("address", "");
  if (auto bytes = encoding::AccountBytesFromBech32(address); bytes && !address.empty()) {
    key["agent_address"] = "0x" + core::HexEncode(*bytes);
  }
  key["agent_pub"] = key.value("public_key", "");
  const auto seconds = [&](const char* field) {
    const json& v = key.contains(field) ? key[field] : json();
    if (v.is_number()) return v.get<long long>();
    return v.is_string() ? static_cast<long long>(core::ParseInt(v.get<std::string>(), 10, 64).value_or(0)) : 0LL;
  };
  key["expires_at"] = seconds("expires_at_unix");
  key["created_at"] = seconds("created_at_unix");
  key["revoked"] = key.value("status", "") == "revoked";
}

FakeReply AgentKeys(ChainNode& node, const RequestTarget& t) {
  agentkey::v1::QueryAgentKeysRequest ask;
  ask.Master = AskedAddress(t.Query("master"));
  auto answer = Ask<agentkey::v1::QueryAgentKeysResponse>(node, "/zelk.agentkey.v1.Query/AgentKeys",
                                                          ask);
  if (!answer) return answer.error();
  json doc = Plain(*answer);
  ListAt(doc, "keys");
  for (json& key : doc["keys"]) GatewayAgentKeyView(key);
  return JsonReply(200, doc);
}

FakeReply EncryptionKey(ChainNode& node, const RequestTarget& t) {
  agentkey::v1::QueryEncryptionKeyRequest ask;
  ask.Owner = AskedAddress(t.Query("owner"));
  auto answer = Ask<agentkey::v1::QueryEncryptionKeyResponse>(
      node, "/zelk.agentkey.v1.Query/EncryptionKey", ask);
  if (!answer) return answer.error();
  if (answer->Key.EncryptionPublicKey.empty()) return ErrorReply(404, "encryption key not found");
  return JsonReply(200, Plain(answer->Key));
}

FakeReply Allowance(ChainNode& node, std::string_view agent) {
  agentkey::v1::QueryAllowanceRequest ask;
  ask.AgentAddress = AskedAddress(agent);
  auto answer =
      Ask<agentkey::v1::QueryAllowanceResponse>(node, "/zelk.agentkey.v1.Query/Allowance", ask);
  if (!answer) return answer.error();
  return JsonReply(200, Plain(answer->Allowance));
}

// The agent's token policies and mode; "token_mode_name" ("whitelist" or "all") beside the
// mode's number.
FakeReply TokenPolicies(ChainNode& node, std::string_view agent) {
  agentkey::v1::QueryTokenPoliciesRequest ask;
  ask.AgentAddress = AskedAddress(agent);
  auto answer = Ask<agentkey::v1::QueryTokenPoliciesResponse>(
      node, "/zelk.agentkey.v1.Query/TokenPolicies", ask);
  if (!answer) return answer.error();
  json body = Plain(*answer);
  const bool all = answer->Mode == agentkey::v1::TokenMode::TOKEN_MODE_ALL;
  body["token_mode"] = all ? 1 : 0;
  body["token_mode_name"] = all ? "all" : "whitelist";
  return JsonReply(200, body);
}

}  // namespace

std::expected<void, FakeReply> ForEachNodeMiner(
    ChainNode& node, const std::function<void(const storage::MinerView&)>& each) {
  storage::QueryMinersRequest ask;
  ask.Limit = kMinersPage;
  size_t seen = 0;
  while (seen < kMinersMost) {
    auto page = Ask<storage::QueryMinersResponse>(node, "/zelk.storage.Query/Miners", ask);
    if (!page) return std::unexpected(page.error());
    for (const storage::MinerView& m : page->Miners) each(m);
    seen += page->Miners.size();
    if (!page->Truncated || page->Miners.empty()) break;
    ask.Offset += static_cast<uint32_t>(page->Miners.size());
  }
  return {};
}

std::expected<storage::IntentView, FakeReply> NodeIntentView(ChainNode& node,
                                                             const std::string& id) {
  storage::QueryIntentViewRequest ask;
  ask.IntentId = id;
  auto answer = Ask<storage::QueryIntentViewResponse>(node, "/zelk.storage.Query/IntentView", ask);
  if (!answer) {
    return std::unexpected(answer.error().status == 400 ? ErrorReply(404, "intent not found")
                                                        : answer.error());
  }
  if (answer->Intent.IntentId.empty()) return std::unexpected(ErrorReply(404, "intent not found"));
  return std::move(answer->Intent);
}

std::optional<FakeReply> AnswerNodeStateRoute(ChainNode& node, const RouteMatch& match,
                                              const FakeRequest& request) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string& r = match.route;
  const std::string second = t.segments.size() > 1 ? t.segments[1] : "";
  if (r == "GET /status") return Status(node);
  if (r == "GET /params") return Params(node);
  if (r == "GET /miners") return Miners(node);
  if (r == "GET /miners/{addr}") return Miner(node, second);
  if (r == "GET /miners/{addr}/rewards") return Rewards(node, second);
  if (r == "GET /challenges") return Challenges(node, t);
  if (r == "GET /delete-tasks") return DeleteTasks(node, t);
  if (r == "GET /repairs/chain") return RepairTasks(node, t);
  if (r == "GET /intents/{id}") return Intent(node, second);
  if (r == "GET /manifests/{id}") return Manifest(node, second);
  if (r == "GET /intents/{id}/shards") return IntentShards(node, second);
  if (r == "GET /upload-sessions") return UploadSessions(node, t);
  if (r == "GET /user-intents") return UserIntents(node, t);
  if (r == "GET /agent-keys") return AgentKeys(node, t);
  if (r == "GET /agent-keys/encryption-key") return EncryptionKey(node, t);
  if (r == "GET /agent-keys/{addr}/allowance") return Allowance(node, second);
  if (r == "GET /agent-keys/{addr}/token-policies") return TokenPolicies(node, second);
  return std::nullopt;
}

}  // namespace zelk::fakenet
