// HKDF with SHA-256 (RFC 5869), extract and expand, for 32-byte outputs.
#pragma once

#include <string_view>

#include "clients/desktop/src/secret_store/secret32.h"
#include "platform/core/bytes.h"

namespace zelk::desktop::signer {

// 32 bytes of HKDF-SHA256(ikm, salt, info). OpenSSL's KDF cannot fail on these inputs; a
// failure is our bug and stops the process.
secret_store::Secret32 HkdfSha256(core::ByteView ikm, std::string_view salt,
                                  std::string_view info);

}  // namespace zelk::desktop::signer
