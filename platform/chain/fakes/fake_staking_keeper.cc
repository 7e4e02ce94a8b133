/*
 * Runs a validator set as JSON rows in one store: genesis writes the parameters and validators,
 * each block start raises the reward indexes, and each block end pays the unbondings that have
 * matured. A validator has two rows, one by operator that the genesis and block code works from,
 * and one by consensus address that lookups answer from. A change to tokens or jailing has to
 * reach both, while reward state lives in the operator row alone. EndBlock consumes queue rows
 * written by the message handlers, so the two must agree on the key layout.
 */
#include "platform/chain/fakes/fake_staking_keeper.h"

#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/fakes/staking_queries.h"
#include "platform/chain/fakes/staking_records.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

namespace stk = staking;
namespace spb = cosmos::staking::v1beta1;
namespace dpb = cosmos::distribution::v1beta1;

// Writes both rows of one validator, with no delegations and a zero reward index whatever the
// entry says of them. SetValidator consults the failure switch, so a failure set for it makes
// InitGenesis fail too.
core::Status AddGenesisValidator(FakeStakingKeeper& keeper, Context& ctx,
                                 const proto::Json& v) {
  // In nlohmann, indexing a const object by a missing key is undefined behaviour, so contains()
  // has to come before v[...].
  if (!v.is_object() || !v.contains("operator_address") || !v["operator_address"].is_string()) {
    return core::Fail("staking genesis: a validator needs an operator_address");
  }
  ASSIGN_OR_RETURN(AccAddress op, stk::OperatorFrom(v["operator_address"].get<std::string>()));
  core::Bytes cons;
  // An absent or non-string address takes the derived one, while a string that HexDecode refuses
  // fails the genesis.
  if (auto it = v.find("consensus_address"); it != v.end() && it->is_string()) {
    ASSIGN_OR_RETURN(cons, core::HexDecode(it->get<std::string>()));
  } else {
    // Derived from the operator alone, so the same genesis gives the same address on each run.
    const auto digest = core::Sha256(core::ByteView(op.data(), op.size()));
    cons.assign(digest.begin(), digest.begin() + 20);
  }
  ASSIGN_OR_RETURN(core::BigInt self, stk::AmountAt(v, "self_stake"));
  proto::Json record;
  record["operator"] = stk::OperatorText(op);
  record["cons"] = core::HexEncode(cons);
  record["moniker"] = v.value("moniker", "");
  record["self_stake"] = core::ToDecimal(self);
  // With nothing delegated yet, the self stake is the whole token count passed to SetValidator
  // below.
  record["delegated"] = "0";
  record["jailed"] = v.value("jailed", false);
  record["commission_rate_bps"] = v.value("commission_rate_bps", 500);
  record["availability_score_bps"] = v.value("availability_score_bps", 10000);
  record["produced_blocks"] = 0;
  record["index"] = "0";
  GasKVStore store = ctx.KVStore(StoreKey{"staking"});
  RETURN_IF_ERROR(PutJson(store, RecordKey(stk::kValidatorPrefix, {op}), record));
  ASSIGN_OR_RETURN(Int tokens, Int::FromBigInt(self));
  return keeper.SetValidator(ctx, Validator{stk::OperatorText(op), cons, tokens,
                                            record["jailed"].get<bool>()});
}

}  // namespace

// Defined here because the header only forward-declares the two query classes, and make_unique
// needs them complete.
FakeStakingKeeper::FakeStakingKeeper()
    : staking_queries_(std::make_unique<StakingQueries>(*this)),
      distribution_queries_(std::make_unique<DistributionQueries>(*this)) {}

// Out of line for the same reason: unique_ptr can only delete a complete type.
FakeStakingKeeper::~FakeStakingKeeper() = default;

