// Where the master secret is kept: the desktop's secret service (libsecret) or, on a machine
// without one, a private file. One entry, addressed by the application identifier
// "network.zelk.desktop" and the user name "secret-key", holding the secret as standard base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/secret_store/secure_buffer.h"
#include "platform/core/error.h"

namespace zelk::desktop::secret_store {

inline constexpr std::string_view kSecretService = "network.zelk.desktop";
inline constexpr std::string_view kSecretUser = "secret-key";

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The entry's text; nothing only when the store answered that the entry does not exist.
  // Every other failure (no store, a locked or refused store, an unreadable entry) is an error
  // whose text is the store's own description, so that a caller never mistakes a failure to
  // read for an absent entry.
  virtual core::Result<std::optional<SecureBuffer>> Read() = 0;

  // Creates the entry with `text`. A store that can tell refuses to replace an existing entry
  // (an error); the text it then holds is read back by the caller.
  virtual core::Status Create(std::string_view text) = 0;

  // Puts `text` in place of the entry (made when absent) in one step: a reader sees the old
  // text or the new one. Used when a PIN starts or stops protecting the secret.
  virtual core::Status Replace(std::string_view text) = 0;
};

}  // namespace zelk::desktop::secret_store
