/*
 * Keeps balances and total supply as separate records in one store and moves coins between them.
 * Public transfers check their failure switch, resolve any module names to accounts with the
 * needed permission, then share one routine that debits, credits and makes sure the recipient has
 * an account. Minting and burning change one module's balance and the supply by the same amount,
 * while transfers leave the supply alone. The account keeper is a partner throughout, so its
 * failures also stop operations here.
 */
#include "platform/chain/fakes/fake_bank_keeper.h"

#include <array>
#include <nlohmann/json.hpp>

#include "platform/chain/coin_proto.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/grpc_query_router.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/module_address.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

using cosmos::bank::v1beta1::MsgSend;
using cosmos::bank::v1beta1::MsgSendResponse;

// With the address before the denomination, one prefix scan finds all balances of an account.
core::Bytes BalanceKey(const AccAddress& a, std::string_view denom) {
  return RecordKey(0x02, {a, core::AsBytes(denom)});
}
core::Bytes SupplyKey(std::string_view denom) { return RecordKey(0x03, {core::AsBytes(denom)}); }

// A missing record reads as zero, the counterpart of WriteAmount deleting zeros. Amounts are
// stored as decimal strings, which keeps them clear of the limits of JSON numbers.
core::Result<Int> ReadAmount(KVStore& store, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<proto::Json> j, GetJson(store, key));
  if (!j) return Int();
  return Int::FromString(j->get<std::string>());
}

// Zero is never written: spending 5 out of 5 removes the record, so GetAllBalances does not meet
// denominations that have been used up.
core::Status WriteAmount(KVStore& store, core::ByteView key, const Int& amount) {
  if (amount.IsZero()) return store.Delete(key);
  return PutJson(store, key, proto::Json(amount.String()));
}

std::string Bech32(const AccAddress& a) { return encoding::AccountAddressToBech32(a); }

}  // namespace

