// The process-wide registry of message types and schema files. It is filled once at program
// start, before other tasks run, and only read afterwards; it takes no lock.
#pragma once

#include <functional>
#include <memory>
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
// Registers a schema file under its path with its gzip-compressed serialized descriptor.
core::Status RegisterFile(std::string_view path, core::ByteView compressed_descriptor);

// A new empty message of the registered type, or nullptr.
std::unique_ptr<Message> NewMessage(std::string_view full_name);
// The same by type URL ("/" + full name); the part after the last "/" names the type.
std::unique_ptr<Message> NewMessageByTypeUrl(std::string_view type_url);
// The compressed descriptor registered for a file, or an empty view.
core::ByteView FileDescriptor(std::string_view path);

// "/" + the message's full name.
std::string TypeUrl(const Message& m);
std::string TypeUrl(std::string_view full_name);

// Full names and file paths in the order they were registered.
const std::vector<std::string>& RegisteredTypes();
const std::vector<std::string>& RegisteredFiles();

}  // namespace zelk::proto
