// The authorization-grant service as modules see it: a granter lets a grantee execute
// messages of one type URL on its behalf, under an authorization record (a message of the
// authorization interface that names the type, through a text field "msg_type_url" or, for the
// generic authorization, "msg"). One grant per (granter, grantee, message type URL).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chain/account.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::chain {

class Context;

class AuthzKeeper {
 public:
  virtual ~AuthzKeeper() = default;

  // Saves (or replaces) the grant of the authorization's message type. `expiration` is in
  // Unix seconds; none means no expiry. An expiration before the block time is refused with
  // "expiration time of authorization should be more than current time" (authz 3).
  virtual core::Status SaveGrant(Context& ctx, const AccAddress& grantee,
                                 const AccAddress& granter,
                                 const proto::Message& authorization,
                                 std::optional<int64_t> expiration) = 0;
  // Every authorization from the granter to the grantee, in ascending order of their message
  // type URLs (byte order).
  virtual core::Result<std::vector<std::unique_ptr<proto::Message>>> GetAuthorizations(
      Context& ctx, const AccAddress& grantee, const AccAddress& granter) = 0;
  // Deletes one grant. None stored: "authorization not found" (authz 2) behind a detail.
  virtual core::Status DeleteGrant(Context& ctx, const AccAddress& grantee,
                                   const AccAddress& granter, std::string_view msg_type_url) = 0;
};

// The message type URL an authorization record names, or an error naming the record's type.
core::Result<std::string> AuthorizationMsgTypeUrl(const proto::Message& authorization);

}  // namespace zelk::chain
