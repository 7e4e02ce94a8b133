// Small helpers shared by the message tests: hex in and out, a message's encoding as hex
// (checking that Size agrees), a record built in place, the keys of a JSON object, a decode
// callback over hex bytes, and a registrar that keeps what it was handed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/core/hex.h"
#include "platform/proto/json.h"
#include "platform/proto/message.h"
#include "platform/proto/service.h"

namespace zelk::proto::testing {

inline core::Bytes Hex(std::string_view h) { return core::HexDecode(h).value(); }

// The message's encoding as lowercase hex; its length must be Size().
inline std::string EncodedHex(const Message& m) {
  auto bytes = m.Marshal();
  EXPECT_TRUE(bytes.has_value());
  if (!bytes.has_value()) return {};
  EXPECT_EQ(bytes->size(), m.Size());
  return core::HexEncode(*bytes);
}

// A new T, filled by `fill` when given.
template <typename T>
std::unique_ptr<Message> Make(const std::function<void(T&)>& fill = nullptr) {
  auto m = std::make_unique<T>();
  if (fill) fill(*m);
  return m;
}

// The keys of a JSON object in their order, joined by commas.
inline std::string JsonKeys(const Json& j) {
  std::string out;
  for (auto it = j.begin(); it != j.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
  return out;
}

// A decode callback that reads the given hex bytes into the request.
inline DecodeFunc DecodeHex(const std::string& hex) {
  return [hex](Message& m) { return m.Unmarshal(core::HexDecode(hex).value()); };
}

// Keeps the description and server of the last RegisterService call.
struct KeepingRegistrar final : ServiceRegistrar {
  void RegisterService(const ServiceDesc& desc, ServiceServer* server) override {
    got_desc = &desc;
    got_server = server;
  }
  const ServiceDesc* got_desc = nullptr;
  ServiceServer* got_server = nullptr;
};

}  // namespace zelk::proto::testing
