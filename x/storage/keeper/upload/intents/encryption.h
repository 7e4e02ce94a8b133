// The encryption fields of a new intent. Algorithm 0 is a public intent that keeps only its
// content hash; algorithm 1 (AES-256-GCM) a private one that must name its key envelope and key
// hash. An empty id or hash counts as 32 zero bytes.
#pragma once

#include <cstdint>

#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr uint8_t kEncryptionNone = 0;

struct ValidatedEncryption {
  uint8_t access_status = 0;
  uint8_t algorithm = 0;
  Hash key_envelope_id{};
  Hash content_hash{};
  Hash key_hash{};
};

// Errors, in this order: "encryption algorithm %d is not registered", "key_envelope_id must be
// 32 bytes", "content_hash must be 32 bytes", "key_hash must be 32 bytes",
// "encrypted intent requires key envelope and key hash".
core::Result<ValidatedEncryption> ValidateEncryption(const Encryption& e);

}  // namespace zelk::storage::keeper
