/*
 * Copies the blocks of a legacy directory into the shard store. The directory is listed whole and
 * sorted before the first copy; then each block's name gives the digest, the digest gives the
 * target path, and the bytes are written there. Nothing is recorded about progress: the targets
 * themselves show what is done, so a repeated run skips them and carries on.
 */
#include "cmd/zelk-miner/store/legacy_blocks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cmd/zelk-miner/store/atomic_write.h"
#include "platform/core/status_macros.h"
#include "p2pnet/shard_verify.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

// Far above any shard (uploads stop at 64 MiB); a larger block is skipped as unreadable.
constexpr size_t kMaxBlockBytes = size_t{1} << 30;

}  // namespace

core::Status ImportLegacyBlocks(const http::CancelToken& cancel, ShardStore& store,
                                os::FileSystem& fs, const std::string& dir,
                                const core::LogFn& log) {
  namespace sfs = std::filesystem;
  const std::string blocks = (sfs::path(dir) / "blocks").string();
  std::vector<sfs::directory_entry> entries;
  std::error_code ec;
  // A failed increment also makes the iterator equal to end, so the error is tested after the
  // loop; without that a partial listing would pass for a full one.
  for (sfs::directory_iterator it(blocks, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return core::Fail(os::ErrorCodeError("read " + blocks, ec));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  int copied = 0, skipped = 0;
  for (const sfs::directory_entry& entry : entries) {
    std::error_code type_ec;
    const std::string name = entry.path().filename().string();
    // Entries dropped here do not appear in the skipped count.
    if (entry.is_directory(type_ec) || !name.ends_with(".block")) continue;
    if (auto err = cancel.Err()) return core::Fail(*err);
    // 6 is the length of ".block", which the name is known to end with, so the subtraction cannot
    // wrap.
    auto digest = p2pnet::HashFromCID(std::string_view(name).substr(0, name.size() - 6));
    // A name that gives no digest leaves the target empty and joins the blocks already present in
    // the skip below.
    const std::string target = digest ? store.LegacyShardPath(*digest) : "";
    if (target.empty() || os::StatPath(target).has_value()) {
      ++skipped;
      continue;
    }
    auto bytes = os::ReadFileLimited(entry.path().string(), kMaxBlockBytes);
    if (!bytes) {
      ++skipped;
      continue;
    }
    // A failed write ends the import without the summary line, unlike an unreadable block, which
    // is only counted.
    RETURN_IF_ERROR(WriteFileAtomic(fs, target, core::AsBytes(*bytes), log));
    ++copied;
  }
  log("legacy import: " + std::to_string(copied) + " shards copied, " + std::to_string(skipped) +
      " skipped (dir " + blocks + ")");
  return {};
}

}  // namespace zelk::miner
