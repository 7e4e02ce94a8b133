// The moderation store's key layout. Text parts are the raw bytes of the text; where a key
// holds two texts one 0x00 byte stands between them; times are signed 64-bit Unix seconds in
// 8 bytes big-endian (8': with the sign bit flipped, so that byte order is time order for
// negative times too). Values are the records' protobuf encoding unless said otherwise.
//
//   0x01 intent_id                      ModerationRecord
//   0x02 intent_id                      BlacklistEntry
//   0x03 report_id                      Report
//   0x04 reporter                       ReportDeposit
//   0x05 payload_expires(8) report_id   empty: the report payload expiry queue
//   0x06 intent_id 0x00 report_id       0x01: reports by intent
//   0x07 reporter 0x00 report_id        0x01: reports by reporter
//   0x08 status 0x00 report_id          0x01: reports by status
//   0x09 status 0x00 intent_id          0x01: records by status
//   0x0a expires(8) intent_id           0x01: active freezes by their end
//   0x0b created(8') intent_id          0x01: records by creation time
//   0x0c status 0x00 created(8') intent_id     0x01: records by status and creation time
//   0x0d created(8') report_id          0x01: reports by creation time
//   0x0e status 0x00 created(8') report_id     0x01: reports by status and creation time
//   0x0f intent_id 0x00 created(8') report_id  0x01: reports by intent and creation time
//   0x13 reporter 0x00 created(8') report_id   0x01: reports by reporter and creation time
//   0x14 reporter 0x00 created(8') report_id   0x01: pending reports by reporter
//   0x15 intent_id 0x00 created(8') report_id  0x01: pending reports by intent
//   0x10                                Params
//   0x11                                8 bytes big-endian: report ids issued so far
//   0x12                                0x01: the indexes are built
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/bytes.h"

namespace zelk::ostrel {

inline constexpr uint8_t kRecordPrefix = 0x01;
inline constexpr uint8_t kBlacklistPrefix = 0x02;
inline constexpr uint8_t kReportPrefix = 0x03;
inline constexpr uint8_t kDepositPrefix = 0x04;
inline constexpr uint8_t kPayloadQueuePrefix = 0x05;
inline constexpr uint8_t kReportsByIntentPrefix = 0x06;
inline constexpr uint8_t kReportsByReporterPrefix = 0x07;
inline constexpr uint8_t kReportsByStatusPrefix = 0x08;
inline constexpr uint8_t kRecordsByStatusPrefix = 0x09;
inline constexpr uint8_t kFreezeQueuePrefix = 0x0a;
inline constexpr uint8_t kRecordsByTimePrefix = 0x0b;
inline constexpr uint8_t kRecordsByStatusTimePrefix = 0x0c;
inline constexpr uint8_t kReportsByTimePrefix = 0x0d;
inline constexpr uint8_t kReportsByStatusTimePrefix = 0x0e;
inline constexpr uint8_t kReportsByIntentTimePrefix = 0x0f;
inline constexpr uint8_t kReportsByReporterTimePrefix = 0x13;
inline constexpr uint8_t kPendingByReporterPrefix = 0x14;
inline constexpr uint8_t kPendingByIntentPrefix = 0x15;
inline constexpr uint8_t kParamsKey = 0x10;
inline constexpr uint8_t kReportSequenceKey = 0x11;
inline constexpr uint8_t kIndexesReadyKey = 0x12;

// prefix, text
core::Bytes TextKey(uint8_t prefix, std::string_view text);
// prefix, first, 0x00, second; with an empty `second`, the walk prefix of `first`'s entries.
core::Bytes PairKey(uint8_t prefix, std::string_view first, std::string_view second);
// prefix, t (8 bytes big-endian), text
core::Bytes TimeKey(uint8_t prefix, int64_t t, std::string_view text);
// prefix, t (8 bytes big-endian, sign bit flipped), text; and the same after `first` and 0x00.
// A walk of PairKey(prefix, first, "") or SingleKey(prefix) backwards gives the newest first.
core::Bytes OrderedTimeKey(uint8_t prefix, int64_t t, std::string_view text);
core::Bytes PairTimeKey(uint8_t prefix, std::string_view first, int64_t t, std::string_view text);
// The one-byte key of a singleton.
core::Bytes SingleKey(uint8_t key);

// The time and text of a TimeKey, or nothing when the key holds fewer than 8 bytes after
// its prefix.
struct TimeKeyParts {
  int64_t time;
  std::string_view text;
};
std::optional<TimeKeyParts> SplitTimeKey(core::ByteView key);

// The key's bytes after its first `n` bytes, as text.
std::string_view KeyTail(core::ByteView key, size_t n);

}  // namespace zelk::ostrel
