// The backend of this machine: the secret service when one answers on the session bus, else
// the private file in the per-user configuration folder. Chosen once, at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "clients/desktop/src/secret_store/secret_backend.h"

namespace zelk::desktop::secret_store {

std::unique_ptr<SecretBackend> SelectSecretBackend(const std::filesystem::path& file_dir);

}  // namespace zelk::desktop::secret_store
