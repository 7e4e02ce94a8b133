// A message of any full name whose plain record form is given, standing in for message types
// of other modules.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/proto/message.h"

namespace zelk::agentkey::testing {

class FakeMessage final : public proto::Message {
 public:
  FakeMessage(std::string full_name, proto::Json plain)
      : full_name_(std::move(full_name)), plain_(std::move(plain)) {}

  std::string_view FullName() const override { return full_name_; }
  void Reset() override { plain_ = proto::Json::object(); }
  std::string String() const override { return plain_.dump(); }
  proto::DescriptorRef Descriptor() const override { return {}; }
  size_t Size() const override { return 0; }
  core::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t>) const override { return 0; }
  core::Status Unmarshal(core::ByteView) override { return {}; }
  proto::Json ToJson(proto::JsonStyle) const override { return plain_; }
  core::Status FromJson(const proto::Json& j) override {
    plain_ = j;
    return {};
  }
  std::unique_ptr<proto::Message> New() const override {
    return std::make_unique<FakeMessage>(full_name_, proto::Json::object());
  }

 private:
  std::string full_name_;
  proto::Json plain_;
};

}  // namespace zelk::agentkey::testing
