/*
 * Forwards writes and flushes of part files straight to the free functions of file_ops.h; the
 * class holds no state, so one shared instance serves every caller.
 */
#include "clients/desktop/src/downloads/files/part_files.h"

#include "clients/desktop/src/downloads/files/file_ops.h"

namespace zelk::desktop::downloads {
namespace {

class LocalParts final : public PartFiles {
 public:
  core::Status WriteAt(const std::filesystem::path& path, uint64_t offset,
                       std::span<const uint8_t> bytes) override {
    return WriteAtOffset(path, offset, bytes);
  }
  core::Status Sync(const std::filesystem::path& path) override { return SyncPartFile(path); }
};

}  // namespace

PartFiles& LocalPartFiles() {
  // Never deleted, so the reference stays valid even while other statics are being destroyed.
  static LocalParts* const parts = new LocalParts;
  return *parts;
}

}  // namespace zelk::desktop::downloads
