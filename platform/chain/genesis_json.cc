/*
 * Converts genesis states to and from JSON through the message's own mapping.
 */
#include "platform/chain/genesis_json.h"

#include <nlohmann/json.hpp>

namespace zelk::chain {

proto::Json GenesisToJson(const proto::Message& state) {
  return state.ToJson(proto::JsonStyle::kProtoAll);
}

core::Status GenesisFromJson(const proto::Json& json, proto::Message& state) {
  // Without this, fields absent from the JSON could keep old values.
  state.Reset();
  if (auto s = state.FromJson(json); !s) {
    return core::Fail(core::Error::Wrap("genesis of " + std::string(state.FullName()), s.error()));
  }
  return {};
}

}  // namespace zelk::chain
