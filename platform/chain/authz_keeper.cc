#include "platform/chain/authz_keeper.h"

namespace zelk::chain {

core::Result<std::string> AuthorizationMsgTypeUrl(const proto::Message& authorization) {
  for (const char* field : {"msg_type_url", "msg"}) {
    if (const std::string* url = authorization.XXX_TextField(field)) return *url;
  }
  return core::Fail("authorization " + std::string(authorization.FullName()) +
                    " names no message type");
}

}  // namespace zelk::chain
