/*
 * Keeps shards as files in one directory per intent, and still serves those of the older flat
 * layout. Paths are built from checked keys, and an empty path carries a refusal from the key
 * functions up to the caller. A store is one atomic write whose outcome goes to the health, while
 * a lookup tries each spelling of the intent before the flat file. Check records lie beside the
 * shards and only spare a reader the full check, so losing one costs time and no data.
 */
#include "cmd/zelk-miner/store/shard_store.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cmd/zelk-miner/store/atomic_write.h"
#include "cmd/zelk-miner/store/private_dir.h"
#include "cmd/zelk-miner/store/shard_check.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/store/shard_sample.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/os/errno_error.h"

namespace zelk::miner {
namespace {

constexpr size_t kMaxMetaBytes = 64 << 10;

std::string Join(const std::string& a, std::string_view b) {
  return (std::filesystem::path(a) / b).string();
}

core::Error NoSuchShard(std::string_view shard, std::string_view intent) {
  return core::Error::OfKind(kNoSuchShard, "no such shard " + core::Quote(shard) +
                                               " for intent " + core::Quote(intent));
}

core::Result<OpenShard> OpenAt(const std::string& path, bool legacy) {
  ASSIGN_OR_RETURN(os::File f, os::File::Open(path, os::File::Mode::kRead));
  // Asked of the open file and not of the path, so size and metadata describe the very file that
  // will be read, even if another is renamed over the path.
  ASSIGN_OR_RETURN(os::FileInfo info, f.Stat());
  // On POSIX a directory can be opened for reading, so it has to be refused here.
  if (info.is_directory) return core::Fail("read " + path + ": is a directory");
  const uint64_t size = info.size;
  return OpenShard{std::move(f), size, ShardLocation{path, legacy}, std::move(info)};
}

}  // namespace

// Members are initialised in the order the class declares them: dir_ before health_, which is
// built from it, and log_ copied before `log` is moved away. Reordering the fields would break
// this.
ShardStore::ShardStore(std::string shard_dir, os::FileSystem& fs, core::LogFn log,
                       StoreHealth::SteadyClock now)
    : dir_(std::move(shard_dir)), fs_(&fs), log_(log), health_(dir_, std::move(log), std::move(now)) {}

core::Status ShardStore::Probe() {
  // The lambda gathers the early returns of the macros into one status, so that a failure at
  // either step reaches the health below.
  auto st = [&]() -> core::Status {
    ASSIGN_OR_RETURN(os::AtomicFile probe, os::AtomicFile::Create(*fs_, Join(dir_, "probe")));
    const uint8_t byte = 0;
    RETURN_IF_ERROR(probe.Append(core::ByteView(&byte, 1)));
    return {};  // the file goes with `probe`
  }();
  if (st) {
    health_.WriteSucceeded();
  } else {
    health_.WriteFailed(st.error());
  }
  return st;
}

std::string ShardStore::PeerText(const core::Error& e) const {
  std::string text = e.Text();
  // An error may carry the path as configured, made absolute, or with its links resolved. A form
  // that cannot be worked out is left out, and the others are still replaced.
  std::vector<std::string> forms{dir_};
  std::error_code ec;
  if (auto abs = std::filesystem::absolute(dir_, ec); !ec) forms.push_back(abs.string());
  if (auto canon = std::filesystem::weakly_canonical(dir_, ec); !ec) {
    forms.push_back(canon.string());
  }
  // Longest first, so that a form that holds another is replaced whole.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& form : forms) {
    // An empty form would match at every position, and "shards" is already what the reply should
    // say.
    if (form.empty() || form == "shards") continue;
    // The search goes on 6 characters further, past the "shards" just written, so the replacement
    // is not itself searched. With the directory /data/shards, "open /data/shards/ab" is matched
    // at 5, becomes "open shards/ab", and the search resumes at 11.
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 6)) {
      text.replace(at, form.size(), "shards");
    }
  }
  return text;
}

std::string ShardStore::ShardDirFor(std::string_view intent) const {
  const std::string key = CanonicalIntentKey(intent);
  // Joining an empty key would name the store's own directory, so the refusal is passed on as "".
  return key.empty() ? "" : Join(dir_, key);
}

std::vector<std::string> ShardStore::ShardDirsFor(std::string_view intent) const {
  std::vector<std::string> dirs;
  for (const std::string& key : IntentKeySpellings(intent)) dirs.push_back(Join(dir_, key));
  return dirs;
}

std::string ShardStore::ShardPath(std::string_view intent, std::string_view shard) const {
  const std::string dir = ShardDirFor(intent);
  const std::string key = ShardKey(shard);
  return dir.empty() || key.empty() ? "" : Join(dir, key + ".bin");
}

