#include "platform/chain/authz_keeper.h"

#include <map>
#include <mutex>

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

}  // namespace

core::Status RegisterAuthorizationType(std::string_view type_url,
                                       AuthorizationMsgTypeReader reader) {
  if (!type_url.starts_with('/')) {
    return core::Fail("type URL " + core::Quote(type_url) + " must begin with /");
  }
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
