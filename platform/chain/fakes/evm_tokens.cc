// The EVM fake's token contracts: their descriptions, holders and genesis, and the module's
// registrations (fake_evm_keeper.h).
#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/fakes/evm_records.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/store/prefix_end.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"

namespace zelk::chain::fakes {
namespace {

namespace vmpb = cosmos::evm::vm::v1;

// The message for a bad "decimals" in ReadGenesis spells out 36, so change both together.
constexpr uint32_t kMaxDecimals = 36;
// The code every declared token is deployed with (its hash is the code hash).
constexpr std::string_view kTokenCode = "fake erc20";

// Builds errors that carry the path to the bad value, such as "evm genesis: tokens[0].symbol: must
// not be empty".
core::Error At(std::string_view where, std::string_view what) {
  return core::Error::New("evm genesis: " + std::string(where) + ": " + std::string(what));
}

// A holder in either text form: "0x" and 40 digits, or a bech32 account address.
core::Result<EvmAddress> HolderOf(const proto::Json& v) {
  if (!v.is_string()) return core::Fail("not a string");
  const std::string text = v.get<std::string>();
  if (text.starts_with("0x") || text.starts_with("0X")) return eth::ParseAddress(text);
  return encoding::AccountAddressFromBech32(text);
}

// One token as read from genesis. A holder may occur more than once in balances; InitGenesis adds
// the amounts up.
struct GenesisToken {
  TokenContract token;
  std::vector<std::pair<EvmAddress, Int>> balances;
};

// Parses and checks the whole state without touching the store. ValidateGenesis and InitGenesis
// both use it, so they accept the same input, and InitGenesis writes nothing until all of it has
// passed.
core::Result<std::vector<GenesisToken>> ReadGenesis(const proto::Json& state) {
  std::vector<GenesisToken> out;
  if (!state.is_object()) return core::Fail(core::Error::New("evm genesis: not an object"));
  auto tokens = state.find("tokens");
  // A state without "tokens" is valid and declares none.
  if (tokens == state.end()) return out;
  if (!tokens->is_array()) return core::Fail(At("tokens", "not an array"));
  for (size_t i = 0; i < tokens->size(); ++i) {
    const std::string here = "tokens[" + std::to_string(i) + "]";
    const proto::Json& t = (*tokens)[i];
    if (!t.is_object()) return core::Fail(At(here, "not an object"));
    GenesisToken g;
    // The address is read ahead of the other keys, so a missing or malformed one is reported
    // first; the loop below then skips it.
    auto address = t.contains("address") && t["address"].is_string()
                       ? eth::ParseAddress(t["address"].get<std::string>())
                       : core::Result<eth::Address>(core::Fail("missing"));
    if (!address) return core::Fail(At(here + ".address", address.error().Text()));
    g.token.address = *address;
    for (const auto& [key, value] : t.items()) {
      if (key == "address" || key == "balances") continue;
      if (key == "decimals") {
        // The type test must come first, as get<int64_t>() would turn 6.5 into 6. Reading as
        // signed 64-bit before the range check also keeps large values from being cut down to 32
        // bits and passing.
        if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
            value.get<int64_t>() > int64_t{kMaxDecimals}) {
          return core::Fail(At(here + ".decimals", "want a whole number from 0 to 36"));
        }
        g.token.decimals = value.get<uint32_t>();
      } else if (key == "name" || key == "symbol" || key == "label") {
        if (!value.is_string()) return core::Fail(At(here + "." + key, "not a string"));
        (key == "name" ? g.token.name : key == "symbol" ? g.token.symbol : g.token.label) =
            value.get<std::string>();
      } else {
        // Unknown keys are refused, and that includes "total_supply", which is worked out from the
        // balances below.
        return core::Fail(At(here, "unknown key \"" + key + "\""));
      }
    }
    if (g.token.symbol.empty()) return core::Fail(At(here + ".symbol", "must not be empty"));
    if (t.contains("balances")) {
      const proto::Json& list = t["balances"];
      if (!list.is_array()) return core::Fail(At(here + ".balances", "not an array"));
      for (size_t j = 0; j < list.size(); ++j) {
        const std::string at = here + ".balances[" + std::to_string(j) + "]";
        const proto::Json& b = list[j];
        if (!b.is_object() || !b.contains("amount") || !b["amount"].is_string()) {
          return core::Fail(At(at, "want {\"address\", \"amount\": integer text}"));
        }
        // A missing address becomes JSON null here, which HolderOf reports as "not a string".
        auto holder = HolderOf(b.value("address", proto::Json()));
        if (!holder) return core::Fail(At(at + ".address", holder.error().Text()));
        auto amount = Int::FromString(b["amount"].get<std::string>());
        if (!amount || amount->IsNegative()) return core::Fail(At(at + ".amount", "want a non-negative integer"));
        // The supply is the sum of the listed balances: amounts 70 and 30 give 100. A sum that Add
        // refuses fails the whole genesis.
        ASSIGN_OR_RETURN(g.token.total_supply, g.token.total_supply.Add(*amount));
        g.balances.push_back({*holder, *amount});
      }
    }
    // Compares parsed bytes, so the same address written in different letter case still counts as
    // declared twice.
    for (const GenesisToken& seen : out) {
      if (seen.token.address == g.token.address) return core::Fail(At(here + ".address", "declared twice"));
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

// Deploys the shared code at the token's address and then writes its description. It writes
// token.total_supply as given and credits no holder; InitGenesis sets the balances itself
// afterwards.
core::Status FakeEvmKeeper::DeclareToken(Context& ctx, const TokenContract& token) {
  RETURN_IF_ERROR(DeployToken(ctx, token.address, core::AsBytes(kTokenCode)));
  GasKVStore store = ctx.KVStore(key_);
  return evm::PutToken(store, token);
}

core::Result<std::optional<TokenContract>> FakeEvmKeeper::Token(Context& ctx,
                                                                const EvmAddress& address) {
  GasKVStore store = ctx.KVStore(key_);
  return evm::LoadToken(store, address);
}

core::Result<std::vector<TokenContract>> FakeEvmKeeper::Tokens(Context& ctx) {
  GasKVStore store = ctx.KVStore(key_);
  std::vector<TokenContract> out;
  // The first pass only collects addresses; the iterator is closed before LoadToken reads the same
  // store.
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{evm::kTokenPrefix}));
  std::vector<EvmAddress> addresses;
  for (; it->Valid(); it->Next()) {
    EvmAddress a{};
    // Skips the prefix byte; the 20 address bytes follow it.
    std::copy_n(it->Key().begin() + 1, a.size(), a.begin());
    addresses.push_back(a);
  }
  RETURN_IF_ERROR(it->Close());
  for (const EvmAddress& a : addresses) {
    ASSIGN_OR_RETURN(std::optional<TokenContract> t, evm::LoadToken(store, a));
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

// Returns one page of a token's holders in key order, starting after `after` or at the first
// holder when it is unset. To continue, pass the last holder of the page while `more` is true.
core::Result<FakeEvmKeeper::Holders> FakeEvmKeeper::TokenHolders(Context& ctx,
                                                                 const EvmAddress& token,
                                                                 std::optional<EvmAddress> after,
                                                                 size_t limit) {
  GasKVStore store = ctx.KVStore(key_);
  const core::Bytes prefix = RecordKey(evm::kBalancePrefix, {token});
  core::Bytes start = after ? evm::BalanceKey(token, *after) : prefix;
  // Past `after` itself: the next key above it.
  if (after) start.push_back(0x00);
  // The bound keeps the scan within this token's rows; without an end key the scan is open-ended.
  const std::optional<core::Bytes> end = PrefixEnd(prefix);
  Holders out;
  ASSIGN_OR_RETURN(auto it, store.Ascending(start, end ? std::optional<core::ByteView>(*end)
                                                       : std::nullopt));
  for (; it->Valid(); it->Next()) {
    // Tested before a row is added, so `more` means that another row really exists: with a limit
    // of 1000, exactly 1000 holders give one full page and `more` false.
    if (out.balances.size() == limit) {
      out.more = true;
      break;
    }
    EvmAddress holder{};
    // The holder starts at byte 21, after 1 prefix byte and the 20 bytes of the token address.
    std::copy_n(it->Key().begin() + 21, holder.size(), holder.begin());
    ASSIGN_OR_RETURN(Int amount, evm::ReadBalance(store, it->Key()));
    out.balances.push_back({holder, amount});
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

core::Status FakeEvmKeeper::RegisterInterfaces(Registries& registries) {
  const std::array<Implementation, 1> msgs = {ImplementationOf<vmpb::MsgEthereumTx>()};
  const std::array<Implementation, 1> responses = {ImplementationOf<vmpb::MsgEthereumTxResponse>()};
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgInterface, msgs));
  return registries.Interfaces().RegisterImplementations(kMsgResponseInterface, responses);
}

core::Status FakeEvmKeeper::RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter&) {
  // The keeper is itself the message server, so routed Ethereum messages arrive at its EthereumTx.
  // It registers no query service.
  return msgs.Register(vmpb::Msg_ServiceDesc(), static_cast<vmpb::MsgServer*>(this));
}

std::optional<proto::Json> FakeEvmKeeper::DefaultGenesis() const {
  return proto::Json{{"tokens", proto::Json::array()}};
}

core::Status FakeEvmKeeper::ValidateGenesis(const proto::Json& state) const {
  RETURN_IF_ERROR(ReadGenesis(state));
  return {};
}

core::Status FakeEvmKeeper::InitGenesis(Context& ctx, const proto::Json& state) {
  ASSIGN_OR_RETURN(std::vector<GenesisToken> tokens, ReadGenesis(state));
  for (const GenesisToken& g : tokens) {
    RETURN_IF_ERROR(DeclareToken(ctx, g.token));
    for (const auto& [holder, amount] : g.balances) {
      // Adds to what is already stored, so a holder listed with 40 and again with 60 ends with
      // 100, in line with the supply that ReadGenesis totalled. Setting each amount directly would
      // leave 60.
      ASSIGN_OR_RETURN(Int have, TokenBalance(ctx, g.token.address, holder));
      ASSIGN_OR_RETURN(Int sum, have.Add(amount));
      RETURN_IF_ERROR(SetTokenBalance(ctx, g.token.address, holder, sum));
    }
  }
  return {};
}

// Writes the state in the form ReadGenesis accepts. The total supply is left out because
// ReadGenesis refuses that key and derives the figure from the balances.
core::Result<proto::Json> FakeEvmKeeper::ExportGenesis(Context& ctx) {
  proto::Json list = proto::Json::array();
  ASSIGN_OR_RETURN(std::vector<TokenContract> tokens, Tokens(ctx));
  for (const TokenContract& t : tokens) {
    proto::Json balances = proto::Json::array();
    std::optional<EvmAddress> after;
    for (;;) {
      // Reads page by page: 2500 holders come as 1000, 1000 and 500, with `after` carrying the
      // last holder seen into the next round.
      ASSIGN_OR_RETURN(Holders page, TokenHolders(ctx, t.address, after, 1000));
      for (const auto& [holder, amount] : page.balances) {
        balances.push_back({{"address", eth::LowerHex(holder)}, {"amount", amount.String()}});
        after = holder;
      }
      if (!page.more) break;
    }
    list.push_back({{"address", eth::LowerHex(t.address)},
                    {"name", t.name},
                    {"symbol", t.symbol},
                    {"decimals", t.decimals},
                    {"label", t.label},
                    {"balances", balances}});
  }
  return proto::Json{{"tokens", list}};
}

}  // namespace zelk::chain::fakes