std::vector<std::string> ShardStore::ShardPaths(std::string_view intent,
                                                std::string_view shard) const {
  const std::string key = ShardKey(shard);
  std::vector<std::string> paths;
  if (key.empty()) return paths;
  for (const std::string& dir : ShardDirsFor(intent)) paths.push_back(Join(dir, key + ".bin"));
  return paths;
}

std::string ShardStore::StoredShardPath(std::string_view intent, std::string_view shard) const {
  const std::vector<std::string> paths = ShardPaths(intent, shard);
  for (const std::string& path : paths) {
    auto info = os::StatPath(path);
    // A file that is there but cannot be looked at counts as found; the caller then meets the real
    // error at that path instead of taking the shard for missing.
    if (info || !os::IsNotExist(info.error())) return path;
  }
  return paths.empty() ? "" : paths.front();
}

std::string ShardStore::PartialPath(std::string_view intent, std::string_view shard) const {
  const std::string p = ShardPath(intent, shard);
  return p.empty() ? "" : p + ".part";
}

std::string ShardStore::PartialOwnerPath(std::string_view intent, std::string_view shard) const {
  const std::string p = PartialPath(intent, shard);
  // PartialPath already ends in ".part", so the name ends in ".part.part.owner". Owner files on
  // disk carry that name, and a tidier suffix would no longer find them.
  return p.empty() ? "" : p + ".part.owner";
}

std::string ShardStore::LegacyShardPath(std::string_view shard) const {
  const std::string key = ShardKey(shard);
  return key.empty() ? "" : Join(dir_, key + ".bin");
}

