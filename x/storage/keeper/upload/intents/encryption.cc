/*
 * Turns the encryption fields of a message into fixed-size values or refuses them. The algorithm
 * is checked first, then the three field lengths, and only then whether a private intent has what
 * it needs, so a malformed field is reported before a missing one.
 */
#include "x/storage/keeper/upload/intents/encryption.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

core::Result<Hash> OptionalHash32(const core::Bytes& b, std::string_view name) {
  if (b.empty()) return Hash{};
  return Hash32(b, name);
}

}  // namespace

core::Result<ValidatedEncryption> ValidateEncryption(const Encryption& e) {
  if (e.AlgorithmId > kEncryptionAes256Gcm) {
    return core::Fail(Errorf("encryption algorithm %d is not registered", {Dec(e.AlgorithmId)}));
  }
  ASSIGN_OR_RETURN(Hash envelope, OptionalHash32(e.KeyEnvelopeId, "key_envelope_id"));
  ASSIGN_OR_RETURN(Hash content, OptionalHash32(e.ContentHash, "content_hash"));
  ASSIGN_OR_RETURN(Hash key, OptionalHash32(e.KeyHash, "key_hash"));
  ValidatedEncryption out;
  out.content_hash = content;
  // The envelope and key hash have passed the length check but are dropped here, so a public
  // intent keeps zeros for both.
  if (e.AlgorithmId == kEncryptionNone) {
    out.access_status = kAccessStatusPublic;
    out.algorithm = kEncryptionNone;
    return out;
  }
  if (IsZero(envelope) || IsZero(key)) {
    return core::Fail("encrypted intent requires key envelope and key hash");
  }
  out.access_status = kAccessStatusPrivate;
  out.algorithm = kEncryptionAes256Gcm;
  out.key_envelope_id = envelope;
  out.key_hash = key;
  return out;
}

}  // namespace zelk::storage::keeper
