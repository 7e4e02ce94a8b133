/*
 * Turns a miner's two answers, a JSON status and a metrics text, into records of optional fields.
 * Both readers are lenient about single entries and strict about the whole: a value of the wrong
 * type or an unreadable sample is passed over, but a body that yields no usable value is refused.
 * The status goes through Member and the typed helpers after it; each metrics line is cut by
 * NextSpace, then read by ReadCount and, for uploads, ResultLabel.
 */
#include "clients/desktop/src/network/miner_answers.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/desktop/src/network/error_class.h"
#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::network {
namespace {

using Json = nlohmann::ordered_json;

// The pointer leads into `object` and is valid only as long as that is. Null stands for an absent
// key, which the typed helpers below accept.
const Json* Member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> TextOf(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> BoolOf(const Json* v) {
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<uint64_t> CountOf(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // The unsigned form is tried first because counts above 2^63-1 do not fit the signed one; the
  // signed form is taken only when it is not negative.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0)
    return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    core::Rune r = core::DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

// The position of the first Unicode white-space character at or after `from`, and its length.
std::pair<size_t, size_t> NextSpace(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size();) {
    core::Rune r = core::DecodeRune(s, i);
    std::string_view one = s.substr(i, r.size);
    // A single character that trims to nothing is white space, so both agree on what a space is.
    if (core::TrimSpace(one).empty()) return {i, r.size};
    i += r.size;
  }
  return {std::string_view::npos, 0};
}

// Plain digits are summed as integers to stay exact: a double has 53 bits of precision and would
// turn 9007199254740993 into 9007199254740992. Other spellings, such as "1e3" for 1000, take the
// float path.
std::optional<uint64_t> ReadCount(std::string_view token) {
  std::string_view digits = token;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  // 2^64-1 has twenty digits, and twenty digits cannot overflow the 128-bit sum. A larger value
  // falls through to the float path, where 18446744073709551616 saturates and twenty nines are
  // refused.
  if (!digits.empty() && digits.size() <= 20 &&
      digits.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned __int128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v <= UINT64_MAX) return static_cast<uint64_t>(v);
  }
  // A float form: finite, not negative, whole, at most 2^64 (saturated to 2^64-1). Read
  // without the process's locale, which the toolkit may have set.
  std::string_view f = token.starts_with("+") ? token.substr(1) : token;
  double d = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), d);
  // The parse must use up the whole token, so "12abc" is refused.
  if (f.empty() || ec != std::errc() || end != f.data() + f.size()) return std::nullopt;
  if (!std::isfinite(d) || d < 0 || std::trunc(d) != d || d > 18446744073709551616.0) {
    return std::nullopt;
  }
  // This literal rounds to 2^64 as a double, so the test catches exactly 2^64, whose cast to
  // uint64_t would be undefined. The next double below, 2^64-2048, is cast as usual.
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

// The value of the first label whose key is exactly "result", trimmed and unquoted.
std::optional<std::string_view> ResultLabel(std::string_view labels) {
  while (true) {
    // Without a comma, substr(0, npos) takes all that is left, so the last label is still examined
    // before the loop ends.
    size_t comma = labels.find(',');
    std::string_view part = labels.substr(0, comma);
    if (size_t eq = part.find('='); eq != std::string_view::npos) {
      if (core::TrimSpace(part.substr(0, eq)) == "result") {
        std::string_view value = core::TrimSpace(part.substr(eq + 1));
        while (value.starts_with("\"")) value.remove_prefix(1);
        while (value.ends_with("\"")) value.remove_suffix(1);
        return value;
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    labels.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<MinerNodeStatus, std::string_view> ReadMinerStatus(std::string_view body) {
  auto doc = core::ReadJson(body, body.size());
  if (!doc || !doc->is_object()) return std::unexpected(kParse);
  MinerNodeStatus s;
  s.reachability = TextOf(Member(*doc, "reachability"));
  s.serving = BoolOf(Member(*doc, "serving"));
  s.peer_id = TextOf(Member(*doc, "peer_id"));
  if (const Json* addrs = Member(*doc, "peer_addrs"); addrs != nullptr && addrs->is_array()) {
    for (const Json& a : *addrs) {
      if (a.is_string()) s.peer_addrs.push_back(a.get<std::string>());
    }
  }
  s.disk_free_bytes = CountOf(Member(*doc, "disk_free_bytes"));
  s.disk_reserve_bytes = CountOf(Member(*doc, "disk_reserve_bytes"));
  s.disk_low = BoolOf(Member(*doc, "disk_low"));
  s.last_relay_ok_unix = CountOf(Member(*doc, "last_relay_ok_unix"));
  // This tests presence, not value: "serving": false or a count of 0 is enough to make the status
  // usable.
  const bool any = s.reachability || s.serving || s.peer_id || !s.peer_addrs.empty() ||
                   s.disk_free_bytes || s.disk_reserve_bytes || s.disk_low || s.last_relay_ok_unix;
  if (!any) return std::unexpected(kUnsupported);
  return s;
}

std::optional<MinerMetrics> ReadMinerMetrics(std::string_view text) {
  if (!ValidUtf8(text)) return std::nullopt;
  MinerMetrics m;
  bool any = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // After the last line `start` goes past the size, which ends the loop, whether or not the text
    // closes with a newline.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.ends_with("\r")) line.remove_suffix(1);
    line = core::TrimSpace(line);
    if (line.empty() || line.starts_with("#")) continue;
    auto [space, space_len] = NextSpace(line, 0);
    if (space == std::string_view::npos) continue;
    std::string_view name = line.substr(0, space);
    std::string_view rest = core::TrimSpace(line.substr(space + space_len));
    if (rest.empty()) continue;
    // The value ends at the next white space, so "7 1700000000" gives 7 and drops the timestamp.
    // With no further space value_end is npos and all of `rest` is the value.
    auto [value_end, unused] = NextSpace(rest, 0);
    std::optional<uint64_t> value = ReadCount(rest.substr(0, value_end));
    if (!value) continue;
    std::string_view base = name;
    std::optional<std::string_view> labels;
    if (size_t brace = name.find('{'); brace != std::string_view::npos) {
      base = name.substr(0, brace);
      std::string_view l = name.substr(brace + 1);
      if (l.ends_with("}")) l.remove_suffix(1);
      labels = l;
    }
    auto is = [base](std::string_view suffix) {
      return base == std::string("zelk_miner_") + std::string(suffix) ||
             base == std::string("ostrel_miner_") + std::string(suffix);
    };
    // Values are assigned, not summed: when several lines set the same counter, the last one
    // stays.
    if (is("proof_failures_total")) {
      m.proof_failures = value;
      any = true;
    } else if (is("shards_served_total")) {
      m.shards_served = value;
      any = true;
    } else if (is("uploads_total") && labels) {
      auto result = ResultLabel(*labels);
      if (result == "ok") {
        m.uploads_ok = value;
        any = true;
      } else if (result == "error") {
        m.uploads_error = value;
        any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  return m;
}

}  // namespace zelk::desktop::network
