// A message of any full name whose plain record form is given, standing in for message types
// of other modules.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "platform/core/base64.h"
#include "platform/proto/field_table.h"
#include "platform/proto/message.h"

namespace zelk::agentkey::testing {

class FakeMessage final : public proto::Message {
 public:
  FakeMessage(std::string full_name, proto::Json plain)
      : full_name_(std::move(full_name)), plain_(std::move(plain)) {
    Index();
  }

  std::string_view FullName() const override { return full_name_; }
  void Reset() override { plain_ = proto::Json::object(); }
  std::string String() const override { return plain_.dump(); }
  proto::DescriptorRef Descriptor() const override { return {}; }
  size_t Size() const override { return 0; }
  uint8_t* XXX_WriteBackward(uint8_t* p) const override { return p; }
  core::Status Unmarshal(core::ByteView) override { return {}; }
  proto::Json ToJson(proto::JsonStyle) const override { return plain_; }
  core::Status FromJson(const proto::Json& j) override {
    plain_ = j;
    Index();
    return {};
  }
  // Every string of the plain form is a text field; those that are base64 text are also
  // bytes fields.
  const std::string* XXX_TextField(std::string_view name) const override {
    auto it = texts_.find(std::string(name));
    return it == texts_.end() ? nullptr : &it->second;
  }
  const core::Bytes* XXX_BytesField(std::string_view name) const override {
    auto it = bytes_.find(std::string(name));
    return it == bytes_.end() ? nullptr : &it->second;
  }
  // A stand-in message has no schema: it names no fields.
  const proto::MessageTable& XXX_Table() const override {
    static constexpr proto::MessageTable kNoFields{};
    return kNoFields;
  }
  std::unique_ptr<proto::Message> New() const override {
    return std::make_unique<FakeMessage>(full_name_, proto::Json::object());
  }

 private:
  void Index() {
    texts_.clear();
    bytes_.clear();
    if (!plain_.is_object()) return;
    for (auto it = plain_.begin(); it != plain_.end(); ++it) {
      if (!it->is_string()) continue;
      const std::string& v = it->get_ref<const std::string&>();
      texts_[it.key()] = v;
      if (auto b = core::Base64DecodeStrict(v)) bytes_[it.key()] = std::move(*b);
    }
  }

  std::map<std::string, std::string> texts_;
  std::map<std::string, core::Bytes> bytes_;
  std::string full_name_;
  proto::Json plain_;
};

}  // namespace zelk::agentkey::testing
