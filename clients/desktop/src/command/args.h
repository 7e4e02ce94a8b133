// Readers of a command's JSON arguments, with the error texts the web interface sees.
//
// A call's arguments are a JSON object keyed by snake_case names. Each reader takes the key
// named `key` of the command `command`; a key that is missing (or arguments that are not an
// object) and a value of the wrong kind are refused with
//   invalid args `<key>` for command `<command>`: <cause>
// where the cause is "command <command> missing required key <key>" or the JSON reader's
// description ("invalid type: <found>, expected <wanted>", "invalid value: ...").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::desktop {

// text: a JSON string.
core::Result<std::string> ArgText(const nlohmann::json& args, std::string_view command,
                                  std::string_view key);
// text or null: a string, or absent when missing or null.
core::Result<std::optional<std::string>> ArgOptionalText(const nlohmann::json& args,
                                                         std::string_view command,
                                                         std::string_view key);
// integer: a non-negative integer that fits in 64 bits, without fraction or exponent.
core::Result<uint64_t> ArgU64(const nlohmann::json& args, std::string_view command,
                              std::string_view key);
// integer or null.
core::Result<std::optional<uint64_t>> ArgOptionalU64(const nlohmann::json& args,
                                                     std::string_view command,
                                                     std::string_view key);
// list of texts: an array of strings.
core::Result<std::vector<std::string>> ArgTextList(const nlohmann::json& args,
                                                   std::string_view command, std::string_view key);
// any JSON: the member unchanged (null included); refused only when the key is missing.
core::Result<nlohmann::json> ArgJson(const nlohmann::json& args, std::string_view command,
                                     std::string_view key);
// The same member without a copy of it (a shard's text): it lives as long as `args`.
core::Result<const nlohmann::json*> ArgJsonIn(const nlohmann::json& args,
                                              std::string_view command, std::string_view key);
// bytes or absent: the raw body a call through the page's body route carries (a JSON text never
// holds one, so through the command channel the key is absent or refused); nullptr when missing
// or null. The bytes live as long as `args`.
core::Result<const std::vector<uint8_t>*> ArgOptionalBytes(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key);
// The mark the page's body route puts on a call whose answer goes back as the bytes themselves
// (a GET of the route), under a key of its own holding bytes, which no JSON text of the channel
// can hold: a command that answers bytes so marked answers them as a JSON binary value, and the
// channel's calls, never marked, get the command's text answer.
void MarkBytesAnswer(nlohmann::json& args);
bool WantsBytesAnswer(const nlohmann::json& args);
// object: a JSON object; refused when missing or of another kind.
core::Result<nlohmann::json> ArgObject(const nlohmann::json& args, std::string_view command,
                                       std::string_view key);

// The argument error of a reader of its own (an argument of a record type):
// "invalid args `<key>` for command `<command>`: <cause>".
core::Error ArgumentError(std::string_view command, std::string_view key, std::string_view cause);

// The JSON reader's name for what a value is, as the causes above print it: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string DescribeJsonValue(const nlohmann::json& value);

}  // namespace zelk::desktop