// An unknown address or denomination gives a coin with amount zero, not an error.
core::Result<Coin> FakeBankKeeper::GetBalance(Context& ctx, const AccAddress& address,
                                              std::string_view denom) {
  RETURN_IF_ERROR(failures_.Check("GetBalance"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(Int amount, ReadAmount(store, BalanceKey(address, denom)));
  return Coin{std::string(denom), std::move(amount)};
}

core::Result<Coins> FakeBankKeeper::GetAllBalances(Context& ctx, const AccAddress& address) {
  RETURN_IF_ERROR(failures_.Check("GetAllBalances"));
  GasKVStore store = ctx.KVStore(key_);
  const core::Bytes prefix = RecordKey(0x02, {address});
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  std::vector<Coin> coins;
  for (; it->Valid(); it->Next()) {
    const core::ByteView key = it->Key();
    const std::string text(reinterpret_cast<const char*>(it->Value().data()), it->Value().size());
    ASSIGN_OR_RETURN(proto::Json j, core::ReadJson(text));
    ASSIGN_OR_RETURN(Int amount, Int::FromString(j.get<std::string>()));
    // What follows the prefix is the denomination. The prefix is 21 bytes, a tag and a 20-byte
    // address, so a 26-byte key holds a denomination of 5 bytes, such as stake. It is copied into
    // a string before Next moves the iterator.
    coins.push_back(Coin{std::string(key.begin() + prefix.size(), key.end()), std::move(amount)});
  }
  RETURN_IF_ERROR(it->Close());
  return Coins::New(coins);
}

// Debits coin by coin, so a shortage in the second coin returns with the first already written to
// ctx. Undoing that is up to whoever owns the context, as MsgExec does by dropping its branch.
core::Status FakeBankKeeper::TakeFrom(Context& ctx, const AccAddress& from, const Coins& amount) {
  GasKVStore store = ctx.KVStore(key_);
  for (const Coin& c : amount.List()) {
    ASSIGN_OR_RETURN(Int have, ReadAmount(store, BalanceKey(from, c.denom)));
    // Tested before subtracting so that a shortage is reported as insufficient funds, with both
    // amounts in the text. Holding 10 and spending 4 passes and leaves 6; spending exactly 10
    // passes too.
    if (have < c.amount) {
      return core::Fail(kErrInsufficientFunds.Wrap("spendable balance " + have.String() +
                                                   c.denom + " is smaller than " + c.String()));
    }
    ASSIGN_OR_RETURN(Int left, have.Sub(c.amount));
    RETURN_IF_ERROR(WriteAmount(store, BalanceKey(from, c.denom), left));
  }
  // One event covers the whole amount and is emitted only after every coin has been debited.
  ctx.EventManager().Emit(
      Event{"coin_spent", {}}.Add("spender", Bech32(from)).Add("amount", amount.String()));
  return {};
}

core::Status FakeBankKeeper::AddTo(Context& ctx, const AccAddress& to, const Coins& amount) {
  GasKVStore store = ctx.KVStore(key_);
  for (const Coin& c : amount.List()) {
    ASSIGN_OR_RETURN(Int have, ReadAmount(store, BalanceKey(to, c.denom)));
    // A sum that Add rejects ends the call here, before this coin's balance is written.
    ASSIGN_OR_RETURN(Int sum, have.Add(c.amount));
    RETURN_IF_ERROR(WriteAmount(store, BalanceKey(to, c.denom), sum));
  }
  ctx.EventManager().Emit(
      Event{"coin_received", {}}.Add("receiver", Bech32(to)).Add("amount", amount.String()));
  return {};
}

// The debit is written before the credit reads its balance, which makes sending to oneself come
// out even: from 10, moving 4 writes 6, then reads 6 and writes 10. Reading both balances up front
// would break this.
core::Status FakeBankKeeper::Move(Context& ctx, const AccAddress& from, const AccAddress& to,
                                  const Coins& amount) {
  RETURN_IF_ERROR(TakeFrom(ctx, from, amount));
  RETURN_IF_ERROR(AddTo(ctx, to, amount));
  // A recipient seen for the first time gets an account, as the framework's bank does.
  ASSIGN_OR_RETURN(std::optional<Account> known, accounts_.GetAccount(ctx, to));
  if (!known) {
    // NewAccountWithAddress only assigns a number, so the account must be stored as well or the
    // next transfer would find it unknown again.
    ASSIGN_OR_RETURN(Account fresh, accounts_.NewAccountWithAddress(ctx, to));
    RETURN_IF_ERROR(accounts_.SetAccount(ctx, fresh));
  }
  // Comes after the coin_spent and coin_received events of the same transfer, and only if the
  // recipient's account was found or made.
  ctx.EventManager().Emit(Event{"transfer", {}}
                              .Add("recipient", Bech32(to))
                              .Add("sender", Bech32(from))
                              .Add("amount", amount.String()));
  return {};
}

// Looking up a module creates its account on first use, and an undeclared name fails there. The
// argument named what serves only the error text; the check itself uses needed.
core::Result<Account> FakeBankKeeper::ModuleFor(Context& ctx, std::string_view name,
                                                ModulePermission needed, std::string_view what) {
  ASSIGN_OR_RETURN(Account module, accounts_.GetModuleAccount(ctx, name));
  if (!module.Can(needed)) {
    return core::Fail(kErrUnauthorized.Wrap("module account " + std::string(name) +
                                            " does not have permissions to " + std::string(what) +
                                            " tokens"));
  }
  return module;
}

core::Status FakeBankKeeper::SendCoins(Context& ctx, const AccAddress& from, const AccAddress& to,
                                       const Coins& amount) {
  // Send goes through this method, so a failure set for SendCoins stops it too. The module
  // transfers call Move directly and are governed by their own names.
  RETURN_IF_ERROR(failures_.Check("SendCoins"));
  return Move(ctx, from, to, amount);
}

core::Status FakeBankKeeper::SendCoinsFromAccountToModule(Context& ctx, const AccAddress& from,
                                                          std::string_view module,
                                                          const Coins& amount) {
  RETURN_IF_ERROR(failures_.Check("SendCoinsFromAccountToModule"));
  // The permission checked is the module's; the plain account on the other side needs none.
  ASSIGN_OR_RETURN(Account to, ModuleFor(ctx, module, kPermReceive, "receive"));
  return Move(ctx, from, to.address, amount);
}

core::Status FakeBankKeeper::SendCoinsFromModuleToAccount(Context& ctx, std::string_view module,
                                                          const AccAddress& to,
                                                          const Coins& amount) {
  RETURN_IF_ERROR(failures_.Check("SendCoinsFromModuleToAccount"));
  ASSIGN_OR_RETURN(Account from, ModuleFor(ctx, module, kPermSend, "send"));
  return Move(ctx, from.address, to, amount);
}

core::Status FakeBankKeeper::SendCoinsFromModuleToModule(Context& ctx, std::string_view from,
                                                         std::string_view to,
                                                         const Coins& amount) {
  RETURN_IF_ERROR(failures_.Check("SendCoinsFromModuleToModule"));
  ASSIGN_OR_RETURN(Account sender, ModuleFor(ctx, from, kPermSend, "send"));
  // Both modules are resolved and checked before any balance changes.
  ASSIGN_OR_RETURN(Account recipient, ModuleFor(ctx, to, kPermReceive, "receive"));
  return Move(ctx, sender.address, recipient.address, amount);
}

// Adjusts the recorded totals only. The caller must change a balance by the same amount, or supply
// and balances drift apart; no event is emitted here.
core::Status FakeBankKeeper::ChangeSupply(Context& ctx, const Coins& amount, bool up) {
  GasKVStore store = ctx.KVStore(key_);
  for (const Coin& c : amount.List()) {
    ASSIGN_OR_RETURN(Int have, ReadAmount(store, SupplyKey(c.denom)));
    ASSIGN_OR_RETURN(Int next, up ? have.Add(c.amount) : have.Sub(c.amount));
    RETURN_IF_ERROR(WriteAmount(store, SupplyKey(c.denom), next));
  }
  return {};
}

core::Status FakeBankKeeper::MintCoins(Context& ctx, std::string_view module, const Coins& amount) {
  RETURN_IF_ERROR(failures_.Check("MintCoins"));
  ASSIGN_OR_RETURN(Account to, ModuleFor(ctx, module, kPermMint, "mint"));
  // Minting 100 adds 100 to the module's balance and then 100 to the supply, so the two records
  // stay in step.
  RETURN_IF_ERROR(AddTo(ctx, to.address, amount));
  return ChangeSupply(ctx, amount, true);
}

core::Status FakeBankKeeper::BurnCoins(Context& ctx, std::string_view module, const Coins& amount) {
  RETURN_IF_ERROR(failures_.Check("BurnCoins"));
  ASSIGN_OR_RETURN(Account from, ModuleFor(ctx, module, kPermBurn, "burn"));
  // The debit goes first so that a module holding too little fails before the supply is touched.
  RETURN_IF_ERROR(TakeFrom(ctx, from.address, amount));
  return ChangeSupply(ctx, amount, false);
}

// Reads the recorded total instead of adding up balances; a denomination never minted gives zero.
core::Result<Int> FakeBankKeeper::Supply(Context& ctx, std::string_view denom) {
  GasKVStore store = ctx.KVStore(key_);
  return ReadAmount(store, SupplyKey(denom));
}

core::Result<MsgSendResponse> FakeBankKeeper::Send(const proto::CallContext& call,
                                                   const MsgSend& msg) {
  RETURN_IF_ERROR(failures_.Check("Send"));
  Context& ctx = UnwrapContext(call);
  auto from = encoding::AccountAddressFromBech32(msg.FromAddress);
  if (!from) return core::Fail(kErrInvalidAddress.Wrap("invalid from address: " + from.error().Text()));
  auto to = encoding::AccountAddressFromBech32(msg.ToAddress);
  if (!to) return core::Fail(kErrInvalidAddress.Wrap("invalid to address: " + to.error().Text()));
  auto amount = CoinsFromProto(msg.Amount);
  if (!amount) return core::Fail(kErrInvalidCoins.Wrap(amount.error().Text()));
  // Refused here because SendCoins has no such check: an empty amount would move nothing yet still
  // emit the transfer events.
  if (amount->Empty()) return core::Fail(kErrInvalidCoins.Wrap("empty coins"));
  RETURN_IF_ERROR(SendCoins(ctx, *from, *to, *amount));
  return MsgSendResponse();
}

// Makes the send message and its response known under the general message interfaces.
core::Status FakeBankKeeper::RegisterInterfaces(Registries& registries) {
  const std::array<Implementation, 1> msgs = {ImplementationOf<MsgSend>()};
  const std::array<Implementation, 1> responses = {ImplementationOf<MsgSendResponse>()};
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgInterface, msgs));
  return registries.Interfaces().RegisterImplementations(kMsgResponseInterface, responses);
}

