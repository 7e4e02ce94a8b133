/*
 * Keeps fee allowances in a module store, one per pair of granter and grantee, each saved as a
 * serialized Any. The message handlers decode the bech32 addresses, check the request and hand
 * over to the keeper methods of the same name, which other modules can also call directly. Those
 * methods test whether a record exists before they write or delete, and the writes all end in Put.
 * UseGrantedFees is the spending side: it loads the allowance, applies the fee and stores the
 * result.
 */
#include "platform/chain/fakes/fake_fee_grant_keeper.h"

#include <array>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

namespace fg = cosmos::feegrant::v1beta1;

inline constexpr std::string_view kFeeAllowanceInterface = "cosmos.feegrant.v1beta1.FeeAllowanceI";

// The order of the two addresses is part of the key: a grant from A to B and one from B to A are
// separate records.
core::Bytes AllowanceKey(const AccAddress& granter, const AccAddress& grantee) {
  return RecordKey(0x00, {granter, grantee});
}

core::Error NotFound() { return kErrNoAllowances.Wrap("fee-grant not found"); }

// The expiration of a basic allowance before the block time is refused.
core::Status CheckExpiration(const Context& ctx, const zelk::wkt::Any& allowance) {
  // Other allowance types pass unexamined, as their expiration cannot be read through
  // BasicAllowance. A basic allowance with no expiration passes too.
  if (allowance.TypeUrl != proto::TypeUrl(fg::BasicAllowance::kFullName)) return {};
  ASSIGN_OR_RETURN(fg::BasicAllowance basic, UnpackAnyAs<fg::BasicAllowance>(allowance));
  if (basic.Expiration && basic.Expiration->Seconds < ctx.BlockTime()) {
    return core::Fail(kErrFeeLimitExpired.Wrap("expiration is before current block time"));
  }
  return {};
}

// The granter is decoded first, so when both addresses are bad the error names the granter. The
// result keeps that order, granter then grantee, which the handlers rely on when they pass the
// pair on.
core::Result<std::pair<AccAddress, AccAddress>> Parties(std::string_view granter,
                                                        std::string_view grantee) {
  auto a = encoding::AccountAddressFromBech32(granter);
  if (!a) return core::Fail(kErrInvalidAddress.Wrap("invalid granter address: " + a.error().Text()));
  auto b = encoding::AccountAddressFromBech32(grantee);
  if (!b) return core::Fail(kErrInvalidAddress.Wrap("invalid grantee address: " + b.error().Text()));
  return std::pair(*a, *b);
}

}  // namespace

