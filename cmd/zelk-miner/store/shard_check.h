// The record beside a stored shard that its bytes passed the integrity check (they match its
// name), so the shard route need not read and hash the whole shard on every request:
//
//   <shard path>.checked := "shard-check 2 " key " " device " " inode " " size " " mtime " "
//                           ctime " " checked " " sample "\n"
//
// key: the lower-case hexadecimal digest the bytes were found to match; device, inode, size:
// the file's; mtime, ctime: its modification and change times in nanoseconds since 1970;
// checked: the Unix time in seconds of the check; sample: the sampled digest of the bytes
// checked (shard_sample.h), 64 lower-case hexadecimal digits. Numbers are unsigned or signed
// decimal. A record of the first form (without a sample) counts as missing.
//
// A record speaks for the file only while its device, inode, size and both times are the ones
// recorded and the file's sample is still the recorded one. Every write to a file through the
// file system, a truncation, a replacement and a change of its times moves its change time to
// the present; but bytes can change without it (a bit flipped on the disk or in memory, a
// write below the file system, a clock set back), and those are caught by the sample when they
// fall into one of its windows, by the next full check otherwise. A record is held for
// kShardRecheckSeconds only: a shard served after that is checked whole again. A failed check
// elsewhere (at proof time) removes the record at once.
//
// A record is written after its check through a temporary file and a rename, without a flush:
// one lost in a crash costs one more check; one that does not parse counts as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/os/file.h"
#include "platform/os/file_system.h"

namespace zelk::miner {

inline constexpr int64_t kShardRecheckSeconds = 3600;

struct ShardCheck {
  std::string key;
  os::FileInfo file;
  int64_t checked_unix = 0;
  std::string sample;  // shard_sample.h
};

// <shard path>.checked.
std::string ShardCheckPath(const std::string& shard_path);

std::string EncodeShardCheck(const ShardCheck& c);
std::optional<ShardCheck> DecodeShardCheck(std::string_view text);

// Whether a record's metadata says that the file as it is now (`file`, its information from the
// open descriptor that will be served) matches `key`, checked at most kShardRecheckSeconds
// before `now_unix`. The sample is the caller's to compare (ShardStore::CheckHolds).
bool ShardCheckHolds(const ShardCheck& c, const os::FileInfo& file, std::string_view key,
                     int64_t now_unix);

// The record of `shard_path`, nullopt when it is missing or does not parse.
std::optional<ShardCheck> ReadShardCheck(const std::string& shard_path);
// Writes the record of `shard_path` (see above).
// Removes the record of `shard_path`; a missing one is no error.
core::Status RemoveShardCheck(os::FileSystem& fs, const std::string& shard_path);
core::Status WriteShardCheck(os::FileSystem& fs, const std::string& shard_path,
                             const ShardCheck& c);

}  // namespace zelk::miner