// Answers from the consensus row alone. An unknown address is an empty optional, not an error, so
// callers must tell the two apart.
core::Result<std::optional<Validator>> FakeStakingKeeper::GetValidatorByConsAddr(
    Context& ctx, core::ByteView cons_address) {
  RETURN_IF_ERROR(failures_.Check("GetValidatorByConsAddr"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> j,
                   GetJson(store, RecordKey(stk::kConsPrefix, {cons_address})));
  if (!j) return std::optional<Validator>();
  Validator v;
  v.operator_address = j->at("operator").get<std::string>();
  // The row does not hold its own address, so it is copied from the argument.
  v.cons_address.assign(cons_address.begin(), cons_address.end());
  ASSIGN_OR_RETURN(v.tokens, Int::FromString(j->at("tokens").get<std::string>()));
  v.jailed = j->at("jailed").get<bool>();
  return std::optional<Validator>(std::move(v));
}

// Replaces the consensus row and leaves the operator row as it was. Called on its own, it changes
// what lookups return but not how rewards accrue, and the next delegation or unbonding overwrites
// its tokens from the operator row.
core::Status FakeStakingKeeper::SetValidator(Context& ctx, const Validator& validator) {
  RETURN_IF_ERROR(failures_.Check("SetValidator"));
  proto::Json j;
  j["operator"] = validator.operator_address;
  j["tokens"] = validator.tokens.String();
  j["jailed"] = validator.jailed;
  GasKVStore store = ctx.KVStore(key_);
  return PutJson(store, RecordKey(stk::kConsPrefix, {validator.cons_address}), j);
}

core::Status FakeStakingKeeper::RegisterInterfaces(Registries& registries) {
  const std::array<Implementation, 3> msgs = {ImplementationOf<spb::MsgDelegate>(),
                                              ImplementationOf<spb::MsgUndelegate>(),
                                              ImplementationOf<dpb::MsgWithdrawDelegatorReward>()};
  const std::array<Implementation, 3> responses = {
      ImplementationOf<spb::MsgDelegateResponse>(), ImplementationOf<spb::MsgUndelegateResponse>(),
      ImplementationOf<dpb::MsgWithdrawDelegatorRewardResponse>()};
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgInterface, msgs));
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgResponseInterface, responses));
  // Registered with their gRPC codes, so that these refusals carry a status as well as a codespace
  // and number.
  for (const FrameworkError& e : {stk::kErrNoValidator, stk::kErrValidatorJailed,
                                  stk::kErrBadShares, stk::kErrNoDelegation,
                                  stk::kErrNoDistribution}) {
    RETURN_IF_ERROR(registries.Errors().RegisterWithGrpcCode(e.codespace, e.code, e.grpc_code,
                                                             e.text));
  }
  return {};
}

core::Status FakeStakingKeeper::RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) {
  // The keeper derives from two MsgServer interfaces; each cast picks the base that matches the
  // descriptor. The routers get plain pointers and ownership stays with the keeper.
  RETURN_IF_ERROR(msgs.Register(spb::Msg_ServiceDesc(),
                                static_cast<spb::MsgServer*>(this)));
  RETURN_IF_ERROR(msgs.Register(dpb::Msg_ServiceDesc(),
                                static_cast<dpb::MsgServer*>(this)));
  RETURN_IF_ERROR(queries.Register(spb::Query_ServiceDesc(), staking_queries_.get()));
  return queries.Register(dpb::Query_ServiceDesc(), distribution_queries_.get());
}

std::optional<proto::Json> FakeStakingKeeper::DefaultGenesis() const {
  proto::Json state;
  state["params"] = stk::ParamsJson(stk::Params{});
  // An explicit empty list, since a null here would be refused by ValidateGenesis.
  state["validators"] = proto::Json::array();
  return state;
}

