/*
 * Answers transaction, block and account history reads from the block log; the node is asked only
 * for its block time, when the log has no block yet. AnswerNodeHistoryRoute chooses by the route
 * pattern already matched and takes the parameter from the second path segment. It returns nullopt
 * for other routes, which leaves them to the caller.
 */
#include "testing/fakenet/node/node_history_routes.h"

#include "platform/core/parse_number.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

constexpr uint64_t kDefaultHistoryLimit = 20;
constexpr uint64_t kMostHistoryLimit = 500;

FakeReply AccountTxs(const BlockLog& log, const std::string& text, const RequestTarget& t) {
  auto address = ParseAccountAddress(text);
  if (!address) return ErrorReply(400, "invalid address");
  uint64_t limit = kDefaultHistoryLimit, offset = 0;
  if (const std::string l = t.Query("limit"); !l.empty()) {
    auto v = core::ParseUint(l, 10, 64);
    // An absent or empty limit keeps the default; 0 and 501 are refused, not clamped.
    if (!v || *v == 0 || *v > kMostHistoryLimit) return ErrorReply(400, "limit must be 1 to 500");
    limit = *v;
  }
  if (const std::string o = t.Query("offset"); !o.empty()) {
    // Reading the offset as 32 bits keeps `offset + returned` below far from overflowing 64 bits.
    auto v = core::ParseUint(o, 10, 32);
    if (!v) return ErrorReply(400, "invalid offset");
    offset = *v;
  }
  BlockLog::Page page = log.AccountTxs(*address, offset, limit);
  const size_t returned = page.entries.size();
  // "truncated" says whether older entries remain after this page. With 45 in total and a limit of
  // 20, offset 20 gives 40 < 45, so true; offset 40 returns 5 and gives 45 < 45, so false.
  return JsonReply(200, {{"address", HexAccount(*address)},
                         {"transactions", json(page.entries)},
                         {"returned", returned},
                         {"total", page.total},
                         {"truncated", offset + returned < page.total}});
}

}  // namespace

std::optional<FakeReply> AnswerNodeHistoryRoute(ChainNode& node, const BlockLog& log,
                                                const RouteMatch& match,
                                                const FakeRequest& request) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string& r = match.route;
  const std::string second = t.segments.size() > 1 ? t.segments[1] : "";
  if (r == "GET /txs/{hash}") {
    auto tx = log.Tx(second);
    return tx ? JsonReply(200, *tx) : ErrorReply(404, "tx not found");
  }
  if (r == "GET /blocks/latest") {
    if (auto block = log.Latest()) return JsonReply(200, *block);
    return JsonReply(200, {{"height", 0},
                           {"time_unix", node.BlockTime()},
                           {"num_txs", 0},
                           {"txs", json::array()}});
  }
  if (r == "GET /blocks/{height}") {
    // Parsed as signed, so "-5" is read as a number and then refused together with 0.
    auto height = core::ParseInt(second, 10, 64);
    if (!height || *height <= 0) return ErrorReply(400, "invalid height");
    auto block = log.Block(*height);
    return block ? JsonReply(200, *block) : ErrorReply(404, "block not found");
  }
  if (r == "GET /accounts/{addr}/txs") return AccountTxs(log, second, t);
  return std::nullopt;
}

}  // namespace zelk::fakenet
