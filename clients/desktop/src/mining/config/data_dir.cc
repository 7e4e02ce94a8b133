/*
 * Decides whether a wallet may use a mining data folder, by weighing the shard files found on disk
 * against the owner record. ReadDataDirOwner gathers both and derives `blocked`; ClaimDataDir runs
 * that same check before it writes a new record. Addresses are normalised on both sides before
 * they are compared. Nothing is cached, so each call reads the disk afresh.
 */
#include "clients/desktop/src/mining/config/data_dir.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "clients/desktop/src/mining/config/value_rules.h"
#include "clients/desktop/src/process/data_dir_owner.h"
#include "platform/core/strconv.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop::mining {
namespace fs = std::filesystem;
namespace {

// The extension is compared without regard to ASCII case, so "a.BIN" counts as a shard. An entry
// whose type cannot be read does not.
bool IsShardFile(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec) || ec) return false;
  std::string ext = e.path().extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext == ".bin";
}

// A shard file directly in `folder`, or (when `depth` allows) one level further down.
bool HoldsShards(const fs::path& folder, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_entry& e : it) {
    if (IsShardFile(e)) return true;
    std::error_code ec2;
    // Linked folders are not entered. With depth 1, shards/x/a.bin is found but shards/x/y/a.bin
    // is not.
    if (depth > 0 && !e.is_symlink(ec2) && e.is_directory(ec2) && HoldsShards(e.path(), depth - 1)) {
      return true;
    }
  }
  return false;
}

std::string ErrnoText(const std::error_code& ec) { return ec.message(); }

}  // namespace

// " /data/m " gives "/data/m", while "data/m" or a blank text falls back to the folder under
// `app_dir`.
std::string PickMiningDataDir(const std::optional<std::string>& data_dir, const std::string& app_dir,
                              const std::string& network_word) {
  if (data_dir) {
    const std::string_view t = core::TrimSpace(*data_dir);
    if (!t.empty() && t.starts_with('/')) return std::string(t);
  }
  return (fs::path(app_dir) / "miner" / network_word).string();
}

DataDirInfo ReadDataDirOwner(const std::string& dir, const std::string& miner_address) {
  DataDirInfo info;
  info.dir = dir;
  if (auto raw = process::ReadDataDirOwnerAddress(dir)) {
    std::string owner = NormalizeMinerAddress(*raw);
    if (!owner.empty()) info.owner = std::move(owner);
  }
  info.has_shards = HoldsShards(fs::path(dir) / "shards", 1);
  const std::string wanted = NormalizeMinerAddress(miner_address);
  // A malformed `miner_address` normalises to empty and matches no owner, so it is blocked from
  // any folder with shards.
  info.same_owner = !wanted.empty() && info.owner && *info.owner == wanted;
  info.blocked = info.has_shards && !info.same_owner;
  return info;
}

core::Status ClaimDataDir(const std::string& dir, const std::string& miner_address,
                          os::FileSystem& fs) {
  const std::string address = NormalizeMinerAddress(miner_address);
  if (address.empty()) return core::Fail("矿工地址格式不正确，无法记录数据目录归属。");
  // A folder without shards may be claimed over another wallet's record, and the same owner may
  // claim again, which renews the time.
  if (ReadDataDirOwner(dir, address).blocked) {
    return core::Fail("这个挖矿数据目录里还有分片数据，没有记录可归属的矿工，不能直接接管。");
  }
  std::error_code ec;
  // A folder that already exists is no error here. Before `::`, `fs` still means the namespace,
  // not the parameter of that name.
  fs::create_directories(dir, ec);
  if (ec) return core::Fail("create mining data dir: " + ErrnoText(ec));
  const std::string record = "{\"claimedAtUnix\":" + std::to_string(std::time(nullptr)) +
                             ",\"minerAddress\":\"" + address + "\",\"version\":1}";
  // Flushed before its name is, and the folder after: a crash leaves the old record or the
  // new one, never an empty marker that names no owner.
  if (auto written = os::WriteFileAtomic(fs, (fs::path(dir) / "miner-owner.json").string(),
                                         core::AsBytes(record), [](std::string_view) {});
      !written) {
    return core::Fail("commit owner marker: " + written.error().Text());
  }
  return {};
}

}  // namespace zelk::desktop::mining
