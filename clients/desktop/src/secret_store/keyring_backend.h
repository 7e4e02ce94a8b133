// The master secret's entry in the desktop's secret service (the freedesktop Secret Service
// API, through libsecret): an item of the default collection with the attributes
// service = "network.zelk.desktop" and username = "secret-key" (matched by these alone, whatever
// schema wrote the item), its secret the base64 text.
#pragma once

#include "clients/desktop/src/secret_store/secret_backend.h"

namespace zelk::desktop::secret_store {

class KeyringBackend final : public SecretBackend {
 public:
  // Read: the store's failures are "Couldn't access platform secure storage: <glib message>"
  // when the service cannot be reached and "Platform secure storage failure: <glib message>"
  // otherwise. Create refuses when an item already exists.
  core::Result<std::optional<SecureBuffer>> Read() override;
  core::Status Create(std::string_view text) override;
  // The service replaces the item with the same attributes in one step.
  core::Status Replace(std::string_view text) override;
};

// Whether a secret service answers on this session's bus (one runs, or the bus can start one).
bool SecretServicePresent();

}  // namespace zelk::desktop::secret_store
