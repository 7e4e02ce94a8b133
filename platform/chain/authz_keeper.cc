/*
 * Holds two process-wide tables keyed by authorization type URL, one of functions that read the
 * message type a record grants, one of functions that accept a message under it. Both are the same
 * locked map, seeded with an entry for the generic authorization. AcceptAuthorization and
 * AuthorizationMsgTypeUrl look up the record's own type URL, not the message's, and call what they
 * find; a missing entry becomes an error.
 */
#include "platform/chain/authz_keeper.h"

#include <map>
#include <mutex>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"

namespace zelk::chain {
namespace {

using cosmos::authz::v1beta1::GenericAuthorization;

// One function per authorization type URL, registered process-wide at start-up (a second
// registration of a URL keeps the first), with the generic authorization's built in.
template <typename F>
class ByTypeUrl {
 public:
  explicit ByTypeUrl(F generic) {
    // Since Register keeps the first entry, this one cannot be replaced later.
    by_url_.emplace(proto::TypeUrl(GenericAuthorization::kFullName), std::move(generic));
  }

  core::Status Register(std::string_view type_url, F f) {
    // Lookups use the result of proto::TypeUrl, which begins with a slash; a key without one would
    // be stored but not found.
    if (!type_url.starts_with('/')) {
      return core::Fail("type URL " + core::Quote(type_url) + " must begin with /");
    }
    std::lock_guard lock(mu_);
    by_url_.try_emplace(std::string(type_url), std::move(f));
    return {};
  }

  // The function of `type_url` (a copy, so it runs without the lock), or an empty one.
  F Find(std::string_view type_url) {
    // The guard ends with this call, so a function that registers or looks up in the same table
    // while it runs does not deadlock on mu_, which is not recursive.
    std::lock_guard lock(mu_);
    auto it = by_url_.find(type_url);
    // Callers must test the result, because calling an empty std::function throws.
    return it == by_url_.end() ? F() : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, F, std::less<>> by_url_;
};

ByTypeUrl<AuthorizationMsgTypeReader>& Readers() {
  // Built on first use, so registration from another file's static initialiser works in any order.
  // It is not deleted, so it stays usable during program exit.
  static auto* readers = new ByTypeUrl<AuthorizationMsgTypeReader>(
      [](const proto::Message& m) -> std::optional<std::string> {
        const auto* g = dynamic_cast<const GenericAuthorization*>(&m);
        if (g == nullptr) return std::nullopt;
        return g->Msg;
      });
  return *readers;
}

ByTypeUrl<AuthorizationAcceptor>& Acceptors() {
  static auto* acceptors = new ByTypeUrl<AuthorizationAcceptor>(
      [](Context&, const proto::Message&,
         const proto::Message&) -> core::Result<AuthorizationAccept> {
        // The default answer has `remove` false and no `updated`, so the grant stays as it is and
        // can be used again.
        return AuthorizationAccept{};
      });
  return *acceptors;
}

}  // namespace

core::Status RegisterAuthorizationAcceptor(std::string_view type_url,
                                           AuthorizationAcceptor acceptor) {
  return Acceptors().Register(type_url, std::move(acceptor));
}

core::Result<AuthorizationAccept> AcceptAuthorization(Context& ctx,
                                                      const proto::Message& authorization,
                                                      const proto::Message& msg) {
  AuthorizationAcceptor acceptor = Acceptors().Find(proto::TypeUrl(authorization));
  if (!acceptor) {
    return core::Fail("authorization " + std::string(authorization.FullName()) +
                      " cannot accept messages");
  }
  return acceptor(ctx, authorization, msg);
}

core::Status RegisterAuthorizationType(std::string_view type_url,
                                       AuthorizationMsgTypeReader reader) {
  return Readers().Register(type_url, std::move(reader));
}

core::Result<std::string> AuthorizationMsgTypeUrl(const proto::Message& authorization) {
  AuthorizationMsgTypeReader reader = Readers().Find(proto::TypeUrl(authorization));
  std::optional<std::string> msg_type;
  // A missing reader and a reader that returns nothing both leave msg_type unset and end in the
  // same error.
  if (reader) msg_type = reader(authorization);
  if (!msg_type) {
    return core::Fail("authorization " + std::string(authorization.FullName()) +
                      " names no message type");
  }
  return std::move(*msg_type);
}

}  // namespace zelk::chain
