/*
 * Stores one grant per granter, grantee and message type, and lists, deletes or dates them by that
 * key. Saving packs the authorization into an Any and writes it as JSON; listing reverses this
 * through the interface registry, so the authorization's type must be registered first.
 * Registering the services also keeps the message router, which the MsgExec handler needs to run
 * inner messages.
 */
#include "platform/chain/fakes/fake_authz_keeper.h"

#include <array>
#include <nlohmann/json.hpp>

#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/framework_errors.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"

namespace zelk::chain::fakes {
namespace {

inline constexpr std::string_view kAuthorizationInterface = "cosmos.authz.v1beta1.Authorization";

// The two addresses come first so that their prefix selects all grants of one pair, and the
// variable-length URL comes last so that it needs no separator. The granter precedes the grantee
// here, the reverse of the public methods' parameters.
core::Bytes GrantKey(const AccAddress& granter, const AccAddress& grantee, std::string_view url) {
  return RecordKey(0x01, {granter, grantee, core::AsBytes(url)});
}

core::Error NotFound(std::string_view url) {
  return kErrNoAuthorizationFound.Wrap("no grant for message type " + std::string(url));
}

}  // namespace

core::Status FakeAuthzKeeper::SaveGrant(Context& ctx, const AccAddress& grantee,
                                        const AccAddress& granter,
                                        const proto::Message& authorization,
                                        std::optional<int64_t> expiration) {
  RETURN_IF_ERROR(failures_.Check("SaveGrant"));
  // The comparison is strict: at block time 100 an expiration of 99 is refused and 100 is
  // accepted. ExecOne uses the same test, so such a grant still works at 100.
  if (expiration && *expiration < ctx.BlockTime()) return core::Fail(kErrInvalidExpirationTime.Err());
  // This is the URL of the message being authorized and goes into the key; the type_url field
  // below is that of the authorization itself. Saving again for the same message type replaces the
  // grant.
  ASSIGN_OR_RETURN(std::string url, AuthorizationMsgTypeUrl(authorization));
  ASSIGN_OR_RETURN(zelk::wkt::Any any, PackAny(authorization));
  proto::Json j;
  j["type_url"] = any.TypeUrl;
  j["value"] = core::Base64Encode(any.Value);
  j["expiration"] = expiration ? proto::Json(*expiration) : proto::Json(nullptr);
  GasKVStore store = ctx.KVStore(key_);
  return PutJson(store, GrantKey(granter, grantee, url), j);
}

// Expired grants are returned too, with nothing to mark them; a caller that cares must ask
// GrantExpiration. One record that cannot be parsed or unpacked fails the whole call.
core::Result<std::vector<std::unique_ptr<proto::Message>>> FakeAuthzKeeper::GetAuthorizations(
    Context& ctx, const AccAddress& grantee, const AccAddress& granter) {
  RETURN_IF_ERROR(failures_.Check("GetAuthorizations"));
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(RecordKey(0x01, {granter, grantee})));
  std::vector<std::unique_ptr<proto::Message>> out;
  for (; it->Valid(); it->Next()) {
    const std::string text(reinterpret_cast<const char*>(it->Value().data()), it->Value().size());
    ASSIGN_OR_RETURN(proto::Json j, core::ReadJson(text));
    zelk::wkt::Any any;
    any.TypeUrl = j.at("type_url").get<std::string>();
    ASSIGN_OR_RETURN(any.Value, core::Base64DecodeStrict(j.at("value").get<std::string>()));
    ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> auth,
                     UnpackAny(registry_, any, kAuthorizationInterface));
    out.push_back(std::move(auth));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

core::Status FakeAuthzKeeper::DeleteGrant(Context& ctx, const AccAddress& grantee,
                                          const AccAddress& granter,
                                          std::string_view msg_type_url) {
  RETURN_IF_ERROR(failures_.Check("DeleteGrant"));
  GasKVStore store = ctx.KVStore(key_);
  const core::Bytes key = GrantKey(granter, grantee, msg_type_url);
  // Looked up first so that deleting an absent grant is reported as an error.
  ASSIGN_OR_RETURN(bool has, store.Has(key));
  if (!has) return core::Fail(NotFound(msg_type_url));
  return store.Delete(key);
}

// Has two kinds of nothing: a missing grant is an error, while a grant without expiry is a success
// holding an empty optional. An expiration already past is returned as stored. No failure switch
// is checked here.
core::Result<std::optional<int64_t>> FakeAuthzKeeper::GrantExpiration(
    Context& ctx, const AccAddress& grantee, const AccAddress& granter,
    std::string_view msg_type_url) {
  GasKVStore store = ctx.KVStore(key_);
  ASSIGN_OR_RETURN(std::optional<proto::Json> j,
                   GetJson(store, GrantKey(granter, grantee, msg_type_url)));
  if (!j) return core::Fail(NotFound(msg_type_url));
  const proto::Json& e = j->at("expiration");
  return e.is_null() ? std::optional<int64_t>() : std::optional<int64_t>(e.get<int64_t>());
}

core::Status FakeAuthzKeeper::RegisterInterfaces(Registries& registries) {
  const std::array<Implementation, 1> auths = {
      ImplementationOf<cosmos::authz::v1beta1::GenericAuthorization>()};
  const std::array<Implementation, 1> msgs = {
      ImplementationOf<cosmos::authz::v1beta1::MsgExec>()};
  const std::array<Implementation, 1> responses = {
      ImplementationOf<cosmos::authz::v1beta1::MsgExecResponse>()};
  // Must be the same interface name that GetAuthorizations passes to UnpackAny.
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kAuthorizationInterface, auths));
  RETURN_IF_ERROR(registries.Interfaces().RegisterImplementations(kMsgInterface, msgs));
  return registries.Interfaces().RegisterImplementations(kMsgResponseInterface, responses);
}

core::Status FakeAuthzKeeper::RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter&) {
  // Exec refuses to run until this is set. The pointer is not owned, so the router must stay alive
  // for as long as messages can arrive.
  router_ = &msgs;
  return msgs.Register(cosmos::authz::v1beta1::Msg_ServiceDesc(),
                       static_cast<cosmos::authz::v1beta1::MsgServer*>(this));
}

}  // namespace zelk::chain::fakes
