/*
 * Prepares a genesis and the services around it, then starts a chain node from them.
 * StartServedNode lets the faucet fund the genesis first, fills in validators and a token where
 * the caller gave none, and chains the block log in front of the caller's block hook. The order
 * matters, because the default token's balances are taken from the genesis accounts and the node
 * must start with the finished genesis and options.
 */
#include "testing/fakenet/node/node_services.h"

#include "platform/chain/fakes/fake_staking_keeper.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/bech32.h"
#include "platform/http/curl_client.h"

namespace zelk::fakenet {
namespace {

// With 18 decimals, 10^24 base units make 1,000,000 whole coins.
constexpr std::string_view kDefaultSelfStake = "1000000000000000000000000";  // 1,000,000 OST
// DefaultToken declares 6 decimals, so 10^12 units are 1,000,000 tokens; changing one without the
// other changes the holding.
constexpr std::string_view kDefaultTokenHolding = "1000000000000";  // 1,000,000 FUSD

// Repeating one byte over the whole address gives the same operator text on each run. An encoding
// failure yields an empty string.
std::string OperatorOfByte(uint8_t b) {
  chain::AccAddress a{};
  a.fill(b);
  auto text = encoding::ConvertAndEncode(chain::fakes::kValoperPrefix,
                                         core::ByteView(a.data(), a.size()));
  return text ? *text : std::string();
}

// A missing section, a value of the wrong type and an empty list all count as naming no
// validators, so the defaults are then written. DeclaresTokens follows the same rule.
bool NamesValidators(const proto::Json& app_state) {
  auto staking = app_state.find("staking");
  if (staking == app_state.end() || !staking->is_object()) return false;
  auto validators = staking->find("validators");
  return validators != staking->end() && validators->is_array() && !validators->empty();
}

bool DeclaresTokens(const proto::Json& app_state) {
  auto evm = app_state.find("evm");
  if (evm == app_state.end() || !evm->is_object()) return false;
  auto tokens = evm->find("tokens");
  return tokens != evm->end() && tokens->is_array() && !tokens->empty();
}

proto::Json DefaultToken(const NodeGenesis& genesis) {
  proto::Json balances = proto::Json::array();
  for (const GenesisAccount& a : genesis.accounts) {
    // Accounts that hold no coins get no token balance either.
    if (a.coins.Empty()) continue;
    balances.push_back({{"address", HexAccount(a.address)},
                        {"amount", std::string(kDefaultTokenHolding)}});
  }
  return {{"address", std::string(kDefaultTokenAddress)},
          {"name", "Fakenet Dollar"},
          {"symbol", "FUSD"},
          {"decimals", 6},
          {"label", "fakenet default token"},
          {"balances", balances}};
}

}  // namespace

std::vector<std::string> DefaultValidatorOperators() {
  return {OperatorOfByte(0xa1), OperatorOfByte(0xa2)};
}

core::Result<ServedNode> StartServedNode(NodeGenesis genesis, NodeOptions options,
                                         FaucetOptions faucet_options) {
  ServedNode served;
  served.services.log = std::make_shared<BlockLog>();
  served.services.faucet = std::make_shared<NodeFaucet>(std::move(faucet_options));
  // Must come before DefaultToken, which walks the genesis accounts as they stand after this call.
  served.services.faucet->Fund(genesis);
  // Miners in tests and local runs listen on loopback: the plain client, not the guarded one.
  http::ClientOptions shard_options;
  shard_options.timeout = std::chrono::seconds(60);
  served.services.shards = MinerShardFetch(std::make_shared<http::CurlClient>(shard_options));
  served.services.reachable = MinerHealthProbe(std::make_shared<http::CurlClient>());
  if (!NamesValidators(genesis.app_state)) {
    proto::Json list = proto::Json::array();
    const std::vector<std::string> operators = DefaultValidatorOperators();
    // Paired with the operators by index, so this array needs at least as many names as
    // DefaultValidatorOperators returns.
    const char* monikers[] = {"fakenet-a", "fakenet-b"};
    for (size_t i = 0; i < operators.size(); ++i) {
      list.push_back({{"operator_address", operators[i]},
                      {"moniker", monikers[i]},
                      {"self_stake", std::string(kDefaultSelfStake)},
                      {"commission_rate_bps", 500}});
    }
    genesis.app_state["staking"]["validators"] = list;
  }
  if (!DeclaresTokens(genesis.app_state)) {
    genesis.app_state["evm"]["tokens"] = proto::Json::array({DefaultToken(genesis)});
  }
  // The caller's hook is taken out before the field is overwritten; the new hook calls it after
  // the log has recorded the block. Capturing the shared pointer keeps the log alive as long as
  // the hook.
  auto earlier = std::move(options.on_block);
  options.on_block = [log = served.services.log, earlier](
                         const chain::InterfaceRegistry& interfaces, int64_t height,
                         int64_t time_unix, const std::vector<IncludedTx>& txs) {
    log->Record(interfaces, height, time_unix, txs);
    if (earlier) earlier(interfaces, height, time_unix, txs);
  };
  // On failure this returns the error at once, and the services built so far are released with
  // `served`.
  ASSIGN_OR_RETURN(std::unique_ptr<ChainNode> node, ChainNode::Start(genesis, std::move(options)));
  served.node = std::shared_ptr<ChainNode>(std::move(node));
  return served;
}

}  // namespace zelk::fakenet
