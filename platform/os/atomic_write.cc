#include "platform/os/atomic_write.h"

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/os/dir_sync.h"
#include "platform/os/errno_error.h"

namespace zelk::os {
namespace {

constexpr int kAtomicTempNameAttempts = 8;

uint64_t AtomicTempWord() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

// Closes and removes the temporary file after a failed step; the step's error is the result.
core::Status AbandonAtomicWrite(FileSystem& fs, WritableFile* file, const std::string& tmp,
                     core::Error err) {
  if (file != nullptr) (void)file->Close();  // the step's error is the one reported
  (void)fs.Remove(tmp);                      // best effort: the clean-up catches what stays
  return core::Fail(std::move(err));
}

}  // namespace

std::string AtomicTempPath(const std::string& path) {
  const uint64_t word = AtomicTempWord();
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return path + "." + core::HexEncode(core::ByteView(bytes, 8)) + ".tmp";
}

core::Status WriteFileAtomic(FileSystem& fs, const std::string& path, core::ByteView data,
                             const core::LogFn& log) {
  std::string tmp;
  std::unique_ptr<WritableFile> file;
  for (int attempt = 0;; ++attempt) {
    tmp = AtomicTempPath(path);
    auto created = fs.CreateNew(tmp, 0600);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (!created.error().Is(ErrnoKind(EEXIST)) || attempt + 1 == kAtomicTempNameAttempts) {
      return core::Fail(created.error());
    }
  }
  if (auto st = file->Append(data); !st) return AbandonAtomicWrite(fs, file.get(), tmp, st.error());
  if (auto st = file->Sync(); !st) return AbandonAtomicWrite(fs, file.get(), tmp, st.error());
  if (auto st = file->Close(); !st) return AbandonAtomicWrite(fs, nullptr, tmp, st.error());
  if (auto st = fs.Rename(tmp, path); !st) return AbandonAtomicWrite(fs, nullptr, tmp, st.error());
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  if (auto st = fs.SyncDir(dir); !st) {
    if (!IsUnsupportedDirSync(st.error())) {
      return core::Fail(core::Error::Wrap("sync parent directory after rename", st.error()));
    }
    log("atomic write: directory fsync unsupported on " + dir + ": " + st.error().Text() +
        " (rename is still atomic)");
  }
  return {};
}

core::Status WriteFileAtomic(const std::string& path, std::string_view text) {
  return WriteFileAtomic(LocalFileSystem(), path, core::AsBytes(text), [](std::string_view) {});
}

}  // namespace zelk::os
