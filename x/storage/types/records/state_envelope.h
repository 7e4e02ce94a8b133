// A key envelope: the data key of an encrypted intent, wrapped for one recipient.
//
// value := schema u16 (2) | IntentID [32] | Owner [20] | RecipientType u8 | Recipient [20] |
//          Revoked bool | ExpiresAtUnix i64 | DataKeyHash [32] | KeyEpoch u32 |
//          u16 A (<= 64) | u32 C (<= 4096) | u32 N (<= 64) | u32 E (<= 128) |
//          u32 S (<= 64) | u16 L (<= 256) |
//          Algorithm [A] | EncryptedDataKey [C] | Nonce [N] | EphemeralPublicKey [E] |
//          Salt [S] | ListingID [L]              (exactly 140 + A + C + N + E + S + L bytes)
// The six lengths stand together at the end of the 140-byte head, so the width is checked
// against them before any field is read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kEnvelopeHeadWidth = 140;
inline constexpr size_t kEnvelopeMaxAlgorithm = 64;
inline constexpr size_t kEnvelopeMaxCiphertext = 4096;
inline constexpr size_t kEnvelopeMaxNonce = 64;
inline constexpr size_t kEnvelopeMaxEphemeralKey = 128;
inline constexpr size_t kEnvelopeMaxSalt = 64;
inline constexpr size_t kEnvelopeMaxListingID = 256;

// Recipient types.
inline constexpr uint8_t kEnvelopeRecipientOwner = 1;
inline constexpr uint8_t kEnvelopeRecipientAddress = 2;
inline constexpr uint8_t kEnvelopeRecipientAgent = 3;
inline constexpr uint8_t kEnvelopeRecipientPasscode = 4;
inline constexpr uint8_t kEnvelopeRecipientShare = 5;

struct Envelope {
  uint16_t SchemaVersion = 0;
  Hash IntentID{};
  Address Owner{};
  uint8_t RecipientType = 0;
  Address Recipient{};  // never all zero for an address recipient
  bool Revoked = false;
  int64_t ExpiresAtUnix = 0;
  Hash DataKeyHash{};
  std::string Algorithm;  // well-formed UTF-8
  core::Bytes EncryptedDataKey;
  core::Bytes Nonce;
  core::Bytes EphemeralPublicKey;
  core::Bytes Salt;
  std::string ListingID;  // well-formed UTF-8
  uint32_t KeyEpoch = 0;

  bool operator==(const Envelope&) const = default;
};

bool validEnvelopeRecipientType(uint8_t type);

[[nodiscard]] core::Status validateEnvelope(const Envelope& e);
[[nodiscard]] core::Result<core::Bytes> EncodeEnvelope(const Envelope& e);
// The version is tested by the validation after every field is read.
[[nodiscard]] core::Result<Envelope> DecodeEnvelope(core::ByteView value);

}  // namespace zelk::storage