core::Result<zelk::wkt::Any> FakeFeeGrantKeeper::GetAllowance(Context& ctx,
                                                                     const AccAddress& granter,
                                                                     const AccAddress& grantee) {
  RETURN_IF_ERROR(failures_.Check("GetAllowance"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> bytes, store.Get(AllowanceKey(granter, grantee)));
  if (!bytes) return core::Fail(NotFound());
  zelk::wkt::Any any;
  RETURN_IF_ERROR(any.Unmarshal(*bytes));
  return any;
}

// Overwrites whatever is stored for the pair and checks nothing itself; whether a record must or
// must not exist already is for the caller to settle first.
core::Status FakeFeeGrantKeeper::Put(Context& ctx, const AccAddress& granter,
                                     const AccAddress& grantee,
                                     const zelk::wkt::Any& allowance) {
  ASSIGN_OR_RETURN(core::Bytes bytes, allowance.Marshal());
  GasKVStore store = ctx.KVStore(key_);
  return store.Set(AllowanceKey(granter, grantee), bytes);
}

// Looks for the key without decoding the record, so an allowance past its expiration still counts
// as existing until it is deleted. It consults no failure switch, so a failure set for
// "GetAllowance" does not disturb granting, updating or revoking.
core::Result<bool> FakeFeeGrantKeeper::Exists(Context& ctx, const AccAddress& granter,
                                              const AccAddress& grantee) {
  GasKVStore store = ctx.KVStore(key_);
  return store.Has(AllowanceKey(granter, grantee));
}

core::Status FakeFeeGrantKeeper::GrantAllowance(Context& ctx, const AccAddress& granter,
                                                const AccAddress& grantee,
                                                const zelk::wkt::Any& allowance) {
  RETURN_IF_ERROR(failures_.Check("GrantAllowance"));
  ASSIGN_OR_RETURN(bool exists, Exists(ctx, granter, grantee));
  if (exists) return core::Fail(kErrInvalidRequest.Wrap("fee allowance already exists"));
  RETURN_IF_ERROR(CheckExpiration(ctx, allowance));
  // The account service is optional here. When it is set, a grantee not yet known on the chain
  // gets an account along with the grant; without it the allowance is stored alone.
  if (accounts_ != nullptr) {
    ASSIGN_OR_RETURN(std::optional<Account> account, accounts_->GetAccount(ctx, grantee));
    if (!account) {
      ASSIGN_OR_RETURN(Account made, accounts_->NewAccountWithAddress(ctx, grantee));
      RETURN_IF_ERROR(accounts_->SetAccount(ctx, made));
    }
  }
  return Put(ctx, granter, grantee, allowance);
}

// Replaces the whole allowance, spending limit included, rather than merging it with the old one.
// Unlike GrantAllowance it does not run CheckExpiration or touch accounts.
core::Status FakeFeeGrantKeeper::UpdateAllowance(Context& ctx, const AccAddress& granter,
                                                 const AccAddress& grantee,
                                                 const zelk::wkt::Any& allowance) {
  RETURN_IF_ERROR(failures_.Check("UpdateAllowance"));
  ASSIGN_OR_RETURN(bool exists, Exists(ctx, granter, grantee));
  if (!exists) return core::Fail(NotFound());
  return Put(ctx, granter, grantee, allowance);
}

core::Status FakeFeeGrantKeeper::RevokeAllowance(Context& ctx, const AccAddress& granter,
                                                 const AccAddress& grantee) {
  RETURN_IF_ERROR(failures_.Check("RevokeAllowance"));
  ASSIGN_OR_RETURN(bool exists, Exists(ctx, granter, grantee));
  // Without this test, revoking a grant that is absent could not be told apart from a real
  // revocation; a second revocation of the same pair gets the not-found error.
  if (!exists) return core::Fail(NotFound());
  GasKVStore store = ctx.KVStore(key_);
  return store.Delete(AllowanceKey(granter, grantee));
}

core::Status FakeFeeGrantKeeper::UseGrantedFees(Context& ctx, const AccAddress& granter,
                                                const AccAddress& grantee, const Coins& fee) {
  RETURN_IF_ERROR(failures_.Check("UseGrantedFees"));
  // Gives the not-found error when there is no grant, and also fails when the "GetAllowance"
  // switch is set.
  ASSIGN_OR_RETURN(zelk::wkt::Any any, GetAllowance(ctx, granter, grantee));
  ASSIGN_OR_RETURN(fg::BasicAllowance basic, UnpackAnyAs<fg::BasicAllowance>(any));
  if (basic.Expiration && basic.Expiration->Seconds <= ctx.BlockTime()) {
    GasKVStore store = ctx.KVStore(key_);
    RETURN_IF_ERROR(store.Delete(AllowanceKey(granter, grantee)));
    return core::Fail(kErrFeeLimitExpired.Wrap("basic allowance"));
  }
  if (!basic.SpendLimit.empty()) {
    ASSIGN_OR_RETURN(Coins limit, CoinsFromProto(basic.SpendLimit));
    auto left = limit.Sub(fee);
    if (!left) return core::Fail(kErrFeeLimitExceeded.Wrap("basic allowance"));
    basic.SpendLimit = CoinsToProto(*left);
  }
  ASSIGN_OR_RETURN(zelk::wkt::Any updated, PackAny(basic));
  // Stored through Put rather than UpdateAllowance, so a failure set for "UpdateAllowance" does
  // not affect spending.
  return Put(ctx, granter, grantee, updated);
}

core::Result<fg::MsgGrantAllowanceResponse> FakeFeeGrantKeeper::GrantAllowance(
    const proto::CallContext& call, const fg::MsgGrantAllowance& msg) {
  // The handler has a switch of its own, apart from the keeper method's "GrantAllowance", so a
  // test can fail the message alone. Setting the keeper's switch fails both paths.
  RETURN_IF_ERROR(failures_.Check("MsgGrantAllowance"));
  ASSIGN_OR_RETURN(auto parties, Parties(msg.Granter, msg.Grantee));
  // Compares decoded addresses, not the text of the message. Only this handler makes the check; a
  // direct call of the keeper method can store a grant to oneself.
  if (parties.first == parties.second) {
    return core::Fail(kErrInvalidAddress.Wrap("cannot self-grant fee authorization"));
  }
  // Must come before the dereference below, since the message may arrive without an allowance.
  if (!msg.Allowance) return core::Fail(kErrInvalidRequest.Wrap("missing allowance"));
  RETURN_IF_ERROR(GrantAllowance(UnwrapContext(call), parties.first, parties.second, *msg.Allowance));
  return fg::MsgGrantAllowanceResponse();
}

core::Result<fg::MsgRevokeAllowanceResponse> FakeFeeGrantKeeper::RevokeAllowance(
    const proto::CallContext& call, const fg::MsgRevokeAllowance& msg) {
  RETURN_IF_ERROR(failures_.Check("MsgRevokeAllowance"));
  ASSIGN_OR_RETURN(auto parties, Parties(msg.Granter, msg.Grantee));
  RETURN_IF_ERROR(RevokeAllowance(UnwrapContext(call), parties.first, parties.second));
  return fg::MsgRevokeAllowanceResponse();
}

core::Status FakeFeeGrantKeeper::RegisterInterfaces(Registries& registries) {
  InterfaceRegistry& r = registries.Interfaces();
  const std::array<Implementation, 2> msgs = {ImplementationOf<fg::MsgGrantAllowance>(),
                                              ImplementationOf<fg::MsgRevokeAllowance>()};
  const std::array<Implementation, 2> responses = {
      ImplementationOf<fg::MsgGrantAllowanceResponse>(),
      ImplementationOf<fg::MsgRevokeAllowanceResponse>()};
  // The one allowance type registered, and the one UseGrantedFees unpacks; supporting another
  // means changing both places.
  const std::array<Implementation, 1> allowances = {ImplementationOf<fg::BasicAllowance>()};
  RETURN_IF_ERROR(r.RegisterImplementations(kMsgInterface, msgs));
  RETURN_IF_ERROR(r.RegisterImplementations(kMsgResponseInterface, responses));
  return r.RegisterImplementations(kFeeAllowanceInterface, allowances);
}

core::Status FakeFeeGrantKeeper::RegisterServices(MsgServiceRouter& msgs,
                                                  GrpcQueryRouter& queries) {
  // The routers receive pointers to this keeper and to its query member, so the keeper must stay
  // alive and in place for as long as they dispatch calls.
  RETURN_IF_ERROR(msgs.Register(fg::Msg_ServiceDesc(), this));
  return queries.Register(fg::Query_ServiceDesc(), &query_service_);
}

}  // namespace zelk::chain::fakes
