#include "platform/proto/registry.h"

#include <map>

namespace zelk::proto {
namespace {

struct Registry {
  std::map<std::string, MessageFactory, std::less<>> types;
  std::map<std::string, EnumType, std::less<>> enums;
  std::map<std::string, core::ByteView, std::less<>> files;
  std::vector<std::string> type_order;
  std::vector<std::string> enum_order;
  std::vector<std::string> file_order;
};

Registry& Global() {
  static Registry r;
  return r;
}

}  // namespace

core::Status RegisterType(std::string_view full_name, MessageFactory factory) {
  Registry& r = Global();
  auto it = r.types.find(full_name);
  if (it != r.types.end()) {
    if (it->second == factory) return {};
    return core::Fail("proto: duplicate message type registration: " + std::string(full_name));
  }
  r.types.emplace(std::string(full_name), factory);
  r.type_order.emplace_back(full_name);
  return {};
}

core::Status RegisterEnum(std::string_view full_name, const EnumType& type) {
  Registry& r = Global();
  auto it = r.enums.find(full_name);
  if (it != r.enums.end()) {
    if (it->second.descriptor == type.descriptor) return {};
    return core::Fail("proto: duplicate enum registered: " + std::string(full_name));
  }
  r.enums.emplace(std::string(full_name), type);
  r.enum_order.emplace_back(full_name);
  return {};
}

core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor) {
  Registry& r = Global();
  auto it = r.files.find(path);
  if (it != r.files.end()) {
    if (it->second.data() == compressed_descriptor.data()) return {};
    return core::Fail("proto: duplicate file registration: " + std::string(path));
  }
  r.files.emplace(std::string(path), compressed_descriptor);
  r.file_order.emplace_back(path);
  return {};
}

std::unique_ptr<Message> NewMessage(std::string_view full_name) {
  const Registry& r = Global();
  auto it = r.types.find(full_name);
  return it == r.types.end() ? nullptr : it->second();
}

std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url) {
  const size_t slash = type_url.rfind('/');
  if (slash == std::string_view::npos) return nullptr;
  return NewMessage(type_url.substr(slash + 1));
}

const EnumType* FindEnum(std::string_view full_name) {
  const Registry& r = Global();
  auto it = r.enums.find(full_name);
  return it == r.enums.end() ? nullptr : &it->second;
}

core::ByteView FileDescriptor(std::string_view path) {
  const Registry& r = Global();
  auto it = r.files.find(path);
  return it == r.files.end() ? core::ByteView() : it->second;
}

std::string TypeUrl(std::string_view full_name) {
  std::string url = "/";
  url.append(full_name);
  return url;
}

std::string TypeUrl(const Message& m) { return TypeUrl(m.FullName()); }

const std::vector<std::string>& RegisteredTypes() { return Global().type_order; }
const std::vector<std::string>& RegisteredEnums() { return Global().enum_order; }
const std::vector<std::string>& RegisteredFiles() { return Global().file_order; }

}  // namespace zelk::proto
