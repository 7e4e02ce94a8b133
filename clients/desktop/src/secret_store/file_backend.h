// The master secret's entry as a file, for machines where no secret service runs: the base64
// text in "<config dir>/network.zelk.desktop/secret-key", mode 0600 in a folder of mode 0700.
// The file is made whole under a temporary name, flushed, and linked into place, so it is
// never seen half written and an existing file is never replaced.
#pragma once

#include <filesystem>

#include "clients/desktop/src/secret_store/secret_backend.h"

namespace zelk::desktop::secret_store {

class FileBackend final : public SecretBackend {
 public:
  // `dir` is the folder that holds the file (made on the first Create).
  explicit FileBackend(std::filesystem::path dir);

  // Failures: "Platform secure storage failure: <op> <path>: <reason>". Texts longer than
  // 4 KiB are refused as unreadable (no valid entry is that long).
  core::Result<std::optional<SecureBuffer>> Read() override;
  core::Status Create(std::string_view text) override;
  // Renamed over the old file once whole.
  core::Status Replace(std::string_view text) override;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;

  // The text written whole and flushed under a temporary name, which is answered.
  core::Result<std::filesystem::path> WriteTemp(std::string_view text);
  core::Status SyncFolder();
};

// Makes `dir` with mode 0700 (and its missing parents as usual); true when it exists after.
bool MakePrivateDir(const std::filesystem::path& dir);

// "$XDG_CONFIG_HOME/network.zelk.desktop" (by default "~/.config/network.zelk.desktop").
std::filesystem::path DefaultSecretFileDir();

}  // namespace zelk::desktop::secret_store
