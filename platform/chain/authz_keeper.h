// The authorization-grant service as modules see it: a granter lets a grantee execute
// messages of one type URL on its behalf, under an authorization record (a message of the
// authorization interface). Which message type a record grants is read by the reader
// registered for the record's own type URL, the one its Any carries: the framework knows the
// generic authorization ("msg"); a module that defines an authorization type registers its
// reader at start-up. One grant per (granter, grantee, message type URL).
//
// A grantee runs a granted message through MsgServiceRouter::RunAsSigner with the granter as
// the signer (signer_run.h), the path that multisig wallets use too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chain/account.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "platform/proto/registry.h"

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

// Reads the message type URL out of an authorization of the type it is registered for;
// nothing when the record is not of that type's class.
using AuthorizationMsgTypeReader =
    std::function<std::optional<std::string>(const proto::Message&)>;

// Registers the reader of one authorization type URL ("/cosmos.authz.v1beta1.GenericAuthorization").
// Process-wide, during start-up; registering a type URL again replaces nothing and succeeds
// (start-up of two applications in one process registers the same readers). Error: "type URL
// %q must begin with /".
core::Status RegisterAuthorizationType(std::string_view type_url, AuthorizationMsgTypeReader reader);

// The reader for a generated authorization class T and one of its text members.
template <typename T>
core::Status RegisterAuthorizationType(std::string T::*msg_type_url) {
  return RegisterAuthorizationType(proto::TypeUrl(T::kFullName),
                                   [msg_type_url](const proto::Message& m) {
                                     const T* t = dynamic_cast<const T*>(&m);
                                     return t ? std::optional<std::string>(t->*msg_type_url)
                                              : std::nullopt;
                                   });
}

// The message type URL an authorization record grants, by the reader of its type URL. No
// reader, or a record that is not of the reader's class: "authorization %s names no message
// type" (the record's full name).
core::Result<std::string> AuthorizationMsgTypeUrl(const proto::Message& authorization);

// An authorization's answer to a message executed under it: `remove` deletes the grant (a
// spent one); otherwise `updated`, when set, replaces the stored authorization (a spend limit
// lowered).
struct AuthorizationAccept {
  bool remove = false;
  std::unique_ptr<proto::Message> updated;
};

// Accepts (and may charge) one message executed under an authorization of the type it is
// registered for, or refuses it with its own error.
using AuthorizationAcceptor = std::function<core::Result<AuthorizationAccept>(
    Context& ctx, const proto::Message& authorization, const proto::Message& msg)>;

// Registers the acceptor of one authorization type URL, process-wide, as
// RegisterAuthorizationType does (the same rules and error). The generic authorization's is
// built in: it accepts every message of its type.
core::Status RegisterAuthorizationAcceptor(std::string_view type_url,
                                           AuthorizationAcceptor acceptor);

// Asks the acceptor of the authorization's type URL. None registered: "authorization %s cannot
// accept messages" (the record's full name).
core::Result<AuthorizationAccept> AcceptAuthorization(Context& ctx,
                                                      const proto::Message& authorization,
                                                      const proto::Message& msg);

}  // namespace zelk::chain