// Checks the outer shape and the parameters; both keys are optional. The fields of a validator are
// checked only when AddGenesisValidator reads them, so a state accepted here can still fail in
// InitGenesis.
core::Status FakeStakingKeeper::ValidateGenesis(const proto::Json& state) const {
  if (!state.is_object()) return core::Fail("staking genesis: not a JSON object");
  if (state.contains("params")) RETURN_IF_ERROR(stk::ParamsFrom(state["params"]));
  if (state.contains("validators") && !state["validators"].is_array()) {
    return core::Fail("staking genesis: validators must be a list");
  }
  return {};
}

core::Status FakeStakingKeeper::InitGenesis(Context& ctx, const proto::Json& state) {
  RETURN_IF_ERROR(ValidateGenesis(state));
  ASSIGN_OR_RETURN(stk::Params params,
                   stk::ParamsFrom(state.contains("params") ? state["params"] : proto::Json()));
  GasKVStore store = ctx.KVStore(key_);
  // Parameters are stored even when the genesis has none, so later reads find a complete record.
  RETURN_IF_ERROR(PutJson(store, core::Bytes{stk::kParamsKey}, stk::ParamsJson(params)));
  if (state.contains("validators")) {
    for (const proto::Json& v : state["validators"]) {
      RETURN_IF_ERROR(AddGenesisValidator(*this, ctx, v));
    }
  }
  return {};
}

core::Result<proto::Json> FakeStakingKeeper::ExportGenesis(Context& ctx) {
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> params, GetJson(store, core::Bytes{stk::kParamsKey}));
  proto::Json state;
  // A store that never had a genesis exports the default parameters.
  state["params"] = params ? *params : stk::ParamsJson(stk::Params{});
  state["validators"] = proto::Json::array();
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{stk::kValidatorPrefix}));
  for (; it->Valid(); it->Next()) {
    proto::Json v = proto::Json::parse(std::string(it->Value().begin(), it->Value().end()));
    // A list made up of pairs that each start with a string becomes a JSON object in nlohmann. The
    // keys are the ones AddGenesisValidator reads, so a field added there belongs here too.
    state["validators"].push_back({{"operator_address", v["operator"]},
                                   {"consensus_address", v["cons"]},
                                   {"moniker", v["moniker"]},
                                   {"self_stake", v["self_stake"]},
                                   {"commission_rate_bps", v["commission_rate_bps"]},
                                   {"availability_score_bps", v["availability_score_bps"]},
                                   {"jailed", v["jailed"]}});
  }
  RETURN_IF_ERROR(it->Close());
  return state;
}

core::Status FakeStakingKeeper::BeginBlock(Context& ctx) {
  RETURN_IF_ERROR(failures_.Check("BeginBlock"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> stored, GetJson(store, core::Bytes{stk::kParamsKey}));
  ASSIGN_OR_RETURN(stk::Params params, stk::ParamsFrom(stored ? *stored : proto::Json()));
  // Rows are copied out and the iterator closed before anything is written, so the loop below does
  // not change the range being walked.
  std::vector<std::pair<core::Bytes, proto::Json>> validators;
  {
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{stk::kValidatorPrefix}));
    for (; it->Valid(); it->Next()) {
      validators.push_back({core::Bytes(it->Key().begin(), it->Key().end()),
                            proto::Json::parse(std::string(it->Value().begin(), it->Value().end()))});
    }
    RETURN_IF_ERROR(it->Close());
  }
  // Also keeps the modulo below from dividing by zero.
  if (validators.empty()) return {};
  // Jailed validators count in the modulus. With three validators, height 7 picks position 1, the
  // second; if that one is jailed, no validator is credited with the block.
  const size_t producer = size_t(ctx.BlockHeight()) % validators.size();
  for (size_t i = 0; i < validators.size(); ++i) {
    auto& [key, v] = validators[i];
    if (v.value("jailed", false)) continue;
    ASSIGN_OR_RETURN(core::BigInt self, stk::AmountAt(v, "self_stake"));
    ASSIGN_OR_RETURN(core::BigInt delegated, stk::AmountAt(v, "delegated"));
    ASSIGN_OR_RETURN(core::BigInt index, stk::AmountAt(v, "index"));
    const core::BigInt tokens = self + delegated;
    bool changed = false;
    // A validator without tokens earns nothing, which also avoids a division by zero, but it can
    // still be credited with the block.
    if (tokens.sign() > 0 && params.reward_per_block_wei.sign() > 0) {
      // Multiplying before dividing keeps the fraction of a wei. A reward of 5 wei over 2000
      // tokens adds 5 × 10^18 / 2000 = 2.5 × 10^15, so a delegation of 400 gains 10^18, which is
      // one wei.
      index += params.reward_per_block_wei * stk::RewardScale() / tokens;
      v["index"] = core::ToDecimal(index);
      changed = true;
    }
    if (i == producer) {
      v["produced_blocks"] = v.value("produced_blocks", uint64_t{0}) + 1;
      changed = true;
    }
    // Tokens and jailing are unchanged, so the consensus row needs no update.
    if (changed) RETURN_IF_ERROR(PutJson(store, key, v));
  }
  return {};
}

