#include "clients/desktop/src/secret_store/backend_select.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "clients/desktop/src/secret_store/file_backend.h"
#include "clients/desktop/src/secret_store/keyring_backend.h"

namespace zelk::desktop::secret_store {
namespace {

// The secret service, leaving the marker once it has answered with the secret or stored it.
class MarkedKeyring final : public SecretBackend {
 public:
  explicit MarkedKeyring(std::filesystem::path marker) : marker_(std::move(marker)) {}

  core::Result<std::optional<SecureBuffer>> Read() override {
    auto read = keyring_.Read();
    if (read && *read) Mark();
    return read;
  }
  core::Status Create(std::string_view text) override {
    core::Status created = keyring_.Create(text);
    if (created) Mark();
    return created;
  }
  core::Status Replace(std::string_view text) override {
    core::Status replaced = keyring_.Replace(text);
    if (replaced) Mark();
    return replaced;
  }

 private:
  // Best effort: without the marker a later start without a secret service falls back to the
  // file, as it would on a machine that never had one.
  void Mark() {
    if (marked_.exchange(true)) return;
    if (!MakePrivateDir(marker_.parent_path())) return;
    const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }

  KeyringBackend keyring_;
  std::filesystem::path marker_;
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

std::unique_ptr<SecretBackend> SelectSecretBackend(const std::filesystem::path& file_dir) {
  const std::filesystem::path marker = file_dir / std::string(kKeyringMarker);
  if (SecretServicePresent()) return std::make_unique<MarkedKeyring>(marker);
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return std::make_unique<AbsentKeyring>();
  return std::make_unique<FileBackend>(file_dir);
}

}  // namespace zelk::desktop::secret_store
