/*
 * Keeps message factories, enum tables and schema descriptors by name, each kind in a map with a
 * parallel list of names in registration order. A registration looks the name up first and changes
 * map and list only when the name is new, so a list holds no name twice. Lookups answer an unknown
 * name with null or an empty view rather than an error. The free functions forward to one
 * process-wide registry.
 */
#include "platform/proto/registry.h"

namespace zelk::proto {

core::Status TypeRegistry::RegisterType(std::string_view full_name, MessageFactory factory) {
  auto it = types_.find(full_name);
  if (it != types_.end()) {
    // Factories are compared as function pointers, so a repeat succeeds without a second entry in
    // type_order_.
    if (it->second == factory) return {};
    return core::Fail("proto: duplicate message type registration: " + std::string(full_name));
  }
  types_.emplace(std::string(full_name), factory);
  type_order_.emplace_back(full_name);
  return {};
}

core::Status TypeRegistry::RegisterEnum(std::string_view full_name, const EnumType& type) {
  if (enums_.contains(full_name)) {
    return core::Fail("proto: duplicate enum registered: " + std::string(full_name));
  }
  enums_.emplace(std::string(full_name), type);
  enum_order_.emplace_back(full_name);
  return {};
}

core::Status TypeRegistry::RegisterFile(std::string_view path,
                                        core::ByteView compressed_descriptor) {
  auto it = files_.find(path);
  if (it != files_.end()) {
    // Identity is the address of the first descriptor byte, not the content: an equal copy stored
    // elsewhere is refused.
    if (it->second.data() == compressed_descriptor.data()) return {};
    return core::Fail("proto: duplicate file registration: " + std::string(path));
  }
  files_.emplace(std::string(path), compressed_descriptor);
  file_order_.emplace_back(path);
  return {};
}

std::unique_ptr<Message> TypeRegistry::NewMessage(std::string_view full_name) const {
  auto it = types_.find(full_name);
  return it == types_.end() ? nullptr : it->second();
}

std::unique_ptr<Message> TypeRegistry::NewMessageByTypeUrl(std::string_view type_url) const {
  const size_t slash = type_url.rfind('/');
  // "/zelk.storage.SegmentPlan" looks up "zelk.storage.SegmentPlan", but the bare name without a
  // slash finds nothing here, even when it is registered.
  if (slash == std::string_view::npos) return nullptr;
  return NewMessage(type_url.substr(slash + 1));
}

const EnumType* TypeRegistry::FindEnum(std::string_view full_name) const {
  auto it = enums_.find(full_name);
  // The pointer leads into a map node, which later insertions do not move, so it stays valid as
  // long as the registry lives.
  return it == enums_.end() ? nullptr : &it->second;
}

core::ByteView TypeRegistry::FileDescriptor(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? core::ByteView() : it->second;
}

TypeRegistry& DefaultTypeRegistry() {
  // Built on the first call and never deleted, so code that runs during process exit can still use
  // it.
  static TypeRegistry* registry = new TypeRegistry();
  return *registry;
}

core::Status RegisterType(std::string_view full_name, MessageFactory factory) {
  return DefaultTypeRegistry().RegisterType(full_name, factory);
}
core::Status RegisterEnum(std::string_view full_name, const EnumType& type) {
  return DefaultTypeRegistry().RegisterEnum(full_name, type);
}
core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor) {
  return DefaultTypeRegistry().RegisterFile(path, compressed_descriptor);
}
std::unique_ptr<Message> NewMessage(std::string_view full_name) {
  return DefaultTypeRegistry().NewMessage(full_name);
}
std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url) {
  return DefaultTypeRegistry().NewMessageByTypeUrl(type_url);
}
const EnumType* FindEnum(std::string_view full_name) {
  return DefaultTypeRegistry().FindEnum(full_name);
}
core::ByteView FileDescriptor(std::string_view path) {
  return DefaultTypeRegistry().FileDescriptor(path);
}

std::string TypeUrl(std::string_view full_name) {
  // Nothing goes in front of the slash; NewMessageByTypeUrl cuts at the last slash and gets the
  // same full name back.
  std::string url = "/";
  url.append(full_name);
  return url;
}

std::string TypeUrl(const Message& m) { return TypeUrl(m.FullName()); }

const std::vector<std::string>& RegisteredTypes() {
  return DefaultTypeRegistry().RegisteredTypes();
}
const std::vector<std::string>& RegisteredEnums() {
  return DefaultTypeRegistry().RegisteredEnums();
}
const std::vector<std::string>& RegisteredFiles() {
  return DefaultTypeRegistry().RegisteredFiles();
}

}  // namespace zelk::proto