std::string ShardStore::LegacyShardIntent(std::string_view shard) const {
  const std::string key = ShardKey(shard);
  if (key.empty()) return "";
  auto text = os::ReadFileLimited(Join(dir_, key + ".meta"), kMaxMetaBytes);
  if (!text) return "";
  auto doc = core::ReadJson(*text, kMaxMetaBytes);
  if (!doc || !doc->is_object()) return "";
  auto it = doc->find("intent_id");
  if (it == doc->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool ShardStore::LegacyShardBelongsTo(std::string_view shard, std::string_view intent) const {
  const std::string key = ShardKey(shard);
  if (key.empty() || core::TrimSpace(intent).empty()) return false;
  auto meta = os::StatPath(Join(dir_, key + ".meta"));
  // LegacyShardIntent answers "" both for a missing .meta file and for a broken one, so absence is
  // settled here first. A missing file opens the shard to any intent that is not blank; a broken
  // one names no intent, and SameIntentId refuses a blank text.
  if (!meta) return os::IsNotExist(meta.error());
  return SameIntentId(LegacyShardIntent(shard), intent);
}

void ShardStore::RecordCheck(const std::string& path, std::string_view key,
                             core::ByteView bytes, int64_t now_unix) {
  if (auto info = os::StatPath(path)) RecordCheck(path, *info, key, bytes, now_unix);
}

// The sample comes from the verified bytes in memory and not from the file, so CheckHolds later
// compares what the disk returns with what was checked.
void ShardStore::RecordCheck(const std::string& path, const os::FileInfo& info,
                             std::string_view key, core::ByteView bytes, int64_t now_unix) {
  if (info.size != bytes.size()) return;  // not the file's bytes: nothing to speak for
  (void)WriteShardCheck(*fs_, path,
                        ShardCheck{std::string(key), info, now_unix, ShardSampleOf(bytes)});
}

bool ShardStore::CheckHolds(const OpenShard& shard, std::string_view key,
                            int64_t now_unix) const {
  const auto check = ReadShardCheck(shard.location.path);
  // The metadata is compared first because it costs no read of the shard; the sample after it
  // reads at most 64 * 4096 bytes. A sample that cannot be read counts as a record that does not
  // hold.
  if (!check || !ShardCheckHolds(*check, shard.info, key, now_unix)) return false;
  auto sample = ShardSampleOfFile(shard.file, shard.info.size);
  return sample && *sample == check->sample;
}

void ShardStore::DropCheck(std::string_view intent, std::string_view shard) {
  // Open may serve the shard from any spelling's directory or from the flat layout, so the records
  // of all of them go.
  for (const std::string& path : ShardPaths(intent, shard)) (void)RemoveShardCheck(*fs_, path);
  if (const std::string legacy = LegacyShardPath(shard); !legacy.empty()) {
    (void)RemoveShardCheck(*fs_, legacy);
  }
}

core::Status ShardStore::WriteStaged(const std::string& path, core::ByteView chunk,
                                     uint64_t offset) {
  return fs_->WriteAt(path, 0600, chunk, offset);
}

core::Result<bool> ShardStore::RemoveFile(const std::string& path) {
  // The record goes before the shard: if removing the shard then fails, the next reader merely
  // checks it in full, and no record outlives its file. Staging files end in ".part" and skip
  // this.
  if (path.ends_with(".bin")) (void)fs_->Remove(ShardCheckPath(path));
  if (auto st = fs_->Remove(path); !st) {
    if (os::IsNotExist(st.error())) return false;
    return core::Fail(st.error());
  }
  if (path.ends_with(".bin")) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Cuts the 4 characters of ".bin", so "ab12.bin" reports "ab12", the same form of key that
    // PutShard reports.
    health_.ShardReplaced(name.substr(0, name.size() - 4));
  }
  return true;
}

void ShardStore::RemoveDirIfEmpty(const std::string& dir) {
  std::error_code ec;
  // The remove call takes an empty directory but also a plain file, hence the test before it; a
  // directory with entries stays and the error is dropped.
  if (std::filesystem::is_directory(dir, ec)) std::filesystem::remove(dir, ec);
}

core::Status ShardStore::PutShard(std::string_view intent, std::string_view shard,
                                  core::ByteView data, os::AtomicFile* begun) {
  // Taken on every way out: a file not committed below is removed now.
  std::optional<os::AtomicFile> taken;
  if (begun != nullptr) taken.emplace(std::move(*begun));
  const std::string path = ShardPath(intent, shard);
  // A refused name is not told to the health, as it says nothing about whether the directory takes
  // writes.
  if (path.empty()) {
    return core::Fail(core::Error::OfKind(kShardRefused, "refusing to store shard " +
                                                             core::Quote(shard) +
                                                             " for intent " + core::Quote(intent)));
  }
  auto written = [&]() -> core::Status {
    // Has to come before the commit, which renames the file into this directory.
    RETURN_IF_ERROR(MakePrivateDir(ShardDirFor(intent)));
    // The steps run from left to right and stop at the first that fails. With 8192 bytes begun of
    // a 10000-byte shard, the last 1808 are appended. The size test must precede the subspan,
    // which has no valid start beyond the end of `data`.
    if (taken && taken->Open() && taken->Size() <= data.size() &&
        taken->Append(data.subspan(static_cast<size_t>(taken->Size()))) &&
        taken->Commit(path, log_)) {
      return {};
    }
    // Removes the begun file before the new write, so the two do not take up disk space together.
    taken.reset();
    return WriteFileAtomic(*fs_, path, data, log_);
  }();
  if (!written) {
    health_.WriteFailed(written.error());
    return written;
  }
  health_.WriteSucceeded();
  health_.ShardReplaced(ShardKey(shard));
  return {};
}

core::Result<os::AtomicFile> ShardStore::BeginShardFile() {
  auto file = os::AtomicFile::Create(*fs_, Join(dir_, "upload"));
  // Only a failure is reported; success is left to PutShard, once a whole shard is in place.
  if (!file) health_.WriteFailed(file.error());
  return file;
}

core::Result<OpenShard> ShardStore::Open(std::string_view intent, std::string_view shard) const {
  for (const std::string& path : ShardPaths(intent, shard)) {
    auto own = OpenAt(path, false);
    if (own) return own;
    // Only absence leads on to the next spelling. Any other error ends the search, so an
    // unreadable shard is not reported as one the store lacks.
    if (!os::IsNotExist(own.error())) return own;
  }
  if (const std::string legacy = LegacyShardPath(shard); !legacy.empty()) {
    if (LegacyShardBelongsTo(shard, intent)) {
      // A flat file that fails to open, for whatever reason, is answered with kNoSuchShard.
      if (auto flat = OpenAt(legacy, true)) return flat;
    }
  }
  return core::Fail(NoSuchShard(shard, intent));
}

core::Result<std::string> ShardStore::ReadShard(std::string_view intent,
                                                std::string_view shard) const {
  ASSIGN_OR_RETURN(OpenShard s, Open(intent, shard));
  return s.file.ReadAt(0, s.size);
}

core::Result<std::pair<ShardLocation, uint64_t>> ShardStore::StatShard(
    std::string_view intent, std::string_view shard) const {
  // Opens the file instead of only looking at the path, so it finds and refuses exactly what a
  // read would; the file closes on return.
  ASSIGN_OR_RETURN(OpenShard s, Open(intent, shard));
  return std::make_pair(std::move(s.location), s.size);
}

}  // namespace zelk::miner
