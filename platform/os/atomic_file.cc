/*
 * Writes a file under a random temporary name and renames it into place. Create opens the file,
 * Append fills it, and a commit syncs, closes and renames it, in that order, so the final name
 * never points at unsynced content. A non-null file_ means the temporary file is still this
 * object's to remove: Drop acts only then, while Abandon removes it even after file_ has been
 * reset.
 */
#include "platform/os/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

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

}  // namespace

std::string AtomicTempPath(const std::string& path) {
  const uint64_t word = AtomicTempWord();
  uint8_t bytes[8];
  // Low byte first: the word 0x0102030405060708 gives "0807060504030201" in the name.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return path + "." + core::HexEncode(core::ByteView(bytes, 8)) + ".tmp";
}

core::Result<AtomicFile> AtomicFile::Create(FileSystem& fs, const std::string& beside) {
  for (int attempt = 0;; ++attempt) {
    std::string tmp = AtomicTempPath(beside);
    auto created = fs.CreateNew(tmp, 0600);
    if (created) return AtomicFile(fs, std::move(tmp), std::move(*created));
    // Only a name already taken is worth another try with a new word; the eighth collision in a
    // row is returned as the error.
    if (!created.error().Is(ErrnoKind(EEXIST)) || attempt + 1 == kAtomicTempNameAttempts) {
      return core::Fail(created.error());
    }
  }
}

// Moving file_ leaves it null in the source, so the source's destructor does not remove the file
// that now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fs_(other.fs_),
      tmp_(std::move(other.tmp_)),
      file_(std::move(other.file_)),
      size_(other.size_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The file held until now is removed first, while tmp_ still names it.
    Drop();
    fs_ = other.fs_;
    tmp_ = std::move(other.tmp_);
    file_ = std::move(other.file_);
    size_ = other.size_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Drop(); }

void AtomicFile::Drop() {
  if (file_ == nullptr) return;
  (void)file_->Close();
  file_.reset();
  (void)fs_->Remove(tmp_);  // best effort: the clean-up catches what stays
}

core::Status AtomicFile::Abandon(core::Error err) {
  if (file_ != nullptr) {
    (void)file_->Close();  // the step's error is the one reported
    file_.reset();
  }
  (void)fs_->Remove(tmp_);
  return core::Fail(std::move(err));
}

core::Status AtomicFile::Append(core::ByteView data) {
  if (auto st = file_->Append(data); !st) return Abandon(st.error());
  size_ += data.size();
  return {};
}

void AtomicFile::StartWriteBack() { file_->StartWriteBack(); }

core::Status AtomicFile::CommitLeavingDirectory(const std::string& path) {
  if (auto st = file_->Sync(); !st) return Abandon(st.error());
  auto closed = file_->Close();
  // Reset before the result is checked, so Abandon does not close a second time, and after the
  // rename Drop finds nothing to remove.
  file_.reset();
  if (!closed) return Abandon(closed.error());
  if (auto st = fs_->Rename(tmp_, path); !st) return Abandon(st.error());
  return {};
}

core::Status AtomicFile::Commit(const std::string& path, const core::LogFn& log) {
  RETURN_IF_ERROR(CommitLeavingDirectory(path));
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare name such as "state" has an empty parent path, which means the current directory.
  if (dir.empty()) dir = ".";
  if (auto st = fs_->SyncDir(dir); !st) {
    if (!IsUnsupportedDirSync(st.error())) {
      return core::Fail(core::Error::Wrap("sync parent directory after rename", st.error()));
    }
    log("atomic write: directory fsync unsupported on " + dir + ": " + st.error().Text() +
        " (rename is still atomic)");
  }
  return {};
}

}  // namespace zelk::os
