/*
 * Reads single members out of JSON objects whose content can't be relied on, turning wrong types
 * and ranges into empty results. The keyed readers find their member through Member and leave the
 * number rules to U64FromValue, which the lenient readers also use for anything but text. List
 * readers skip a bad element and go on with the next, so one wrong entry doesn't cost the rest.
 */
#include "clients/desktop/src/downloads/records/json_readers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/names.h"
#include "platform/core/json_reader.h"

namespace zelk::desktop::downloads {
namespace {

// The pointer leads into `object`, so it holds only while that object lives and isn't changed.
const nlohmann::ordered_json* Member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<uint64_t> U64FromValue(const nlohmann::ordered_json& value) {
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and one
  // above INT64_MAX would then be read as negative and refused.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The range is tested before the cast below, since converting NaN or an out-of-range double to
    // an integer is undefined. 3.0 gives 3, while 3.5 fails the floor test.
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(kMaxSafeInteger)) return std::nullopt;
    if (std::floor(d) != d) return std::nullopt;
    return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<uint64_t> U64FromJson(const nlohmann::ordered_json& object, std::string_view key) {
  const auto* m = Member(object, key);
  if (m == nullptr) return std::nullopt;
  return U64FromValue(*m);
}

std::optional<uint64_t> U64FromValueLenient(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return U64FromValue(value);
  // Without the trim, blanks would fail the digit test: " +42 " gives 42, but "4 2" gives nothing.
  return ParseDecimalU64(TrimBlanks(value.get_ref<const std::string&>()));
}

std::optional<uint64_t> U64FromJsonLenient(const nlohmann::ordered_json& object,
                                           std::string_view key) {
  const auto* m = Member(object, key);
  if (m == nullptr) return std::nullopt;
  return U64FromValueLenient(*m);
}

std::set<uint64_t> CompletedIndicesFromJson(const nlohmann::ordered_json& object, uint64_t bound) {
  std::set<uint64_t> out;
  const auto* m = Member(object, "completed");
  if (m == nullptr || !m->is_array()) return out;
  for (const auto& e : *m) {
    auto v = U64FromValue(e);
    // With a bound of 4, [0, 2, 2, 4, -1] gives {0, 2}; a bound of 0 keeps nothing.
    if (v && *v < bound) out.insert(*v);
  }
  return out;
}

std::optional<int64_t> StartedAtFromJson(const nlohmann::ordered_json& object) {
  const auto* m = Member(object, "startedAt");
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    const uint64_t v = m->get<uint64_t>();
    // A larger value would turn negative in the cast to int64_t.
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

std::vector<std::string> SourcesFromJson(const nlohmann::ordered_json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    if (s != "gateway" && s != "retrieval") continue;
    // The linear search keeps the order of first appearance, which a std::set would lose.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

std::vector<std::string> StringListFromJson(const nlohmann::ordered_json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    if (!e.is_string()) continue;
    auto endpoint = NormalizeGatewayUrl(e.get_ref<const std::string&>());
    if (!endpoint) continue;
    // Duplicates are found after normalising, so two URLs that differ just in their path become
    // one entry.
    if (std::find(out.begin(), out.end(), *endpoint) == out.end()) out.push_back(*endpoint);
  }
  return out;
}

const nlohmann::ordered_json& MemberOrNull(const nlohmann::ordered_json& object,
                                           std::string_view key) {
  // Static, so that the returned reference outlives the call. When the member exists, the
  // reference leads into `object` instead, which must therefore outlive its use.
  static const nlohmann::ordered_json kNull;
  const auto* m = Member(object, key);
  return m == nullptr ? kNull : *m;
}

std::optional<uint64_t> ParseDecimalU64(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it happens. With `out` at 1844674407370955161, a digit 5 passes
    // and gives UINT64_MAX, while a digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

bool VisibleHeaderText(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

nlohmann::ordered_json OrderedJson(const nlohmann::json& value) {
  // The written text is always a well-formed document of the value's size.
  return core::ReadJson(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        std::numeric_limits<size_t>::max())
      .value_or(nlohmann::ordered_json());
}

// Follows the wall clock, so a later call can return a smaller value after the clock is set back;
// differences may be zero or negative.
int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TextMember(const nlohmann::ordered_json& object, std::string_view key) {
  const auto* m = Member(object, key);
  if (m == nullptr || !m->is_string()) return "";
  return m->get<std::string>();
}

}  // namespace zelk::desktop::downloads
