/*
 * Holds the table that maps each message type URL to the function that computes its spend. Typed
 * adapts a rule written for one concrete message to the common signature, and ZeroSpend serves the
 * messages that cost nothing. The table is built at compile time, and StorageSpendRules hands out
 * a view of it.
 */
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"

#include <array>
#include <string>

#include "platform/core/status_macros.h"

namespace zelk::storage::keeper {

namespace {

// "/" + the message's full name, kept in static storage.
template <typename Msg>
struct TypeUrl {
  // One character more than the name, for the slash; there is no terminating zero, so the text
  // must be read through kValue with its length.
  static constexpr auto kChars = [] {
    std::array<char, Msg::kFullName.size() + 1> a{};
    a[0] = '/';
    for (size_t i = 0; i < Msg::kFullName.size(); ++i) a[i + 1] = Msg::kFullName[i];
    return a;
  }();
  static constexpr std::string_view kValue{kChars.data(), kChars.size()};
};

template <typename Msg>
constexpr std::string_view UrlOf() {
  return TypeUrl<Msg>::kValue;
}

// Ignores its arguments, so it has no type check and accepts a message of any type.
core::Result<chain::Int> ZeroSpend(const Keeper&, chain::Context&, const proto::Message&) {
  return chain::Int(0);
}

// The rule of message type Msg through `Fn`, refusing a message of another type.
template <typename Msg, auto Fn>
core::Result<chain::Int> Typed(const Keeper& k, chain::Context& ctx, const proto::Message& msg) {
  // A pointer cast gives null on a mismatch, where a reference cast would throw.
  const auto* typed = dynamic_cast<const Msg*>(&msg);
  if (typed == nullptr) {
    return core::Fail("spend rule for " + std::string(UrlOf<Msg>()) + " cannot read /" +
                      std::string(msg.FullName()));
  }
  // Rules come in two shapes. createUploadSessionSpend takes the message alone, and the others
  // also take the keeper and context; the choice is made at compile time.
  if constexpr (requires { Fn(*typed); }) {
    return Fn(*typed);
  } else {
    return Fn(k, ctx, *typed);
  }
}

template <typename Msg>
constexpr SpendRule Zero() {
  return SpendRule{UrlOf<Msg>(), &ZeroSpend};
}

template <typename Msg, auto Fn>
constexpr SpendRule Rule() {
  return SpendRule{UrlOf<Msg>(), &Typed<Msg, Fn>};
}

// The order is the registration order. A 21st entry would not compile, but a removed one would
// leave an empty rule with a null function unless the size is lowered too.
constexpr std::array<SpendRule, 20> kRules = {
    Rule<MsgCreateIntent, createIntentSpend>(),
    Zero<MsgBatchCommit>(),
    Zero<MsgReassignShards>(),
    Zero<MsgFinalizeDeal>(),
    Rule<MsgRegisterMiner, registerMinerSpend>(),
    Rule<MsgAdjustCapacity, adjustCapacitySpend>(),
    Rule<MsgDeregisterMiner, deregisterMinerSpend>(),
    Rule<MsgCreateUploadSession, createUploadSessionSpend>(),
    Zero<MsgCloseUploadSession>(),
    Rule<MsgCreateCollection, createCollectionSpend>(),
    Rule<MsgAppendRecord, appendRecordSpend>(),
    Zero<MsgRemoveRecord>(),
    Zero<MsgTransferIntent>(),
    Zero<MsgTransferIntentWithSig>(),
    Zero<MsgPutKeyEnvelope>(),
    Zero<MsgRevokeShare>(),
    Rule<MsgRenewDeal, renewDealSpend>(),
    Rule<MsgTopUpPermanentFund, topUpPermanentFundSpend>(),
    Rule<MsgTerminateDeal, terminateDealSpend>(),
    Rule<MsgSettleDeal, settleDealSpend>(),
};

}  // namespace

// The span stays valid for the whole run because the table has static storage.
std::span<const SpendRule> StorageSpendRules() { return kRules; }

// Each amount is converted before the addition, so one that is out of range fails even when the
// other is 0.
core::Result<chain::Int> SpendSum(const core::BigInt& a, const core::BigInt& b) {
  ASSIGN_OR_RETURN(chain::Int x, chain::Int::FromBigInt(a));
  ASSIGN_OR_RETURN(chain::Int y, chain::Int::FromBigInt(b));
  return x.Add(y);
}

}  // namespace zelk::storage::keeper
