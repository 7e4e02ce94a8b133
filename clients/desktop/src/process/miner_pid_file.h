// miner.pid in the client's data folder: the record of the miner the client last started.
// Two forms are read:
//   json := "{" ... "}"   members: "pid" (integer 1..2^32-1), "startedAt" (milliseconds since
//                         the Unix epoch), "minerAddress", "addr", "endpoint" (texts),
//                         "dataDir" (a non-empty text); members of other kinds count as absent
//   bare := pid [LF startedAt] ...   decimal, one optional leading "+" on the pid
// surrounded by white space, which is dropped. The client writes the JSON form, compact, keys in
// byte order: {"addr":..,"dataDir":..,"endpoint":..,"minerAddress":..,"pid":..,"startedAt":..}. The file is written by whoever starts the miner;
// it is outside input here: nothing in it is trusted beyond naming a pid to look at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/file_system.h"

namespace zelk::desktop::process {

struct MinerPidRecord {
  uint32_t pid = 0;  // never 0 in a record read
  uint64_t started_at_ms = 0;
  std::string miner_address;
  std::string addr;
  std::string endpoint;
  std::optional<std::string> data_dir;
};

// The record in `text`, or nullopt for malformed JSON, a missing, zero or out-of-range pid.
std::optional<MinerPidRecord> ParseMinerPidRecord(std::string_view text);

// The record in the file at `path`, or nullopt when it cannot be read or holds none.
std::optional<MinerPidRecord> ReadMinerPidFile(const std::string& path);

// The JSON text of `record` (its dataDir written as "" when absent).
std::string MinerPidRecordJson(const MinerPidRecord& record);

// Writes MinerPidRecordJson to `path` atomically (os::WriteFileAtomic), replacing what was
// there: after a crash at any point the file holds the old record or the new one, whole.
// False when it cannot. `fs` is a seam for tests.
bool WriteMinerPidFile(os::FileSystem& fs, const std::string& path, const MinerPidRecord& record);
bool WriteMinerPidFile(const std::string& path, const MinerPidRecord& record);

}  // namespace zelk::desktop::process
