/*
 * Keeps named integer counters and two block-hook counts as decimal text in one store, and serves
 * them through genesis, block hooks, a message handler and a query. The store is reached through
 * the context passed in, so whether a write lasts is up to whoever owns that context. Arithmetic
 * and parsing return errors that the methods pass straight up. RegisterServices has to run before
 * a paying message arrives, because it saves the router through which Add finds the bank's
 * handler.
 */
#include "platform/chain/tests/toy/toy_module.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "platform/chain/context.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/module_address.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"

namespace zelk::chain::toy {
namespace {

// Has to carry the same name as the key that StoreKeys() declares.
const StoreKey kKey("toy");
// The hook keys start with other bytes than the counters' 0x01, which keeps them out of the prefix
// scan in ExportGenesis.
const core::Bytes kBeginKey = {0x02};
const core::Bytes kEndKey = {0x03};

// The name "a" gives the key {0x01, 0x61}. The name is the last part of the key, so it needs no
// length or separator for different names to get different keys.
core::Bytes CounterKey(std::string_view name) {
  core::Bytes key(1 + name.size());
  key[0] = 0x01;
  std::copy(name.begin(), name.end(), key.begin() + 1);
  return key;
}

// An absent key reads as zero, so a counter or hook count needs no creation step. Stored text that
// does not parse is an error, not zero.
core::Result<Int> ReadInt(KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, store.Get(key));
  if (!v) return Int();
  return Int::FromString(std::string(v->begin(), v->end()));
}

core::Status WriteInt(KVStore& store, core::ByteView key, const Int& v) {
  return store.Set(key, core::AsBytes(v.String()));
}

// A failed read or an overflowing addition returns before the write, leaving the stored count as
// it was.
core::Status Bump(Context& ctx, core::ByteView key) {
  GasKVStore store = ctx.KVStore(kKey);
  ASSIGN_OR_RETURN(Int n, ReadInt(store, key));
  ASSIGN_OR_RETURN(Int next, n.Add(1));
  return WriteInt(store, key, next);
}

// Reads 0 for a hook whose key has not been written yet.
core::Result<uint64_t> Count(Context& ctx, core::ByteView key) {
  GasKVStore store = ctx.KVStore(kKey);
  ASSIGN_OR_RETURN(Int n, ReadInt(store, key));
  return n.Big().convert_to<uint64_t>();
}

// The module's registered errors, made without a registry (their identities are fixed).
core::Error ToyError(uint32_t code, std::string_view text, std::string_view detail) {
  // The detail goes in front of the error's text, as in "name is empty: invalid counter". The
  // codespace and code must match a registration in RegisterInterfaces, or a transaction failing
  // with this error is reported as unregistered.
  return core::Error::Wrap(detail, core::Error::OfKind({kCodespace, code}, std::string(text)));
}

}  // namespace

// The transaction runner unpacks each message against kMsgInterface, so MsgAdd must be listed here
// before a transaction can carry it. The first registration to fail ends the method, and those
// before it are not undone here.
core::Status ToyModule::RegisterInterfaces(Registries& registries) {
  const std::array<Implementation, 1> msgs = {ImplementationOf<chaintest::MsgAdd>()};
  const std::array<Implementation, 1> responses = {ImplementationOf<chaintest::MsgAddResponse>()};
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgInterface, msgs));
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgResponseInterface, responses));
  RETURN_IF_ERROR(registries.Types().RegisterFile("zelk/chaintest/toy.proto",
                                                  chaintest::ToyProtoFileDescriptor()));
  RETURN_IF_ERROR(registries.Amino().RegisterConcrete(chaintest::MsgAdd::kFullName, "toy/Add"));
  ErrorRegistry& errors = registries.Errors();
  RETURN_IF_ERROR(errors.Register(kCodespace, 2, "invalid counter"));
  RETURN_IF_ERROR(errors.RegisterWithGrpcCode(kCodespace, 3, kGrpcNotFound, "counter not found"));
  RETURN_IF_ERROR(errors.Register(kCodespace, 4, "failed on request"));
  return {};
}

core::Status ToyModule::RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) {
  // Borrowed, so the router must stay alive for as long as Add can be called. Add looks up the
  // bank's handler at call time, so the bank may register before or after this module.
  router_ = &msgs;
  RETURN_IF_ERROR(msgs.Register(chaintest::Msg_ServiceDesc(), static_cast<chaintest::MsgServer*>(this)));
  return queries.Register(chaintest::Query_ServiceDesc(),
                          static_cast<chaintest::QueryServer*>(this));
}

std::optional<proto::Json> ToyModule::DefaultGenesis() const {
  return GenesisToJson(chaintest::GenesisState());
}

// Refuses state that does not parse or has an unnamed counter. A name listed twice passes, and
// InitGenesis then keeps the later value, since it writes in list order.
core::Status ToyModule::ValidateGenesis(const proto::Json& state) const {
  chaintest::GenesisState g;
  RETURN_IF_ERROR(GenesisFromJson(state, g));
  for (const chaintest::Counter& c : g.Counters) {
    if (c.Name.empty()) return core::Fail(ToyError(2, "invalid counter", "name is empty"));
  }
  return {};
}

