// The host's identity key file: the libp2p private key record (platform/libp2p/crypto),
// written with mode 0600 in a directory created with mode 0700.
#pragma once

#include <string>

#include "platform/core/error.h"
#include "platform/libp2p/crypto/private_key.h"

namespace zelk::p2pnet {

// The key kept at `path`, created as a fresh Ed25519 key only when the file does not exist;
// with an empty path, a fresh Ed25519 key stored nowhere. Errors:
//   "read identity key %s: %w"    the file exists but cannot be read (permissions, I/O): the
//                                 existing identity is kept, never replaced
//   "identity key %s: %w"         the file does not hold a key record of ours
//   "write identity key %s: %w"   a new key could not be written
//   the directory creation error ("create identity key directory %s: %s")
[[nodiscard]] core::Result<libp2p::PrivateKey> LoadOrCreateKey(const std::string& path);

}  // namespace zelk::p2pnet
