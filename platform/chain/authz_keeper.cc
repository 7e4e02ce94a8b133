#include "platform/chain/authz_keeper.h"

#include <map>
#include <mutex>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"

namespace zelk::chain {
namespace {

struct Readers {
  std::mutex mu;
  std::map<std::string, AuthorizationMsgTypeReader, std::less<>> by_url;
};

Readers& AllReaders() {
  static Readers* readers = [] {
    auto* r = new Readers;
    using cosmos::authz::v1beta1::GenericAuthorization;
    r->by_url.emplace(proto::TypeUrl(GenericAuthorization::kFullName),
                      [](const proto::Message& m) -> std::optional<std::string> {
                        const auto* g = dynamic_cast<const GenericAuthorization*>(&m);
                        if (g == nullptr) return std::nullopt;
                        return g->Msg;
                      });
    return r;
  }();
  return *readers;
}

struct Acceptors {
  std::mutex mu;
  std::map<std::string, AuthorizationAcceptor, std::less<>> by_url;
};

Acceptors& AllAcceptors() {
  static Acceptors* acceptors = [] {
    auto* a = new Acceptors;
    using cosmos::authz::v1beta1::GenericAuthorization;
    a->by_url.emplace(proto::TypeUrl(GenericAuthorization::kFullName),
                      [](Context&, const proto::Message&,
                         const proto::Message&) -> core::Result<AuthorizationAccept> {
                        return AuthorizationAccept{};
                      });
    return a;
  }();
  return *acceptors;
}

core::Status CheckTypeUrl(std::string_view type_url) {
  if (!type_url.starts_with('/')) {
    return core::Fail("type URL " + core::Quote(type_url) + " must begin with /");
  }
  return {};
}

}  // namespace

core::Status RegisterAuthorizationAcceptor(std::string_view type_url,
                                           AuthorizationAcceptor acceptor) {
  RETURN_IF_ERROR(CheckTypeUrl(type_url));
  Acceptors& a = AllAcceptors();
  std::lock_guard lock(a.mu);
  a.by_url.try_emplace(std::string(type_url), std::move(acceptor));
  return {};
}

core::Result<AuthorizationAccept> AcceptAuthorization(Context& ctx,
                                                      const proto::Message& authorization,
                                                      const proto::Message& msg) {
  Acceptors& a = AllAcceptors();
  AuthorizationAcceptor acceptor;
  {
    std::lock_guard lock(a.mu);
    auto it = a.by_url.find(proto::TypeUrl(authorization));
    if (it != a.by_url.end()) acceptor = it->second;
  }
  if (!acceptor) {
    return core::Fail("authorization " + std::string(authorization.FullName()) +
                      " cannot accept messages");
  }
  return acceptor(ctx, authorization, msg);
}

core::Status RegisterAuthorizationType(std::string_view type_url,
                                       AuthorizationMsgTypeReader reader) {
  RETURN_IF_ERROR(CheckTypeUrl(type_url));
  Readers& r = AllReaders();
  std::lock_guard lock(r.mu);
  r.by_url.try_emplace(std::string(type_url), std::move(reader));
  return {};
}

core::Result<std::string> AuthorizationMsgTypeUrl(const proto::Message& authorization) {
  Readers& r = AllReaders();
  const std::string url = proto::TypeUrl(authorization);
  AuthorizationMsgTypeReader reader;
  {
    std::lock_guard lock(r.mu);
    auto it = r.by_url.find(url);
    if (it != r.by_url.end()) reader = it->second;
  }
  std::optional<std::string> msg_type;
  if (reader) msg_type = reader(authorization);
  if (!msg_type) {
    return core::Fail("authorization " + std::string(authorization.FullName()) +
                      " names no message type");
  }
  return std::move(*msg_type);
}

}  // namespace zelk::chain
