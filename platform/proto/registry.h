// The process-wide registry of message types, enums and schema files. It is filled once at program
// start, before other tasks run, and only read afterwards; it takes no lock.
#pragma once

#include <cstdint>
#include <functional>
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

// Binds a full name to a message type. Registering the same name with the same factory again
// changes nothing; another factory under a taken name is refused.
core::Status RegisterType(std::string_view full_name, MessageFactory factory);
// What the registry keeps of an enum: its two tables as functions (the schema name of a value,
// empty for a value the schema does not name; the value of a schema name) and its descriptor.
struct EnumType {
  std::string_view (*name)(int32_t value);
  std::optional<int32_t> (*value)(std::string_view name);
  DescriptorRef (*descriptor)();
};

// Binds an enum's full name to its type. Registering the same name with the same descriptor
// function again changes nothing; another type under a taken name is refused with
// "proto: duplicate enum registered: <full name>".
core::Status RegisterEnum(std::string_view full_name, const EnumType& type);
// Registers a schema file under its path with its gzip-compressed serialized descriptor.
core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor);

// A new empty message of the registered type, or nullptr.
std::unique_ptr<Message> NewMessage(std::string_view full_name);
// The same by type URL ("/" + full name); the part after the last "/" names the type.
std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url);
// The registered enum of that full name, or nullptr.
const EnumType* FindEnum(std::string_view full_name);
// The compressed descriptor registered for a file, or an empty view.
core::ByteView FileDescriptor(std::string_view path);

// "/" + the message's full name.
std::string TypeUrl(const Message& m);
std::string TypeUrl(std::string_view full_name);

// Full names and file paths in the order they were registered.
const std::vector<std::string>& RegisteredTypes();
const std::vector<std::string>& RegisteredEnums();
const std::vector<std::string>& RegisteredFiles();

}  // namespace zelk::proto
