// The volume locks that keep a second miner off a disk volume: an exclusive lock on the first
// byte of a lock file named after the volume, one in the user's own lock directory and one in
// the machine-wide directory that every account shares. The lock file's whole content is the
// holder's record, which a refused miner quotes and the desktop client reads:
//
//   {"volume_root":"<root>","data_dir":"<dir>","pid":<n>,"address":"<bech32>",
//    "started_at":"<UTC RFC 3339 seconds, Z>"}
//
// compact, keys in this order, strings escaped as Go's encoding/json does. The lock file's
// name is the lower-case hexadecimal SHA-256 of the volume root text followed by ".lock".
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/os/file.h"

namespace zelk::miner {

// "volume lock held by another process": another open file holds the lock. Refusals wrap it.
inline constexpr core::ErrorKind kVolumeLockHeld{"volumelock", 1};

struct VolumeLockMeta {
  std::string volume_root;
  std::string data_dir;
  int64_t pid = 0;
  std::string address;
  std::string started_at;
};

std::string EncodeVolumeLockMeta(const VolumeLockMeta& meta);
// Parses a record; keys of the wrong kind are left empty. Fails on text that is not a JSON
// object.
core::Result<VolumeLockMeta> ParseVolumeLockMeta(std::string_view text);
// Reads at most 65,536 bytes from offset 0 and parses the record.
core::Result<VolumeLockMeta> ReadVolumeLockMeta(const os::File& file);
// "<sha256 hex of root>.lock".
std::string VolumeLockFileName(const std::string& volume_root);
// "2024-05-01T12:00:00Z".
std::string RFC3339UTC(std::time_t when);

// The refusal of a second miner, wrapping kVolumeLockHeld: with a readable record naming a
// non-zero pid "volume %s is already used by the miner for %s (pid %d, data %s); run one
// miner per volume: stop it first or move this miner to another disk: %w", otherwise "volume
// %s is already used by another miner; run one miner per volume: stop it first or move this
// miner to another disk: %w".
core::Error HeldVolumeError(const std::string& volume_root,
                            const core::Result<VolumeLockMeta>& meta);

// A held lock. Only the refresh task touches it after start-up.
class HeldVolumeLock {
 public:
  // Creates `lock_dir` (and parents) with `dir_perm`, opens or creates the lock file with
  // `file_perm` (never truncating another's record before the lock is taken), takes the lock,
  // and writes the record. Failures: "create the volume lock directory: %w", "open the volume
  // lock: %w", HeldVolumeError, "lock the volume %s: %w", "write the volume lock: %w".
  //
  // No symbolic link is followed on the way, since the machine-wide directory lies where
  // every account may write: each element of `lock_dir` must be a directory owned by root or
  // by this user, the directory gets `dir_perm` (its sticky bit) only when this call made it,
  // and the lock file must be a regular file with one link (os/no_follow.h). A directory or
  // file that fails these checks is refused with the reason.
  //
  // The lock file is named VolumeLockFileName(volume_root) unless `file_name` is given.
  static core::Result<std::unique_ptr<HeldVolumeLock>> Acquire(
      const std::string& lock_dir, const std::string& volume_root, const std::string& data_dir,
      const std::string& address, int64_t pid, uint32_t dir_perm, uint32_t file_perm,
      std::time_t now, const std::string& file_name = "");

  const std::string& VolumeRoot() const { return meta_.volume_root; }
  const std::string& Path() const { return path_; }
  const VolumeLockMeta& Meta() const { return meta_; }
  bool Held() const { return file_.IsOpen(); }

  // Rewrites the record and touches the file; when the path no longer names the open file
  // (deleted or replaced), re-acquires. Only a lost lock is an error that wraps
  // kVolumeLockHeld.
  core::Status Refresh();
  // Opens the path anew, locks it and writes the first acquisition's record into it. Failures:
  // "volume %s: the lock file was replaced and another miner holds the new one: %w" (wrapping
  // kVolumeLockHeld), else "re-acquire the volume lock for %s: %w".
  core::Status Reacquire();
  // Closes the file, which drops the lock; the file stays. Further calls do nothing.
  void Release();

 private:
  HeldVolumeLock() = default;
  os::File file_;
  std::string path_;
  std::string dir_;
  std::string name_;
  VolumeLockMeta meta_;
  uint32_t dir_perm_ = 0700;
  uint32_t file_perm_ = 0600;
};

// The per-user directory: <home>/.zelk/miner-locks ("cannot locate the home directory for the
// volume lock: %w" without a home directory).
core::Result<std::string> VolumeLockDir();
// The machine-wide directory: <ProgramData>/zelk/miner-locks, where ProgramData is the
// environment variable of that name or, when it is empty, the platform's shared folder
// ("C:\ProgramData" on Windows, "/var/tmp" here: the one folder every account may write that
// survives a reboot).
std::string MachineVolumeLockDir();

// The per-user lock for `data_dir` (0700 directory, 0600 file) with this process's id.
core::Result<std::unique_ptr<HeldVolumeLock>> AcquireVolumeLock(const std::string& data_dir,
                                                                const std::string& address);
// The machine-wide lock of `volume_root` (sticky 1777 directory, 0666 file, so that every
// account opens the same file).
core::Result<std::unique_ptr<HeldVolumeLock>> AcquireMachineVolumeLock(
    const std::string& volume_root, const std::string& data_dir, const std::string& address);

// The lock file inside the data directory itself.
inline constexpr const char* kDataDirLockName = "volume.lock";

// The lock held inside `data_dir` (<data_dir>/volume.lock, 0600; the directory made 0700 when
// missing), with the record of `volume_root`. The per-user and machine-wide locks live in
// folders that another HOME, another ProgramData or a container does not share; this one goes
// wherever the data goes, so any second miner on the directory is refused, with the refusal
// of HeldVolumeError.
core::Result<std::unique_ptr<HeldVolumeLock>> AcquireDataDirLock(const std::string& data_dir,
                                                                 const std::string& volume_root,
                                                                 const std::string& address);

// The warning when `data_dir` lies on a network file system, else "". `kind_of` gives the file
// system's kind (os::FilesystemKind in the program).
std::string NetworkVolumeWarning(const std::string& data_dir,
                                 const std::function<std::string(const std::string&)>& kind_of);

}  // namespace zelk::miner
