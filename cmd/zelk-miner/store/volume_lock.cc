/*
 * Takes and keeps exclusive file locks that let one miner at a time use a volume or data
 * directory. The three Acquire functions at the end differ in directory, permissions and file
 * name, and all pass through HeldVolumeLock::Acquire, which opens the file, locks it, then writes
 * the holder's record. The lock alone decides who holds the volume; the record only supplies the
 * words of a refusal. Refresh must be called repeatedly afterwards, because a deleted or replaced
 * lock file is noticed only there, and Reacquire then moves the lock to the file now at the path.
 */
#include "cmd/zelk-miner/store/volume_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/os/errno_error.h"
#include "platform/os/file_lock.h"
#include "platform/os/no_follow.h"
#include "platform/os/filesystem_kind.h"
#include "platform/os/volume_root.h"

namespace zelk::miner {
namespace {

constexpr size_t kMaxLockMetaBytes = 65536;
constexpr const char* kOneMinerPerVolume =
    "; run one miner per volume: stop it first or move this miner to another disk";

core::Error HeldSentinel() {
  return core::Error::OfKind(kVolumeLockHeld, "volume lock held by another process");
}

// The lock, with another holder reported as the sentinel.
core::Status TryLock(const os::File& f) {
  auto st = os::TryLockFile(f);
  // Only the "held" kind is translated; other failures pass through unchanged, so Acquire and
  // Reacquire can tell a rival miner from a failed lock call.
  if (!st && st.error().Is(os::kFileLockHeld)) return core::Fail(HeldSentinel());
  return st;
}

core::Status WriteMeta(os::File& f, const VolumeLockMeta& meta) {
  // Emptying the file first keeps the tail of a longer old record from surviving behind a shorter
  // new one. Between the two calls a reader finds no record, which HeldVolumeError covers with its
  // general text.
  RETURN_IF_ERROR(f.Truncate(0));
  return f.WriteAt(core::AsBytes(EncodeVolumeLockMeta(meta)), 0);
}

// The lock directory, made when missing and opened without following a symbolic link in
// any element (the machine-wide one lies where every account may write), and the lock file
// in it, opened the same way.
core::Result<os::File> OpenLockFile(const std::string& dir, const std::string& name,
                                    uint32_t dir_perm, uint32_t file_perm, bool create_dir) {
  // Reacquire passes false for create_dir, so a lock directory that has gone is an error there and
  // is not made again.
  ASSIGN_OR_RETURN(os::File d, os::OpenOwnedDir(dir, dir_perm, create_dir));
  return os::OpenPlainFileIn(d, dir, name, file_perm);
}

}  // namespace

std::string EncodeVolumeLockMeta(const VolumeLockMeta& m) {
  // GoJson supplies the quotes around each string, so the literals hold none; the pid goes in as a
  // bare number.
  return "{\"volume_root\":" + core::GoJson(m.volume_root) +
         ",\"data_dir\":" + core::GoJson(m.data_dir) + ",\"pid\":" + std::to_string(m.pid) +
         ",\"address\":" + core::GoJson(m.address) +
         ",\"started_at\":" + core::GoJson(m.started_at) + "}";
}

core::Result<VolumeLockMeta> ReadVolumeLockMeta(const os::File& file) {
  ASSIGN_OR_RETURN(std::string text, file.ReadAt(0, kMaxLockMetaBytes));
  return ParseVolumeLockMeta(text);
}

core::Result<VolumeLockMeta> ParseVolumeLockMeta(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, core::ReadJson(text, kMaxLockMetaBytes));
  if (!doc.is_object()) return core::Fail("volume lock record is not an object");
  VolumeLockMeta m;
  // A missing key leaves its field at the default, so a partial record still parses.
  auto text_of = [&](const char* key, std::string& out) {
    if (auto it = doc.find(key); it != doc.end() && it->is_string()) out = it->get<std::string>();
  };
  text_of("volume_root", m.volume_root);
  text_of("data_dir", m.data_dir);
  text_of("address", m.address);
  text_of("started_at", m.started_at);
  // A pid written as "12" or 12.0 is no JSON integer and stays 0, which HeldVolumeError treats as
  // no usable record.
  if (auto it = doc.find("pid"); it != doc.end() && it->is_number_integer()) {
    m.pid = it->get<int64_t>();
  }
  return m;
}

