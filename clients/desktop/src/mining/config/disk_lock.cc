#include "clients/desktop/src/mining/config/disk_lock.h"

#include "clients/desktop/src/mining/config/lock_holder.h"

#include <filesystem>

#include "clients/desktop/src/process/process_identity.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/os/file.h"
#include "platform/os/volume_root.h"

namespace zelk::desktop::mining {
namespace fs = std::filesystem;
namespace {

std::string EnvOr(const EnvMap& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? "" : it->second;
}

std::string Refusal(uint32_t pid, const std::string& address, const std::string& data_dir) {
  const std::string who = address.empty()
                              ? "pid " + std::to_string(pid)
                              : "address " + address + ", pid " + std::to_string(pid);
  const std::string where = data_dir.empty() ? "" : ", data directory " + data_dir;
  return "这块磁盘正在被另一个矿工使用（" + who + where +
         "）。同一块磁盘同一时间只能运行一个矿工地址：请先停止它，或换一块磁盘。\n"
         "This disk is already used by another miner (pid " +
         std::to_string(pid) + where +
         "). Run one miner address per disk: stop that miner first, or use another disk.";
}

// The holder's pid names the miner that keeps the file: a running miner rewrites the file's
// time as it refreshes the lock, so a process started after that time (the pid given to a new
// process once the miner ended without removing its file, as after a crash and a restart) is
// not the holder.
bool HolderRuns(uint32_t pid, const std::string& path) {
  if (!process::ProcessIsRunning(pid)) return false;
  auto id = process::CurrentIdentity(static_cast<int>(pid));
  auto info = os::StatPath(path);
  if (!id || !info) return true;
  const std::optional<int64_t> started = process::StartedUnixSeconds(*id);
  // The boot time and the file's time are whole and rounded seconds: two seconds of slack.
  return !started || *started <= info->mtime_unix_nanos / 1'000'000'000 + 2;
}

}  // namespace

std::string VolumeRootForDataDir(const std::string& data_dir) {
  fs::path p = fs::absolute(data_dir);
  std::error_code ec;
  while (!fs::exists(p, ec)) {
    const fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) break;
    p = parent;
  }
  fs::path canonical = fs::canonical(p, ec);
  if (ec) canonical = p;
  auto root = os::VolumeRootOf(canonical.string());
  return root ? *root : "/";
}

std::vector<std::string> LockFileCandidates(const std::string& volume_root, const EnvMap& env) {
  const auto digest = core::Sha256(core::AsBytes(volume_root));
  const std::string name = core::HexEncode(core::ByteView(digest.data(), digest.size())) + ".lock";
  std::vector<fs::path> folders;
  std::string home = EnvOr(env, "HOME");
  if (home.empty()) home = EnvOr(env, "USERPROFILE");
  if (!home.empty()) {
    folders.push_back(fs::path(home) / ".zelk" / "miner-locks");
    folders.push_back(fs::path(home) / ".ostrel" / "miner-locks");
  }
  std::string machine = EnvOr(env, "ProgramData");
  if (machine.empty()) machine = "/var/tmp";
  folders.push_back(fs::path(machine) / "zelk" / "miner-locks");
  folders.push_back(fs::path(machine) / "ostrel" / "miner-locks");
  std::vector<std::string> out;
  for (const fs::path& f : folders) {
    std::string path = (f / name).string();
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  return out;
}

core::Status CheckDiskLock(const std::string& data_dir, const EnvMap& env) {
  for (const std::string& path : LockFileCandidates(VolumeRootForDataDir(data_dir), env)) {
    auto text = os::ReadFileLimited(path, kMaxLockFileBytes);
    if (!text) continue;
    std::optional<LockHolder> holder = ParseLockHolder(*text);
    if (!holder || !HolderRuns(holder->pid, path)) continue;
    return core::Fail(Refusal(holder->pid, holder->address, holder->data_dir));
  }
  return {};
}

}  // namespace zelk::desktop::mining
