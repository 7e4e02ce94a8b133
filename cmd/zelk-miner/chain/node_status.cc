/*
 * Takes the HTTP status and body of a node's status answer and gives back one text from it, either
 * as it stands or as Unix seconds. Both readers check the HTTP status before they touch the body,
 * then reach the text through one shared helper. That helper returns an empty text for a missing
 * level, so each reader judges emptiness itself.
 */
#include "cmd/zelk-miner/chain/node_status.h"

#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "platform/core/go_fields.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

// Read as the node's own clients decode it, with their short field errors.
constexpr core::GoFieldsOptions kStatusFields{.errors = core::FieldErrors::kFieldKind};

// The text at result.<object>.<key>; "" where the answer holds none of the three.
core::Result<std::string> StatusText(std::string_view body, const char* object, const char* key) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(body, kMaxNodeStatusBytes));
  if (doc.is_null()) return std::string();
  if (!doc.is_object()) return core::Fail("json: answer is not an object");
  ASSIGN_OR_RETURN(const Json* result,
                   core::GoFields(doc, "", kStatusFields).Object("result", "object"));
  if (result == nullptr) return std::string();
  ASSIGN_OR_RETURN(const Json* inner,
                   core::GoFields(*result, "", kStatusFields).Object(object, "object"));
  if (inner == nullptr) return std::string();
  std::string text;
  RETURN_IF_ERROR(core::GoFields(*inner, "", kStatusFields).Text(key, text));
  return text;
}

// Reads exactly n decimal digits starting at the given position. On failure out may be unset or
// hold part of the number, so callers must not use it then.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted first: -1 falls in era -1, not
  // 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388
  // + 135080 - 719468 gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> ParseRfc3339Seconds(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test must come before the direct indexing. Twenty characters is the least possible:
  // nineteen for date and time, one for "Z".
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
      !Digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point needs at least one digit behind it.
    if (at == from) return std::nullopt;
  }
  int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!Digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !Digits(s, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Local time runs ahead of UTC for "+", so the offset is subtracted at the end: 12:00:00+02:00
    // becomes 10:00:00 UTC.
    offset = (s[at] == '+' ? 1 : -1) * (int64_t{oh} * 3600 + int64_t{om} * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone, not even a blank.
  if (at != s.size()) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
         second - offset;
}

core::Result<int64_t> ReadNodeStatusBlockTime(int http_status, std::string_view body) {
  if (http_status != 200) {
    return ChainQueryFail(ChainQueryReason::kNodeStatusHttp, {std::to_string(http_status)});
  }
  auto text = StatusText(body, "sync_info", "latest_block_time");
  if (!text) return core::Fail(core::Error::Wrap("decode node status", text.error()));
  const auto seconds = ParseRfc3339Seconds(*text);
  // An absent time arrives as an empty text, fails to parse and ends here as well.
  if (!seconds) return core::Fail("node status carries no block time " + core::Quote(*text));
  return *seconds;
}

core::Result<std::string> ReadNodeStatusNetwork(int http_status, std::string_view body) {
  if (http_status != 200) {
    return ChainQueryFail(ChainQueryReason::kNodeStatusHttp, {std::to_string(http_status)});
  }
  auto network = StatusText(body, "node_info", "network");
  if (!network) return core::Fail(core::Error::Wrap("decode node status", network.error()));
  if (network->empty()) return ChainQueryFail(ChainQueryReason::kNoNetworkId);
  return std::move(*network);
}

}  // namespace zelk::miner
