// The JSON forms of our generated messages. Callers that build or read Json values include
// <nlohmann/json.hpp>; this header only declares the type.
//
// Writing (ToJson), keys are the schema names in declaration order:
//   kPlain: the plain record form. Zero and empty fields are left out, except big integers
//           (decimal text strings, "0" when absent), non-nullable embedded records and
//           sequences of non-nullable records (null when empty), which are always written.
//           64-bit integers are numbers, enums their numbers, bytes standard base64 text.
//           Non-finite floats and doubles are the strings "NaN", "Infinity", "-Infinity" in
//           both forms.
//   kProto: the protobuf JSON mapping with schema names as keys: zero and empty fields are left
//           out except big integers and non-nullable embedded records; 64-bit integers are
//           strings, enums their names (numbers when unnamed), bytes standard base64 text.
//   kProtoAll: the protobuf JSON mapping with every field written (as for genesis documents):
//           kProto, and zero scalars are written too, empty sequences as [], absent embedded
//           records as null.
// Reading (FromJson) follows the protobuf JSON mapping: keys by schema name or lowerCamel name
// (the lowerCamel one wins when both are given),
// an unknown key is refused with an error naming it, null leaves a field as it is, integers as
// numbers or strings, bytes as standard or URL-safe base64, big integers as strings of integer
// text (the wire rules; beyond 256 bits "integer out of range: <text>"; an empty string fails),
// enums by name or number.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/json_reader.h"
#include "platform/proto/bigint_field.h"

namespace zelk::proto {

using Json = nlohmann::ordered_json;

enum class JsonStyle { kPlain, kProto, kProtoAll };

Json JsonUint64(uint64_t v, JsonStyle style);
Json JsonInt64(int64_t v, JsonStyle style);
Json JsonBytes(core::ByteView v);
Json JsonBigInt(const BigIntField& v);
Json JsonBigInt(const core::BigInt& v);
// A float or double: a JSON number (a float by its shortest decimal text), or "NaN",
// "Infinity", "-Infinity".
Json JsonFloat(float v);
Json JsonDouble(double v);
// An enum value: its name in kProto style when it has one, otherwise its number.
Json JsonEnum(int32_t v, std::string_view name, JsonStyle style);

// Readers of one value. `field` names the field in error texts. A null value leaves `out` as
// it is.
core::Status ReadJsonInt32(const Json& v, std::string_view field, int32_t& out);
core::Status ReadJsonUint32(const Json& v, std::string_view field, uint32_t& out);
core::Status ReadJsonInt64(const Json& v, std::string_view field, int64_t& out);
core::Status ReadJsonUint64(const Json& v, std::string_view field, uint64_t& out);
core::Status ReadJsonBool(const Json& v, std::string_view field, bool& out);
core::Status ReadJsonFloat(const Json& v, std::string_view field, float& out);
core::Status ReadJsonDouble(const Json& v, std::string_view field, double& out);
core::Status ReadJsonString(const Json& v, std::string_view field, std::string& out);
core::Status ReadJsonBytes(const Json& v, std::string_view field, core::Bytes& out);
core::Status ReadJsonBigInt(const Json& v, std::string_view field, BigIntField& out);
core::Status ReadJsonBigInt(const Json& v, std::string_view field, core::BigInt& out);
// An enum by name (one of `e`'s) or by number.
struct EnumTable;
core::Status ReadJsonEnum(const Json& v, std::string_view field, const EnumTable& e,
                          int32_t& out);
// Calls `each` for every element of an array; null is an empty array.
core::Status ReadJsonArray(const Json& v, std::string_view field,
                           const std::function<core::Status(const Json&)>& each);

// "proto: unknown field \"<key>\" in <message>"
core::Error UnknownJsonField(std::string_view message, std::string_view key);
// "proto: <message>: JSON value is not an object"
core::Error JsonNotObject(std::string_view message);

// Reads JSON text from outside (through core::ReadJson, with its nesting and size limits) into
// a message through FromJson. Errors of the text: "proto: " and core::ReadJson's error, whose
// identity is kept.
class Message;
core::Status UnmarshalJson(std::string_view text, Message& m,
                           size_t max_bytes = core::kDefaultMaxJsonBytes);

}  // namespace zelk::proto
