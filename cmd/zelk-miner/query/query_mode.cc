#include "cmd/zelk-miner/query/query_mode.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/daemon/lifecycle.h"
#include "cmd/zelk-miner/gateway/challenge_list.h"
#include "cmd/zelk-miner/gateway/gateway_reads.h"
#include "cmd/zelk-miner/query/generic_value.h"
#include "platform/core/go_json_indent.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/url_escape.h"
#include "platform/http/curl_client.h"
#include "platform/proto/json.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The keys of a miner or rewards record that the text output prints, in this order.
constexpr const char* kMinerKeys[] = {
    "miner_address",    "status",         "stake",
    "stake_wei",        "capacity_bytes", "used_bytes",
    "consecutive_failures", "eligible",   "last_slash_at_unix",
    "slashed_wei",      "pending_miner_release_wei", "unclaimed_vesting_wei",
    "claimable_wei",    "total_earned_wei", "total_released_wei",
};

// What one pass fetched; a member is set only when its kind was selected.
struct Pass {
  std::optional<Json> chain, miner, rewards;
  std::optional<std::vector<storage::ChallengeView>> challenges;
};

class Query {
 public:
  Query(const QueryRequest& req, const QueryServices& svc)
      : req_(req),
        svc_(svc),
        base_(TrimGatewayURL(core::TrimSpace(req.gateway))),
        miner_(core::TrimSpace(req.miner)) {}

  // One pass: fetch, then print.
  core::Status Run() {
    ASSIGN_OR_RETURN(Pass pass, Fetch());
    svc_.out(req_.json ? JsonOutput(pass) : TextOutput(pass));
    return {};
  }

 private:
  core::Result<Json> GetJSON(const std::string& path) {
    ASSIGN_OR_RETURN(std::string body, HttpGet(*svc_.client, svc_.ctx->Token(), base_ + path));
    auto value = ReadGenericValue(body);
    if (!value) return core::Fail(core::Error::Wrap("decode " + path, value.error()));
    return value;
  }

  core::Result<Pass> Fetch() {
    Pass p;
    // The miner text is one path segment and one query value, whatever it holds.
    const std::string miner_path = "/miners/" + encoding::PathEscape(miner_);
    if (req_.params) {
      auto chain = GetJSON("/status");
      if (!chain) return core::Fail(core::Error::Wrap("read chain status", chain.error()));
      p.chain = std::move(*chain);
    }
    if (req_.status) {
      auto miner = GetJSON(miner_path);
      if (!miner) return core::Fail(core::Error::Wrap("read miner status", miner.error()));
      p.miner = std::move(*miner);
    }
    if (req_.rewards) {
      auto rewards = GetJSON(miner_path + "/rewards");
      if (!rewards) return core::Fail(core::Error::Wrap("read mining rewards", rewards.error()));
      p.rewards = std::move(*rewards);
    }
    if (req_.challenges) {
      auto body = HttpGet(*svc_.client, svc_.ctx->Token(),
                          base_ + "/challenges?pending=true&miner=" +
                              encoding::QueryEscape(miner_));
      if (!body) return core::Fail(core::Error::Wrap("read pending challenges", body.error()));
      auto list = storage::ReadChallengeList(*body, svc_.log);
      if (!list) {
        return core::Fail(core::Error::Wrap("decode pending challenges", list.error()));
      }
      p.challenges = std::move(*list);
    }
    return p;
  }

  static OrderedJson Ordered(const Json& v) {
    if (v.is_object()) {
      OrderedJson out = OrderedJson::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Ordered(it.value());
      return out;
    }
    if (v.is_array()) {
      OrderedJson out = OrderedJson::array();
      for (const auto& e : v) out.push_back(Ordered(e));
      return out;
    }
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    return nullptr;
  }

