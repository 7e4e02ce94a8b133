// The backend of this machine, chosen once at start-up: the secret service when one answers on
// the session bus, else the private file in the per-user configuration folder.
//
// Once the secret service has held this user's master secret, a marker file
// ("<folder>/secret-store-keyring", empty) says so; a later start that finds no secret service
// then reports the store as unreachable instead of making a file secret of its own, which
// would seal new texts under a key the keyring's secret cannot open and hide the keyring's
// secret from that run.
#pragma once

#include <filesystem>
#include <memory>

#include "clients/desktop/src/secret_store/secret_backend.h"
#include "platform/os/file_system.h"

namespace zelk::desktop::secret_store {

inline constexpr std::string_view kKeyringMarker = "secret-store-keyring";

// `fs` writes the marker (flushed with its folder before the secret service stores a secret);
// it outlives the backend.
std::unique_ptr<SecretBackend> SelectSecretBackend(const std::filesystem::path& file_dir,
                                                   os::FileSystem& fs = os::LocalFileSystem());

}  // namespace zelk::desktop::secret_store