core::Status ToyModule::InitGenesis(Context& ctx, const proto::Json& state) {
  chaintest::GenesisState g;
  RETURN_IF_ERROR(GenesisFromJson(state, g));
  GasKVStore store = ctx.KVStore(kKey);
  for (const chaintest::Counter& c : g.Counters) {
    // A counter given without a value starts at zero; one outside Int's range stops the import
    // with an error.
    ASSIGN_OR_RETURN(Int v, Int::FromBigInt(c.Value ? *c.Value : core::BigInt(0)));
    RETURN_IF_ERROR(WriteInt(store, CounterKey(c.Name), v));
  }
  RETURN_IF_ERROR(WriteInt(store, kBeginKey, Int(static_cast<int64_t>(g.BeginBlocks))));
  return WriteInt(store, kEndKey, Int(static_cast<int64_t>(g.EndBlocks)));
}

core::Result<proto::Json> ToyModule::ExportGenesis(Context& ctx) {
  chaintest::GenesisState g;
  GasKVStore store = ctx.KVStore(kKey);
  const core::Bytes prefix = {0x01};
  // The scan runs in key order, so the same state exports its counters in the same order.
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    chaintest::Counter c;
    // Drops the prefix byte that CounterKey put in front: {0x01, 0x61} becomes "a" again.
    c.Name.assign(it->Key().begin() + 1, it->Key().end());
    ASSIGN_OR_RETURN(Int v, Int::FromString(std::string(it->Value().begin(), it->Value().end())));
    c.Value = v.Big();
    g.Counters.push_back(std::move(c));
  }
  RETURN_IF_ERROR(it->Close());
  ASSIGN_OR_RETURN(g.BeginBlocks, BeginBlocks(ctx));
  ASSIGN_OR_RETURN(g.EndBlocks, EndBlocks(ctx));
  return GenesisToJson(g);
}

core::Status ToyModule::BeginBlock(Context& ctx) {
  RETURN_IF_ERROR(Bump(ctx, kBeginKey));
  ctx.EventManager().Emit(Event{"toy.begin", {}}.Add("height", std::to_string(ctx.BlockHeight())));
  // After its writes and its event, so that a test sees both dropped.
  if (fail_begin_) return core::Fail("begin block refused");
  return {};
}

core::Status ToyModule::EndBlock(Context& ctx) {
  RETURN_IF_ERROR(Bump(ctx, kEndKey));
  ctx.EventManager().Emit(Event{"toy.end", {}}.Add("height", std::to_string(ctx.BlockHeight())));
  return {};
}

// Works in the order name check, payment, counter, event, requested failure. It undoes nothing
// itself: after an error the caller must drop the branch behind the context, as the payment may
// already have been made.
core::Result<chaintest::MsgAddResponse> ToyModule::Add(const proto::CallContext& call,
                                                       const chaintest::MsgAdd& msg) {
  Context& ctx = UnwrapContext(call);
  if (msg.Name.empty()) return core::Fail(ToyError(2, "invalid counter", "name is empty"));
  if (!msg.Pay.empty()) {
    cosmos::bank::v1beta1::MsgSend send;
    send.FromAddress = msg.Signer;
    send.ToAddress = ModuleAddressBech32("toy");
    send.Amount = msg.Pay;
    // The handler runs on the same ctx, so the bank's writes and events share the fate of this
    // message's own.
    const MsgHandler* bank = router_->Handler(send);
    if (bank == nullptr) return core::Fail("no bank handler");
    ASSIGN_OR_RETURN([[maybe_unused]] auto paid, (*bank)(ctx, send));
  }
  GasKVStore store = ctx.KVStore(kKey);
  ASSIGN_OR_RETURN(Int have, ReadInt(store, CounterKey(msg.Name)));
  // A message without an amount adds zero, which still stores the counter and makes it visible to
  // queries.
  ASSIGN_OR_RETURN(Int amount, Int::FromBigInt(msg.Amount ? *msg.Amount : core::BigInt(0)));
  ASSIGN_OR_RETURN(Int sum, have.Add(amount));
  RETURN_IF_ERROR(WriteInt(store, CounterKey(msg.Name), sum));
  ctx.EventManager().Emit(Event{"toy.add", {}}.Add("name", msg.Name).Add("value", sum.String()));
  if (msg.FailAfterWrites) return core::Fail(ToyError(4, "failed on request", "add"));
  chaintest::MsgAddResponse response;
  response.Value = sum.Big();
  return response;
}

core::Result<chaintest::QueryCounterResponse> ToyModule::Counter(
    const proto::CallContext& call, const chaintest::QueryCounterRequest& request) {
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(kKey);
  // Reads the store directly instead of using ReadInt, which would turn a missing counter into
  // zero. A counter stored as 0 is answered with 0, while an unknown name gets error 3.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, store.Get(CounterKey(request.Name)));
  if (!v) return core::Fail(ToyError(3, "counter not found", request.Name));
  ASSIGN_OR_RETURN(Int value, Int::FromString(std::string(v->begin(), v->end())));
  chaintest::QueryCounterResponse response;
  chaintest::Counter c;
  c.Name = request.Name;
  c.Value = value.Big();
  response.Counter = c;
  return response;
}

core::Result<Int> ToyModule::Value(Context& ctx, std::string_view name) const {
  GasKVStore store = ctx.KVStore(kKey);
  return ReadInt(store, CounterKey(name));
}

core::Result<uint64_t> ToyModule::BeginBlocks(Context& ctx) const { return Count(ctx, kBeginKey); }
core::Result<uint64_t> ToyModule::EndBlocks(Context& ctx) const { return Count(ctx, kEndKey); }

}  // namespace zelk::chain::toy