  // One object, keys in ascending order: chain, challenges, miner, params, rewards.
  std::string JsonOutput(const Pass& p) const {
    OrderedJson doc = OrderedJson::object();
    if (p.chain) doc["chain"] = Ordered(*p.chain);
    if (p.challenges) {
      if (p.challenges->empty()) {
        doc["challenges"] = nullptr;
      } else {
        OrderedJson list = OrderedJson::array();
        for (const auto& c : *p.challenges) list.push_back(c.ToJson(proto::JsonStyle::kPlain));
        doc["challenges"] = std::move(list);
      }
    }
    if (p.miner) doc["miner"] = Ordered(*p.miner);
    if (p.chain) {
      const auto it = p.chain->is_object() ? p.chain->find("params") : p.chain->end();
      doc["params"] = p.chain->is_object() && it != p.chain->end() ? Ordered(*it) : nullptr;
    }
    if (p.rewards) doc["rewards"] = Ordered(*p.rewards);
    return core::GoJsonIndent(doc) + "\n";
  }

  static std::string MemberText(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() ? "<nil>" : GenericValueText(*it);
  }

  static std::string RecordLines(const std::string& label, const Json& record) {
    std::string out = label + ":\n";
    if (!record.is_object()) return out;
    for (const char* key : kMinerKeys) {
      if (const auto it = record.find(key); it != record.end()) {
        out += std::string("  ") + key + ": " + GenericValueText(*it) + "\n";
      }
    }
    return out;
  }

  std::string TextOutput(const Pass& p) const {
    std::string out;
    if (p.chain && p.chain->is_object()) {
      const auto params = p.chain->find("params");
      if (params != p.chain->end() && params->is_object()) {
        out += "chain id: " + MemberText(*p.chain, "chain_id") + "\n";
        out += "min miner stake: " + MemberText(*params, "min_miner_stake") + "\n";
        out += "min miner capacity: " + MemberText(*params, "min_miner_capacity_bytes") + "\n";
        out += "capacity per OST: " + MemberText(*params, "reward_capacity_bytes_per_ost") + "\n";
      }
    }
    if (p.miner) out += RecordLines("miner", *p.miner);
    if (p.rewards) out += RecordLines("rewards", *p.rewards);
    if (p.challenges) {
      out += "pending challenges: " + std::to_string(p.challenges->size()) + "\n";
      for (const auto& c : *p.challenges) {
        out += "  id=" + c.ChallengeId + " intent=" + c.IntentId + " shard=" + c.ShardHash +
               " deadline=" + std::to_string(c.DeadlineUnix) + "\n";
      }
    }
    return out;
  }

  const QueryRequest& req_;
  const QueryServices& svc_;
  std::string base_;
  std::string miner_;
};

}  // namespace

core::Status RunQueryModeWith(const QueryRequest& request, const QueryServices& services) {
  if (core::TrimSpace(request.gateway).empty()) {
    return core::Fail("-gateway is required for query flags");
  }
  if ((request.status || request.rewards || request.challenges) &&
      core::TrimSpace(request.miner).empty()) {
    return core::Fail("-miner is required for -status/-rewards/-challenges");
  }
  if (request.watch < std::chrono::nanoseconds::zero()) {
    return core::Fail("-watch must not be negative");
  }
  Query query(request, services);
  if (request.watch == std::chrono::nanoseconds::zero()) return query.Run();
  std::optional<core::Error> unanswered;
  do {
    auto st = query.Run();
    if (st) {
      unanswered.reset();
    } else if (!services.ctx->Done()) {
      services.log("query: " + st.error().Text());
      unanswered = st.error();
    }
  } while (!services.ctx->WaitFor(request.watch));
  if (unanswered) return core::Fail(*unanswered);
  return {};
}

core::Status RunQueryMode(const QueryRequest& request, const ProgramIo& io) {
  http::CurlClient client(HttpGetOptions());
  Context ctx;
  SignalContext signals(ctx);
  QueryServices services{&client, &ctx, io.write_stdout,
                         [&io](std::string_view line) { io.Log(line); }};
  auto st = RunQueryModeWith(request, services);
  signals.Stop();
  return st;
}

}  // namespace zelk::miner
