// Packing a message into an Any (type URL "/" + full name, value its encoding) and unpacking
// one through an interface registry.
#pragma once

#include <memory>
#include <string_view>

#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "proto/google/protobuf/any.zpb.h"

namespace zelk::chain {

core::Result<zelk::wkt::Any> PackAny(const proto::Message& msg);

// A new message of the type the Any names, decoded from its value. With an interface name the
// type must implement it. Errors: those of InterfaceRegistry::Resolve / ResolveFor, and the
// decoder's error behind "unpack %s" (the type URL).
core::Result<std::unique_ptr<proto::Message>> UnpackAny(const InterfaceRegistry& registry,
                                                        const zelk::wkt::Any& any,
                                                        std::string_view interface_name = {});

// The Any's value decoded into a message of a known type T: "expected %s, got %s" (T's type
// URL, the Any's) when the Any holds another type.
template <typename T>
core::Result<T> UnpackAnyAs(const zelk::wkt::Any& any) {
  T msg;
  if (any.TypeUrl != proto::TypeUrl(T::kFullName)) {
    return core::Fail("expected " + proto::TypeUrl(T::kFullName) + ", got " + any.TypeUrl);
  }
  if (auto s = msg.Unmarshal(any.Value); !s) return std::unexpected(std::move(s).error());
  return msg;
}

}  // namespace zelk::chain
