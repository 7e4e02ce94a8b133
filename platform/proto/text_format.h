// Building blocks of the compact one-line protobuf text form that String() gives:
//   message := field (" " field)*
//   field   := name ":" value | name ":<" message ">"
//   value   := decimal | "true" | quoted        (quoted: C-style escapes, octal for bytes
//                                                that are not printable ASCII)
// Fields with zero values are left out, as in the binary form; big integers and non-nullable
// embedded messages are always shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/proto/bigint_field.h"

namespace zelk::proto::text {

void AppendName(std::string& out, std::string_view name);
void AppendQuoted(std::string& out, std::string_view bytes);
void AppendField(std::string& out, std::string_view name, uint64_t v);
void AppendSignedField(std::string& out, std::string_view name, int64_t v);
void AppendDoubleField(std::string& out, std::string_view name, double v);
void AppendBoolField(std::string& out, std::string_view name, bool v);
void AppendStringField(std::string& out, std::string_view name, std::string_view v);
void AppendBytesField(std::string& out, std::string_view name, core::ByteView v);
void AppendBigIntField(std::string& out, std::string_view name, const BigIntField& v);
// name:<body>
void AppendMessageField(std::string& out, std::string_view name, const std::string& body);

}  // namespace zelk::proto::text
