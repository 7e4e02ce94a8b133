/*
 * Answers the token contract routes out of the EVM keeper's token list and balances.
 * AnswerNodeTokenRoute picks the reader by the matched route and splits the target; the readers
 * check the address and query text first, then run inside node.ReadState, so a malformed request
 * gets its 400 before state is read. ContractJson shapes a token and TokenUnits its amounts. A
 * failed keeper read becomes a 500.
 */
#include "testing/fakenet/node/node_token_routes.h"

#include "platform/core/parse_number.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using chain::fakes::TokenContract;

// Both the default page and the upper bound: a larger `limit` is refused, not cut down to this.
constexpr size_t kMaxHolders = 1000;

json ContractJson(const TokenContract& t) {
  const std::string address = eth::LowerHex(t.address);
  return {{"address", address},
          {"contract_address", address},
          {"standard", "erc20"},
          {"name", t.name},
          {"symbol", t.symbol},
          {"decimals", t.decimals},
          {"total_supply", TokenUnits(t.total_supply.Big(), t.decimals)},
          {"label", t.label}};
}

// Segments count from zero, so "/wasm/contracts/{addr}" has the address at index 2. A short path
// and an unparsable address both give none, which the caller turns into 400.
std::optional<chain::EvmAddress> ContractOf(const RequestTarget& t) {
  if (t.segments.size() < 3) return std::nullopt;
  auto a = eth::ParseAddress(t.segments[2]);
  return a ? std::optional(*a) : std::nullopt;
}

// Serves the contract record and, with `kv`, its page of entries. `limit` and `after` are read
// only for `kv`, so the plain record ignores them.
FakeReply Contract(ChainNode& node, const RequestTarget& t, bool kv) {
  auto address = ContractOf(t);
  if (!address) return ErrorReply(400, "invalid contract address");
  size_t limit = kMaxHolders;
  std::optional<chain::EvmAddress> after;
  if (kv) {
    if (const std::string text = t.Query("limit"); !text.empty()) {
      auto n = core::ParseUint(text, 10, 32);
      // The zero test is needed besides the parse: "0" is a valid number but would ask for an
      // empty page. "1000" passes, "1001" answers 400.
      if (!n || *n == 0 || *n > kMaxHolders) return ErrorReply(400, "invalid limit or after");
      limit = size_t(*n);
    }
    if (const std::string text = t.Query("after"); !text.empty()) {
      auto a = eth::ParseAddress(text);
      if (!a) return ErrorReply(400, "invalid limit or after");
      after = *a;
    }
  }
  return node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> FakeReply {
    auto token = app.Evm().Token(ctx, *address);
    // Two layers: the outer result fails when the read fails (500), the inner optional is empty
    // when no token has the address (404).
    if (!token) return ErrorReply(500, token.error().Text());
    if (!*token) return ErrorReply(404, "contract not found");
    json contract = ContractJson(**token);
    if (!kv) return JsonReply(200, contract);
    auto holders = app.Evm().TokenHolders(ctx, *address, after, limit);
    if (!holders) return ErrorReply(500, holders.error().Text());
    json entries = json::object();
    for (const char* key : {"address", "standard", "name", "symbol", "decimals", "total_supply"}) {
      entries[key] = contract[key];
    }
    std::string next_key;
    // `next_key` is overwritten by each holder and so ends as the last one of the page; a client
    // passes it back as `after` to go on.
    for (const auto& [holder, amount] : holders->balances) {
      entries["bal:" + eth::LowerHex(holder)] = TokenUnits(amount.Big(), (*token)->decimals);
      next_key = eth::LowerHex(holder);
    }
    // With no further holders the key is emptied, which tells a paging client to stop.
    if (!holders->more) next_key.clear();
    return JsonReply(200, {{"contract_address", contract["address"]},
                           {"entries", entries},
                           {"next_key", next_key}});
  });
}

FakeReply AccountTokens(ChainNode& node, const RequestTarget& t) {
  auto account = ParseAccountAddress(t.segments.size() > 1 ? t.segments[1] : "");
  if (!account) return ErrorReply(400, "invalid address");
  return node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> FakeReply {
    auto tokens = app.Evm().Tokens(ctx);
    if (!tokens) return ErrorReply(500, tokens.error().Text());
    json list = json::array();
    for (const TokenContract& token : *tokens) {
      auto balance = app.Evm().TokenBalance(ctx, token.address, *account);
      // One failed balance fails the whole answer, so a client does not take a shortened list for
      // a complete one.
      if (!balance) return ErrorReply(500, balance.error().Text());
      json row = ContractJson(token);
      row.erase("total_supply");
      row.erase("label");
      row["balance"] = TokenUnits(balance->Big(), token.decimals);
      list.push_back(row);
    }
    return JsonReply(200, {{"address", eth::LowerHex(*account)}, {"tokens", list}});
  });
}

}  // namespace

// Works on the decimal text, so no precision is lost. 1500000 with 6 decimals splits into "1" and
// "500000" and gives "1.5"; 5 with 3 decimals is padded to "0005" and gives "0.005".
std::string TokenUnits(const core::BigInt& amount, uint32_t decimals) {
  std::string digits = core::ToDecimal(amount);
  if (decimals == 0) return digits;
  // Pads to one digit more than the fraction needs, so the whole part has at least a "0" and the
  // subtractions below cannot wrap around.
  if (digits.size() < decimals + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - decimals);
  std::string fraction = digits.substr(digits.size() - decimals);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return whole + "." + fraction;
}

std::optional<FakeReply> AnswerNodeTokenRoute(ChainNode& node, const RouteMatch& match,
                                              const FakeRequest& request) {
  const std::string& r = match.route;
  // An empty result means the route belongs to another handler. The last return of this function
  // relies on this list: a route added here needs its own branch before it.
  if (r != "GET /wasm/contracts" && r != "GET /wasm/contracts/{addr}" &&
      r != "GET /wasm/contracts/{addr}/kv" && r != "GET /accounts/{addr}/tokens") {
    return std::nullopt;
  }
  const RequestTarget t = SplitTarget(request.target);
  if (r == "GET /accounts/{addr}/tokens") return AccountTokens(node, t);
  if (r == "GET /wasm/contracts") {
    return node.ReadState([](app::ZelkApp& app, chain::Context& ctx) -> FakeReply {
      auto tokens = app.Evm().Tokens(ctx);
      if (!tokens) return ErrorReply(500, tokens.error().Text());
      json list = json::array();
      for (const TokenContract& token : *tokens) list.push_back(ContractJson(token));
      return JsonReply(200, {{"contracts", list}});
    });
  }
  return Contract(node, t, r == "GET /wasm/contracts/{addr}/kv");
}

}  // namespace zelk::fakenet
