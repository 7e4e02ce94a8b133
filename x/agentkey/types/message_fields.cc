#include "x/agentkey/types/message_fields.h"

#include <nlohmann/json.hpp>

#include "platform/core/base64.h"
#include "platform/proto/registry.h"

namespace zelk::agentkey {
namespace {

// The plain record form names fields by their schema names, leaves empty fields out and
// writes bytes as standard base64.
const proto::Json* Find(const proto::Json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(std::string(name));
  if (it == j.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string TypeUrlOf(const proto::Message& msg) { return proto::TypeUrl(msg.FullName()); }

std::string TextField(const proto::Message& msg, std::string_view name) {
  proto::Json j = msg.ToJson(proto::JsonStyle::kPlain);
  const proto::Json* v = Find(j, name);
  return v ? v->get<std::string>() : std::string();
}

core::Bytes BytesField(const proto::Message& msg, std::string_view name) {
  proto::Json j = msg.ToJson(proto::JsonStyle::kPlain);
  const proto::Json* v = Find(j, name);
  if (!v) return {};
  auto bytes = core::Base64DecodeStrict(v->get<std::string>());
  return bytes ? std::move(*bytes) : core::Bytes();
}

}  // namespace zelk::agentkey