core::Result<cosmos::bank::v1beta1::QueryBalanceResponse> FakeBankKeeper::QueryService::Balance(
    const proto::CallContext& call, const cosmos::bank::v1beta1::QueryBalanceRequest& request) {
  return keeper_.QueryBalance(UnwrapContext(call), request);
}

core::Result<cosmos::bank::v1beta1::QueryBalanceResponse> FakeBankKeeper::QueryBalance(
    Context& ctx, const cosmos::bank::v1beta1::QueryBalanceRequest& request) {
  auto address = encoding::AccountAddressFromBech32(request.Address);
  if (!address) return core::Fail(kErrInvalidAddress.Wrap(address.error().Text()));
  if (request.Denom.empty()) return core::Fail(kErrInvalidCoins.Wrap("invalid denom"));
  // Reads through GetBalance, so its failure switch applies to the query as well. An address
  // without funds gets a zero balance, not a not-found error.
  ASSIGN_OR_RETURN(Coin balance, GetBalance(ctx, *address, request.Denom));
  cosmos::bank::v1beta1::QueryBalanceResponse response;
  response.Balance = CoinToProto(balance);
  return response;
}

core::Status FakeBankKeeper::RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) {
  // The keeper itself handles messages, while queries go to a member object that forwards to it.
  // If the first registration fails, the second is not attempted.
  RETURN_IF_ERROR(msgs.Register(cosmos::bank::v1beta1::Msg_ServiceDesc(), this));
  return queries.Register(cosmos::bank::v1beta1::Query_ServiceDesc(), &query_service_);
}

}  // namespace zelk::chain::fakes
