#include "clients/desktop/src/secret_store/backend_select.h"

#include <atomic>

#include "clients/desktop/src/secret_store/file_backend.h"
#include "clients/desktop/src/secret_store/keyring_backend.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop::secret_store {
namespace {

// The secret service, leaving the marker once it has answered with the secret, and before it
// stores one: the marker is on the disk (flushed, and its folder flushed) before the secret
// service holds a secret, so no power loss can leave a secret there without the marker.
class MarkedKeyring final : public SecretBackend {
 public:
  MarkedKeyring(std::filesystem::path marker, os::FileSystem& fs)
      : marker_(std::move(marker)), fs_(&fs) {}

  core::Result<std::optional<SecureBuffer>> Read() override {
    auto read = keyring_.Read();
    if (read && *read) Mark();
    return read;
  }
  core::Status Create(std::string_view text) override {
    Mark();
    return keyring_.Create(text);
  }
  core::Status Replace(std::string_view text) override {
    Mark();
    return keyring_.Replace(text);
  }

 private:
  // Best effort: without the marker a later start without a secret service falls back to the
  // file, as it would on a machine that never had one. A marker written without a secret
  // stored after it only makes such a start report the store unreachable.
  void Mark() {
    if (marked_.load()) return;
    if (!MakePrivateDir(marker_.parent_path())) return;
    if (os::WriteFileAtomic(*fs_, marker_.string(), {}, [](std::string_view) {})) marked_ = true;
  }

  KeyringBackend keyring_;
  std::filesystem::path marker_;
  os::FileSystem* fs_;
  std::atomic<bool> marked_{false};
};

// The secret service held the secret before and is not running now.
class AbsentKeyring final : public SecretBackend {
 public:
  core::Result<std::optional<SecureBuffer>> Read() override { return core::Fail(Text()); }
  core::Status Create(std::string_view) override { return core::Fail(Text()); }
  core::Status Replace(std::string_view) override { return core::Fail(Text()); }

 private:
  static core::Error Text() {
    return core::Error::New(
        "Couldn't access platform secure storage: the secret service that holds the secret "
        "is not running");
  }
};

}  // namespace

std::unique_ptr<SecretBackend> SelectSecretBackend(const std::filesystem::path& file_dir,
                                                   os::FileSystem& fs) {
  const std::filesystem::path marker = file_dir / std::string(kKeyringMarker);
  if (SecretServicePresent()) return std::make_unique<MarkedKeyring>(marker, fs);
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return std::make_unique<AbsentKeyring>();
  return std::make_unique<FileBackend>(file_dir);
}

}  // namespace zelk::desktop::secret_store
