// The mining data folder: which one a start uses, who owns it, and the record of its owner.
//
// miner-owner.json in the folder, written by every start, one JSON object without white space:
//   {"claimedAtUnix":<seconds>,"minerAddress":"0x<40 lower-case hex>","version":1}
// Readers use only "minerAddress". A folder that holds shard files
// (shards/<shard>.bin or shards/<intent>/<shard>.bin) belongs to the wallet its record names:
// only that wallet can clean its shards up, so no other wallet may take it over.
#pragma once

#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/os/file_system.h"

namespace zelk::desktop::mining {

// "dataDir" trimmed when it is an absolute path; otherwise <app_dir>/miner/<network_word>.
std::string PickMiningDataDir(const std::optional<std::string>& data_dir, const std::string& app_dir,
                              const std::string& network_word);

struct DataDirInfo {
  std::string dir;
  std::optional<std::string> owner;  // normalised; nullopt without a usable record
  bool has_shards = false;
  bool same_owner = false;  // `owner` is the given (normalised, non-empty) address
  bool blocked = false;     // has_shards && !same_owner
};

// Never fails: unreadable files and folders count as absent.
DataDirInfo ReadDataDirOwner(const std::string& dir, const std::string& miner_address);

// Writes the owner record for `miner_address` (through miner-owner.json.part and a rename),
// creating the folder. Errors: "矿工地址格式不正确，无法记录数据目录归属。",
// "这个挖矿数据目录里还有分片数据，没有记录可归属的矿工，不能直接接管。",
// "create mining data dir: <cause>", "commit owner marker: <cause>" (the record is written
// atomically: a crash leaves the old one or the new one).
// `fs` writes the record (a seam for tests).
[[nodiscard]] core::Status ClaimDataDir(const std::string& dir, const std::string& miner_address,
                                        os::FileSystem& fs = os::LocalFileSystem());

}  // namespace zelk::desktop::mining
