#include "clients/desktop/src/secret_store/backend_select.h"

#include "clients/desktop/src/secret_store/file_backend.h"
#include "clients/desktop/src/secret_store/keyring_backend.h"

namespace zelk::desktop::secret_store {

std::unique_ptr<SecretBackend> SelectSecretBackend(const std::filesystem::path& file_dir) {
  if (SecretServicePresent()) return std::make_unique<KeyringBackend>();
  return std::make_unique<FileBackend>(file_dir);
}

}  // namespace zelk::desktop::secret_store