std::string VolumeLockFileName(const std::string& volume_root) {
  // Hashing turns a root full of slashes into one valid file name: 32 bytes give 64 hex digits, 69
  // characters with the suffix. The text is hashed as given, so "/data" and "/data/" would name
  // different locks.
  const auto digest = core::Sha256(core::AsBytes(volume_root));
  return core::HexEncode(core::ByteView(digest.data(), digest.size())) + ".lock";
}

std::string RFC3339UTC(std::time_t when) {
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  // A four-digit year gives 20 characters and the terminator, well within the buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

core::Error HeldVolumeError(const std::string& volume_root,
                            const core::Result<VolumeLockMeta>& meta) {
  std::string text;
  // The record may be unreadable or half written when the holder is caught mid-write; the refusal
  // still stands, only with less detail.
  if (meta && meta->pid != 0) {
    text = "volume " + volume_root + " is already used by the miner for " + meta->address +
           " (pid " + std::to_string(meta->pid) + ", data " + meta->data_dir + ")" +
           kOneMinerPerVolume;
  } else {
    text = "volume " + volume_root + " is already used by another miner" + kOneMinerPerVolume;
  }
  return core::Error::Wrap(text, HeldSentinel());
}

core::Result<std::unique_ptr<HeldVolumeLock>> HeldVolumeLock::Acquire(
    const std::string& lock_dir, const std::string& volume_root, const std::string& data_dir,
    const std::string& address, int64_t pid, uint32_t dir_perm, uint32_t file_perm,
    std::time_t now, const std::string& file_name) {
  const std::string name = file_name.empty() ? VolumeLockFileName(volume_root) : file_name;
  // Kept for Refresh, which checks the file by path; the opening below goes through the directory
  // handle and the bare name.
  const std::string path = (std::filesystem::path(lock_dir) / name).string();
  auto dir = os::OpenOwnedDir(lock_dir, dir_perm, true);
  if (!dir) return core::Fail(core::Error::Wrap("create the volume lock directory", dir.error()));
  auto opened = os::OpenPlainFileIn(*dir, lock_dir, name, file_perm);
  if (!opened) return core::Fail(core::Error::Wrap("open the volume lock", opened.error()));
  os::File f = std::move(*opened);
  if (auto st = TryLock(f); !st) {
    // Read before Close, since the record comes through this same handle. A failed read is passed
    // on as it is, because HeldVolumeError accepts an error here.
    auto holder = ReadVolumeLockMeta(f);
    (void)f.Close();
    if (st.error().Is(kVolumeLockHeld)) return core::Fail(HeldVolumeError(volume_root, holder));
    return core::Fail(core::Error::Wrap("lock the volume " + volume_root, st.error()));
  }
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<HeldVolumeLock> lock(new HeldVolumeLock());
  lock->meta_ = VolumeLockMeta{volume_root, data_dir, pid, address, RFC3339UTC(now)};
  // Comes after the lock is taken, so a refused miner never overwrites the holder's record.
  if (auto st = WriteMeta(f, lock->meta_); !st) {
    return core::Fail(core::Error::Wrap("write the volume lock", st.error()));
  }
  lock->file_ = std::move(f);
  lock->path_ = path;
  lock->file_perm_ = file_perm;
  lock->dir_ = lock_dir;
  lock->name_ = name;
  lock->dir_perm_ = dir_perm;
  return lock;
}

core::Status HeldVolumeLock::Refresh() {
  // After Release this succeeds without doing anything, so a late tick cannot take the lock back.
  if (!Held()) return {};
  (void)WriteMeta(file_, meta_);                     // a record that fails to write is
  (void)::utimensat(AT_FDCWD, path_.c_str(), nullptr,  // rewritten at the next tick
                    AT_SYMLINK_NOFOLLOW);
  // A deleted file stays locked through the open handle, yet another miner opening the path would
  // create and lock a fresh one. Comparing the path with the handle reveals that split.
  auto on_disk = os::StatPath(path_);
  if (!on_disk) {
    // Any other stat failure says nothing about who owns the path, so the lock is kept and the
    // next call looks again.
    if (os::IsNotExist(on_disk.error())) return Reacquire();
    return {};
  }
  auto open = file_.Stat();
  if (open && !open->SameFile(*on_disk)) return Reacquire();
  return {};
}

// Locks the new file before letting go of the old one. On failure file_ is untouched, so Held()
// stays true and the next Refresh tries again.
core::Status HeldVolumeLock::Reacquire() {
  auto opened = OpenLockFile(dir_, name_, dir_perm_, file_perm_, false);
  if (!opened) {
    return core::Fail(
        core::Error::Wrap("re-acquire the volume lock for " + VolumeRoot(), opened.error()));
  }
  os::File f = std::move(*opened);
  if (auto st = TryLock(f); !st) {
    (void)f.Close();
    if (st.error().Is(kVolumeLockHeld)) {
      return core::Fail(core::Error::Wrap(
          "volume " + VolumeRoot() +
              ": the lock file was replaced and another miner holds the new one",
          st.error()));
    }
    return core::Fail(
        core::Error::Wrap("re-acquire the volume lock for " + VolumeRoot(), st.error()));
  }
  (void)WriteMeta(f, meta_);  // rewritten at the next refresh when it fails now
  file_ = std::move(f);       // closes the old file
  return {};
}

// The record stays behind in the file, so finding one does not prove that a miner is running.
void HeldVolumeLock::Release() { (void)file_.Close(); }

core::Result<std::string> VolumeLockDir() {
  std::string home;
  // An unset and an empty HOME are treated alike: both fall back to the password database.
  if (const char* env = std::getenv("HOME"); env != nullptr) home = env;
  if (home.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. An
    // entry too large for buf counts as no home directory.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      // pw_dir points into buf, so the text is copied before the block ends.
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    return core::Fail(core::Error::Wrap("cannot locate the home directory for the volume lock",
                                        core::Error::New("$HOME is not defined")));
  }
  return (std::filesystem::path(home) / ".zelk" / "miner-locks").string();
}

std::string MachineVolumeLockDir() {
  std::string base;
  if (const char* env = std::getenv("ProgramData"); env != nullptr) base = env;
  if (base.empty()) base = "/var/tmp";
  return (std::filesystem::path(base) / "zelk" / "miner-locks").string();
}

core::Result<std::unique_ptr<HeldVolumeLock>> AcquireVolumeLock(const std::string& data_dir,
                                                                const std::string& address) {
  // Data directories that resolve to the same root meet at the same lock file, even when their
  // paths differ.
  ASSIGN_OR_RETURN(std::string root, os::VolumeRootOf(data_dir));
  ASSIGN_OR_RETURN(std::string dir, VolumeLockDir());
  return HeldVolumeLock::Acquire(dir, root, data_dir, address, ::getpid(), 0700, 0600,
                                 std::time(nullptr));
}

core::Result<std::unique_ptr<HeldVolumeLock>> AcquireMachineVolumeLock(
    const std::string& volume_root, const std::string& data_dir, const std::string& address) {
  return HeldVolumeLock::Acquire(MachineVolumeLockDir(), volume_root, data_dir, address,
                                 ::getpid(), 01777, 0666, std::time(nullptr));
}

core::Result<std::unique_ptr<HeldVolumeLock>> AcquireDataDirLock(const std::string& data_dir,
                                                                 const std::string& volume_root,
                                                                 const std::string& address) {
  // The fixed name makes the lock independent of volume_root, which here serves only the record
  // and the error texts.
  return HeldVolumeLock::Acquire(data_dir, volume_root, data_dir, address, ::getpid(), 0700,
                                 0600, std::time(nullptr), kDataDirLockName);
}

std::string NetworkVolumeWarning(const std::string& data_dir,
                                 const std::function<std::string(const std::string&)>& kind_of) {
  std::string kind(core::TrimSpace(kind_of(data_dir)));
  for (char& c : kind) {
    // Lowers ASCII letters only, whatever the locale: 'N' is 78 and becomes 110, 'n'. The warning
    // therefore shows the kind in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (!os::IsNetworkFilesystemKind(kind)) return "";
  return "warning: the data directory " + data_dir + " sits on a " + kind +
         " filesystem; advisory locks and free-space readings may not behave as on a local "
         "disk, and two machines mounting the same share can each declare its capacity. "
         "Prefer a local disk for mining data";
}

}  // namespace zelk::miner