core::Status FakeStakingKeeper::EndBlock(Context& ctx) {
  RETURN_IF_ERROR(failures_.Check("EndBlock"));
  // Undelegate refuses without a bank, so there is nothing queued to pay.
  if (bank_ == nullptr) return {};
  GasKVStore store = ctx.KVStore(key_);
  // The entries whose completion time has come: the queue up to the block time, inclusive.
  core::Bytes start{stk::kQueuePrefix};
  // The end is exclusive and big-endian keys sort by number. At block time 100 it is the prefix
  // and 101: entries for 100 sort below it whatever their sequence, and those for 101 are longer
  // and sort after it.
  core::Bytes end = RecordKey(stk::kQueuePrefix, {stk::BigEndian64(uint64_t(ctx.BlockTime()) + 1)});
  std::vector<std::pair<core::Bytes, proto::Json>> due;
  {
    ASSIGN_OR_RETURN(auto it, store.Ascending(start, core::ByteView(end)));
    for (; it->Valid(); it->Next()) {
      due.push_back({core::Bytes(it->Key().begin(), it->Key().end()),
                     proto::Json::parse(std::string(it->Value().begin(), it->Value().end()))});
    }
    RETURN_IF_ERROR(it->Close());
  }
  for (const auto& [key, entry] : due) {
    ASSIGN_OR_RETURN(AccAddress delegator,
                     encoding::AccountAddressFromBech32(entry["delegator"].get<std::string>()));
    ASSIGN_OR_RETURN(core::BigInt amount, stk::AmountAt(entry, "amount"));
    ASSIGN_OR_RETURN(Int paid, Int::FromBigInt(amount));
    // The denomination comes from the entry, as it was when the unbonding began, not from the
    // current parameters.
    ASSIGN_OR_RETURN(Coins coins, Coins::Of(entry.value("denom", "wei"), paid));
    if (!coins.Empty()) {
      // Payment comes before the deletes, so a refused payment returns with this entry still
      // queued.
      RETURN_IF_ERROR(bank_->SendCoinsFromModuleToAccount(ctx, kNotBondedPool, delegator, coins));
    }
    // The delegator's copy: the same completion time and sequence after the delegator.
    core::Bytes by_delegator{stk::kDelegatorQueuePrefix};
    by_delegator.insert(by_delegator.end(), delegator.begin(), delegator.end());
    // Skips the one-byte queue prefix and keeps the 16 bytes of time and sequence, giving 1 + 20 +
    // 16 = 37 bytes. This must equal the key Undelegate builds, or the delegator's copy would
    // outlive the payment.
    by_delegator.insert(by_delegator.end(), key.begin() + 1, key.end());
    RETURN_IF_ERROR(store.Delete(key));
    RETURN_IF_ERROR(store.Delete(by_delegator));
  }
  return {};
}

}  // namespace zelk::chain::fakes
