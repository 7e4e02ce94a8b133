/*
 * Reads and writes the record of a started miner. Reading trims the text and picks the form by its
 * first character: "{" means JSON, anything else the bare lines. Both parsers insist on a pid in
 * 1..4294967295 and let the other values be absent or of the wrong kind, so such a record still
 * names its process. Writing produces the JSON form only, with an absent folder as empty text.
 */
#include "clients/desktop/src/process/miner_pid_file.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"
#include "platform/os/atomic_write.h"
#include "platform/os/file.h"

namespace zelk::desktop::process {
namespace {

// A pid record is a few hundred bytes; a larger file is not one.
constexpr size_t kMaxPidFileBytes = 64 * 1024;

// Takes the whole text or nothing: from_chars stops at the first character that is not a digit, so
// "12x" fails the end check, and a number past 64 bits fails by its error code. from_chars accepts
// no "+", so a single one is removed first; "++5" still fails.
std::optional<uint64_t> ParseUnsigned(std::string_view s, bool allow_plus) {
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A member of another kind reads as empty text, just like a missing one, so it does not spoil the
// record.
std::string TextMember(const nlohmann::ordered_json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<MinerPidRecord> ParseJsonRecord(std::string_view text) {
  auto doc = core::ReadJson(text, kMaxPidFileBytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto pid = doc->find("pid");
  // True for signed and unsigned integers but not for floating-point numbers, so a pid written as
  // 12.0 is refused.
  if (pid == doc->end() || !pid->is_number_integer()) return std::nullopt;
  uint64_t value = 0;
  // A signed value is checked before it is converted: -5 leaves `value` at 0 and fails the range
  // check below, where a direct conversion would give a huge number.
  if (pid->is_number_unsigned()) {
    value = pid->get<uint64_t>();
  } else if (const int64_t v = pid->get<int64_t>(); v > 0) {
    value = static_cast<uint64_t>(v);
  }
  if (value == 0 || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  MinerPidRecord r;
  r.pid = static_cast<uint32_t>(value);
  // A start time that is negative, fractional or a text leaves 0, and the record still stands.
  if (auto at = doc->find("startedAt"); at != doc->end() && at->is_number_unsigned()) {
    r.started_at_ms = at->get<uint64_t>();
  }
  r.miner_address = TextMember(*doc, "minerAddress");
  r.addr = TextMember(*doc, "addr");
  r.endpoint = TextMember(*doc, "endpoint");
  // Empty text stays nullopt, so an absent folder, written as "", reads back as absent.
  if (std::string dir = TextMember(*doc, "dataDir"); !dir.empty()) r.data_dir = std::move(dir);
  return r;
}

// "+4242\n1700000000000" gives pid 4242 and start time 1700000000000. Without a line feed the
// whole text is the pid; lines after the second are ignored, and a second line that is not a plain
// number leaves the start time at 0.
std::optional<MinerPidRecord> ParseBareRecord(std::string_view text) {
  const size_t lf = text.find('\n');
  auto pid = ParseUnsigned(core::TrimSpace(text.substr(0, lf)), true);
  if (!pid || *pid == 0 || *pid > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  MinerPidRecord r;
  r.pid = static_cast<uint32_t>(*pid);
  if (lf != std::string_view::npos) {
    std::string_view second = text.substr(lf + 1);
    second = core::TrimSpace(second.substr(0, second.find('\n')));
    if (auto at = ParseUnsigned(second, false)) r.started_at_ms = *at;
  }
  return r;
}

}  // namespace

std::optional<MinerPidRecord> ParseMinerPidRecord(std::string_view text) {
  text = core::TrimSpace(text);
  if (text.starts_with('{')) return ParseJsonRecord(text);
  return ParseBareRecord(text);
}

std::string MinerPidRecordJson(const MinerPidRecord& r) {
  // An object of nlohmann::json keeps its keys sorted by their bytes.
  const nlohmann::json doc = {{"addr", r.addr},         {"dataDir", r.data_dir.value_or("")},
                              {"endpoint", r.endpoint}, {"minerAddress", r.miner_address},
                              {"pid", r.pid},           {"startedAt", r.started_at_ms}};
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8. The default handler
  // would throw, and a folder name on Linux may hold such bytes.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool WriteMinerPidFile(os::FileSystem& fs, const std::string& path, const MinerPidRecord& record) {
  const std::string text = MinerPidRecordJson(record);
  // Never written in place: a torn record would name no process and no data folder, and a later
  // start would then neither adopt the running miner nor reap it.
  return os::WriteFileAtomic(fs, path, core::AsBytes(text), [](std::string_view) {}).has_value();
}

bool WriteMinerPidFile(const std::string& path, const MinerPidRecord& record) {
  return WriteMinerPidFile(os::LocalFileSystem(), path, record);
}

std::optional<MinerPidRecord> ReadMinerPidFile(const std::string& path) {
  auto text = os::ReadFileLimited(path, kMaxPidFileBytes);
  if (!text) return std::nullopt;
  return ParseMinerPidRecord(*text);
}

}  // namespace zelk::desktop::process
