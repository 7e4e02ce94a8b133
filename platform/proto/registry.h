// Registries of message types, enums and schema files. A TypeRegistry is an object: an
// application (or a test) may hold its own, which sees nothing of any other. The free functions
// below act on the process's default instance, which the generated Register<File>ProtoFile
// functions fill at start-up. A registry is filled before other tasks run and only read
// afterwards; it takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::proto {

using MessageFactory = std::unique_ptr<Message> (*)();

// What the registry keeps of an enum: its two tables as functions (the schema name of a value,
// empty for a value the schema does not name; the value of a schema name) and its descriptor.
struct EnumType {
  std::string_view (*name)(int32_t value);
  std::optional<int32_t> (*value)(std::string_view name);
  DescriptorRef (*descriptor)();
};

class TypeRegistry {
 public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // Binds a full name to a message type. Registering the same name with the same factory
  // again changes nothing; another factory under a taken name is refused with
  // "proto: duplicate message type registration: <full name>".
  core::Status RegisterType(std::string_view full_name, MessageFactory factory);
  // Binds an enum's full name to its type. A name is registered once: any second registration
  // of it, even of the same type, is refused with "proto: duplicate enum registered: <full
  // name>" (a schema file's registration, which starts with its enums, so stops before its
  // types: a file is registered once per process).
  core::Status RegisterEnum(std::string_view full_name, const EnumType& type);
  // Registers a schema file under its path with its gzip-compressed serialized descriptor
  // (not copied: it must outlive the registry; generated descriptors are static). Another
  // descriptor under a taken path is refused with "proto: duplicate file registration: <path>".
  core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor);

  // A new empty message of the registered type, or nullptr.
  std::unique_ptr<Message> NewMessage(std::string_view full_name) const;
  // The same by type URL ("/" + full name); the part after the last "/" names the type.
  std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url) const;
  // The registered enum of that full name, or nullptr.
  const EnumType* FindEnum(std::string_view full_name) const;
  // The compressed descriptor registered for a file, or an empty view.
  core::ByteView FileDescriptor(std::string_view path) const;

  // Full names and file paths in the order they were registered.
  const std::vector<std::string>& RegisteredTypes() const { return type_order_; }
  const std::vector<std::string>& RegisteredEnums() const { return enum_order_; }
  const std::vector<std::string>& RegisteredFiles() const { return file_order_; }

 private:
  std::map<std::string, MessageFactory, std::less<>> types_;
  std::map<std::string, EnumType, std::less<>> enums_;
  std::map<std::string, core::ByteView, std::less<>> files_;
  std::vector<std::string> type_order_;
  std::vector<std::string> enum_order_;
  std::vector<std::string> file_order_;
};

// The process's default instance.
TypeRegistry& DefaultTypeRegistry();

// The same operations on the default instance.
core::Status RegisterType(std::string_view full_name, MessageFactory factory);
core::Status RegisterEnum(std::string_view full_name, const EnumType& type);
core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor);
std::unique_ptr<Message> NewMessage(std::string_view full_name);
std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url);
const EnumType* FindEnum(std::string_view full_name);
core::ByteView FileDescriptor(std::string_view path);

// "/" + the message's full name.
std::string TypeUrl(const Message& m);
std::string TypeUrl(std::string_view full_name);

// Full names and file paths of the default instance in the order they were registered.
const std::vector<std::string>& RegisteredTypes();
const std::vector<std::string>& RegisteredEnums();
const std::vector<std::string>& RegisteredFiles();

}  // namespace zelk::proto
