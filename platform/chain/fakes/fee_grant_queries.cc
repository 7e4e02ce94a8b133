// The fee-grant fake's query service (fake_fee_grant_keeper.h).
#include "platform/chain/context.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/fakes/json_record.h"
#include "platform/chain/query_status.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::fakes {
namespace {

namespace fg = cosmos::feegrant::v1beta1;

constexpr uint8_t kGrantPrefix = 0x00;

// A malformed address is reported as gRPC InvalidArgument, with the role in the text, such as
// "invalid granter address: ...", so the caller can tell which of the request's addresses was
// refused.
core::Result<AccAddress> QueriedAddress(std::string_view text, std::string_view role) {
  auto a = encoding::AccountAddressFromBech32(text);
  if (!a) {
    return core::Fail(QueryStatusError(kGrpcInvalidArgument, "invalid " + std::string(role) +
                                                                 " address: " + a.error().Text()));
  }
  return *a;
}

// The grant of one row: key 0x00 | granter(20) | grantee(20), value the allowance's Any.
core::Result<fg::Grant> GrantOfRow(core::ByteView key, core::ByteView value) {
  // The fixed offsets need a key of at least 41 bytes, and nothing here checks it. Callers
  // guarantee it: GrantsUnder skips rows of other lengths, and Allowance builds its key from a
  // prefix byte and two addresses.
  AccAddress granter{}, grantee{};
  std::copy(key.begin() + 1, key.begin() + 21, granter.begin());
  std::copy(key.begin() + 21, key.begin() + 41, grantee.begin());
  fg::Grant grant;
  grant.Granter = encoding::AccountAddressToBech32(granter);
  grant.Grantee = encoding::AccountAddressToBech32(grantee);
  zelk::wkt::Any any;
  // Only the Any envelope is decoded, so the allowance inside keeps its own encoding and type URL.
  // An envelope that does not decode fails the whole query, list queries included.
  RETURN_IF_ERROR(any.Unmarshal(value));
  grant.Allowance = any;
  return grant;
}

// The grants under `prefix` whose grantee is `grantee` (any grantee when none).
core::Result<std::vector<fg::Grant>> GrantsUnder(KVStore& store, core::ByteView prefix,
                                                 const std::optional<AccAddress>& grantee) {
  std::vector<fg::Grant> out;
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(prefix));
  for (; it->Valid(); it->Next()) {
    const core::ByteView key = it->Key();
    // 1 + 20 + 20 = 41. A shorter key would make the copies in GrantOfRow read past its end.
    if (key.size() != 41) continue;
    // The grantee is the last part of the key, so no store prefix can select it after the one-byte
    // prefix; bytes 21 to 40 are compared instead.
    if (grantee && !std::equal(grantee->begin(), grantee->end(), key.begin() + 21)) continue;
    ASSIGN_OR_RETURN(fg::Grant grant, GrantOfRow(key, it->Value()));
    out.push_back(std::move(grant));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

}  // namespace

core::Result<fg::QueryAllowanceResponse> FakeFeeGrantKeeper::QueryService::Allowance(
    const proto::CallContext& call, const fg::QueryAllowanceRequest& request) {
  ASSIGN_OR_RETURN(AccAddress granter, QueriedAddress(request.Granter, "granter"));
  ASSIGN_OR_RETURN(AccAddress grantee, QueriedAddress(request.Grantee, "grantee"));
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(keeper_.key_);
  // The same key serves the lookup and then GrantOfRow, which takes both addresses back out of it.
  const core::Bytes key = RecordKey(kGrantPrefix, {granter, grantee});
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, store.Get(key));
  if (!value) {
    return core::Fail(QueryStatusError(kGrpcNotFound, "fee-grant not found: no allowance"));
  }
  fg::QueryAllowanceResponse response;
  ASSIGN_OR_RETURN(fg::Grant grant, GrantOfRow(key, *value));
  response.Allowance = grant;
  return response;
}

core::Result<fg::QueryAllowancesResponse> FakeFeeGrantKeeper::QueryService::Allowances(
    const proto::CallContext& call, const fg::QueryAllowancesRequest& request) {
  ASSIGN_OR_RETURN(AccAddress grantee, QueriedAddress(request.Grantee, "grantee"));
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(keeper_.key_);
  fg::QueryAllowancesResponse response;
  // This walks the grants of all granters and filters by grantee, so its cost grows with the total
  // number of grants.
  ASSIGN_OR_RETURN(response.Allowances, GrantsUnder(store, core::Bytes{kGrantPrefix}, grantee));
  return response;
}

core::Result<fg::QueryAllowancesByGranterResponse>
FakeFeeGrantKeeper::QueryService::AllowancesByGranter(
    const proto::CallContext& call, const fg::QueryAllowancesByGranterRequest& request) {
  ASSIGN_OR_RETURN(AccAddress granter, QueriedAddress(request.Granter, "granter"));
  Context& ctx = UnwrapContext(call);
  GasKVStore store = ctx.KVStore(keeper_.key_);
  fg::QueryAllowancesByGranterResponse response;
  // The 21-byte prefix already fixes the granter, so no grantee filter is needed and only that
  // granter's rows are visited.
  ASSIGN_OR_RETURN(response.Allowances,
                   GrantsUnder(store, RecordKey(kGrantPrefix, {granter}), std::nullopt));
  return response;
}

}  // namespace zelk::chain::fakes
