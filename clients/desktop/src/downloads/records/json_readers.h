// Readers of the members of a stored or requested JSON object (a session file, a shard
// manifest, a command's options). They never fail: a missing or malformed member gives nothing
// or an empty list, and the caller decides.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::desktop::downloads {

// The largest whole number a double holds exactly: 2^53 - 1.
inline constexpr uint64_t kMaxSafeInteger = 9'007'199'254'740'991ULL;

// Strict: a JSON integer of 0 or more as it is; a number with a zero fraction part from 0 to
// 2^53 - 1; anything else (negative, fraction, text, missing member) gives nothing.
std::optional<uint64_t> U64FromValue(const nlohmann::ordered_json& value);
std::optional<uint64_t> U64FromJson(const nlohmann::ordered_json& object, std::string_view key);
// Lenient: a text trimmed of white space, decimal digits with an optional leading "+" (nothing
// on any other character or a 64-bit overflow); every other value as the strict reader.
std::optional<uint64_t> U64FromValueLenient(const nlohmann::ordered_json& value);
std::optional<uint64_t> U64FromJsonLenient(const nlohmann::ordered_json& object,
                                           std::string_view key);
// The member "completed": each element read strictly and kept when below `bound`; a set.
std::set<uint64_t> CompletedIndicesFromJson(const nlohmann::ordered_json& object, uint64_t bound);
// "startedAt" when it is a JSON integer (negative allowed).
std::optional<int64_t> StartedAtFromJson(const nlohmann::ordered_json& object);
// Of an array, the texts "gateway" and "retrieval", each once, in their order.
std::vector<std::string> SourcesFromJson(const nlohmann::ordered_json& value);
// Of an array, each text normalised to its endpoint (NormalizeGatewayUrl), each once, in order.
std::vector<std::string> StringListFromJson(const nlohmann::ordered_json& value);
// The member, or null when it is missing or the value is not an object.
const nlohmann::ordered_json& MemberOrNull(const nlohmann::ordered_json& object, std::string_view key);
// Decimal digits with an optional leading "+", without blanks; nothing on another character or
// a 64-bit overflow.
std::optional<uint64_t> ParseDecimalU64(std::string_view text);
// True when every byte is visible ASCII (0x20 to 0x7E) or a tab: a header value taken as text.
bool VisibleHeaderText(std::string_view text);
// `value` as an ordered object (the page's arguments arrive with their members sorted); texts
// that are not UTF-8 are written with U+FFFD rather than failing.
nlohmann::ordered_json OrderedJson(const nlohmann::json& value);
// Milliseconds since 1970 on the system clock.
int64_t NowUnixMs();
// The member as text, or empty when it is missing or not a text.
std::string TextMember(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace zelk::desktop::downloads
