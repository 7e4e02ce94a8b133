/*
 * Looks up single arguments in a command's JSON arguments, checks their kind and words the
 * refusals. The readers find the key through Member and return either the value or an error that
 * ends in ArgumentError, with DescribeJsonValue naming the value found; both integer readers share
 * ReadU64. Nothing is kept between calls, but ArgJsonIn and ArgOptionalBytes return pointers into
 * `args`, which must outlive their use.
 */
#include "clients/desktop/src/command/args.h"

#include <cmath>
#include <cstdio>

#include "platform/core/status_macros.h"

namespace zelk::desktop {
namespace {

std::unexpected<core::Error> Refuse(std::string_view command, std::string_view key,
                                    std::string_view cause) {
  return core::Fail(ArgumentError(command, key, cause));
}

std::unexpected<core::Error> Missing(std::string_view command, std::string_view key) {
  std::string cause = "command ";
  cause.append(command).append(" missing required key ").append(key);
  return Refuse(command, key, cause);
}

std::unexpected<core::Error> WrongType(std::string_view command, std::string_view key,
                                       const nlohmann::json& found, std::string_view wanted) {
  return Refuse(command, key,
                "invalid type: " + DescribeJsonValue(found) + ", expected " + std::string(wanted));
}

// The member `key`, or nullptr when the arguments are not an object or lack it.
const nlohmann::json* Member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer leads into `args` itself, so no copy is made and it dangles once that member is
  // removed.
  return it == args.end() ? nullptr : &*it;
}

// Whole values below 1e16 in size are printed with one decimal, so 5 gives "5.0" and 1e15 gives
// "1000000000000000.0" instead of an exponent. Fractions and larger values take the JSON library's
// own form, such as "1.5".
std::string FloatText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }
  nlohmann::json j = v;
  return j.dump();
}

core::Result<uint64_t> ReadU64(const nlohmann::json& v, std::string_view command,
                               std::string_view key) {
  // is_number_integer is true for unsigned values too, so this test has to come first; in the
  // other order every valid number would be refused.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    // A negative number is the right type with a bad value: -1 gives "invalid value: integer `-1`,
    // expected u64", while 5.0 falls through to "invalid type: floating point `5.0`, expected
    // u64".
    return Refuse(command, key, "invalid value: " + DescribeJsonValue(v) + ", expected u64");
  }
  return WrongType(command, key, v, "u64");
}

}  // namespace

core::Error ArgumentError(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return core::Error::New(std::move(text));
}

std::string DescribeJsonValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + FloatText(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      // Binary values end up here, so ArgText given one reports "invalid type: bytes, expected a
      // string".
      return "bytes";
  }
}

core::Result<std::string> ArgText(const nlohmann::json& args, std::string_view command,
                                  std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr) return Missing(command, key);
  if (!v->is_string()) return WrongType(command, key, *v, "a string");
  return v->get<std::string>();
}

core::Result<std::optional<std::string>> ArgOptionalText(const nlohmann::json& args,
                                                         std::string_view command,
                                                         std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  // A missing key and an explicit null both succeed as absent, while an empty string counts as
  // present.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return WrongType(command, key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

core::Result<uint64_t> ArgU64(const nlohmann::json& args, std::string_view command,
                              std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr) return Missing(command, key);
  return ReadU64(*v, command, key);
}

core::Result<std::optional<uint64_t>> ArgOptionalU64(const nlohmann::json& args,
                                                     std::string_view command,
                                                     std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr || v->is_null()) return std::optional<uint64_t>();
  auto n = ReadU64(*v, command, key);
  if (!n) return std::unexpected(n.error());
  return std::optional<uint64_t>(*n);
}

core::Result<std::vector<std::string>> ArgTextList(const nlohmann::json& args,
                                                   std::string_view command, std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr) return Missing(command, key);
  if (!v->is_array()) return WrongType(command, key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One bad item refuses the whole list, and the cause describes the item without its position:
    // ["a", 5] gives "invalid type: integer `5`, expected a string".
    if (!item.is_string()) return WrongType(command, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

core::Result<const nlohmann::json*> ArgJsonIn(const nlohmann::json& args,
                                              std::string_view command, std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr) return Missing(command, key);
  // A JSON null comes back as a pointer to a null value, not as nullptr.
  return v;
}

core::Result<nlohmann::json> ArgJson(const nlohmann::json& args, std::string_view command,
                                     std::string_view key) {
  ASSIGN_OR_RETURN(const nlohmann::json* v, ArgJsonIn(args, command, key));
  return *v;
}

core::Result<const std::vector<uint8_t>*> ArgOptionalBytes(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  // This is a successful result holding nullptr, so a caller must test the pointer as well as the
  // result. An empty body gives a non-null pointer to an empty vector.
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_binary()) return WrongType(command, key, *v, "bytes");
  return &v->get_binary();
}

namespace {
constexpr std::string_view kBytesAnswerKey = "bytes_answer";
}  // namespace

void MarkBytesAnswer(nlohmann::json& args) {
  // The binary kind is the mark, so zero bytes suffice. `args` must be an object or null here:
  // indexing by key makes null an object and throws on other kinds.
  args[std::string(kBytesAnswerKey)] = nlohmann::json::binary({});
}

bool WantsBytesAnswer(const nlohmann::json& args) {
  const nlohmann::json* v = Member(args, kBytesAnswerKey);
  // Checking the kind keeps a plain {"bytes_answer": true} from counting as the mark.
  return v != nullptr && v->is_binary();
}

core::Result<nlohmann::json> ArgObject(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  const nlohmann::json* v = Member(args, key);
  if (v == nullptr) return Missing(command, key);
  if (!v->is_object()) return WrongType(command, key, *v, "a map");
  return *v;
}

}  // namespace zelk::desktop
