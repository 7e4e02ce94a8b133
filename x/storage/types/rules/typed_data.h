// The EIP-712 digests that the storage module signs and verifies.
//
// domain: EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)
//         with name "OstrelStorage", version "2", the EVM chain id and the verifying contract
//         (the storage precompile address in the keeper).
// digest := Keccak-256(0x19 0x01 | domain separator | Keccak-256(type hash | words))
// Words: bytes32 as is; address left-padded to 32 bytes; uint32/uint64/uint256 as 32-byte
// big-endian; string and bytes as Keccak-256 of their content (of nothing when empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr std::string_view kStorageDomainName = "OstrelStorage";
inline constexpr std::string_view kStorageDomainVersion = "2";

inline constexpr std::string_view kTransferIntentType =
    "TransferIntent(bytes32 intentId,address from,address to,address deliverer,"
    "uint256 minPrice,string currency,uint64 expiry,uint64 nonce)";
inline constexpr std::string_view kEnvelopeCreateType =
    "EnvelopeCreate(bytes32 intentId,address recipient,string recipientType,string algorithm,"
    "bytes encryptedDataKey,bytes32 dataKeyHash,bytes nonce,bytes ephemeralPublicKey,"
    "bytes salt,string listingId,uint32 keyEpoch,uint64 expiresAt)";
inline constexpr std::string_view kDelegatedEnvelopeCreateType =
    "DelegatedEnvelopeCreate(bytes32 intentId,address deliverer,bytes32 dataKeyHash,"
    "string listingId,uint32 keyEpoch,uint64 expiresAt,address recipient,string algorithm,"
    "bytes encryptedDataKey,bytes nonce,bytes ephemeralPublicKey,bytes salt)";

struct TransferIntentFields {
  Hash intentId{};
  Address from{};
  Address to{};
  Address deliverer{};
  std::optional<core::BigInt> minPrice;  // absent counts as 0
  std::string currency;
  uint64_t expiry = 0;
  uint64_t nonce = 0;
};

struct EnvelopeCreateFields {
  Hash intentId{};
  Address recipient{};
  std::string recipientType;
  std::string algorithm;
  core::Bytes encryptedDataKey;
  Hash dataKeyHash{};
  core::Bytes nonce;
  core::Bytes ephemeralPublicKey;
  core::Bytes salt;
  std::string listingId;
  uint32_t keyEpoch = 0;
  uint64_t expiresAt = 0;
};

struct DelegatedEnvelopeCreateFields {
  Hash intentId{};
  Address deliverer{};
  Hash dataKeyHash{};
  std::string listingId;
  uint32_t keyEpoch = 0;
  uint64_t expiresAt = 0;
  Address recipient{};
  std::string algorithm;
  core::Bytes encryptedDataKey;
  core::Bytes nonce;
  core::Bytes ephemeralPublicKey;
  core::Bytes salt;
};

Hash domainSeparator(uint64_t chain_id, const Address& verifying_contract);

// minPrice must lie in 0..2^256-1 (the keeper refuses others first); outside that range
// the call fails with "uint256 value out of range" instead of signing a wrapped value.
[[nodiscard]] core::Result<Hash> TransferIntentDigest(uint64_t chain_id,
                                                      const Address& verifying_contract,
                                                      const TransferIntentFields& f);
Hash EnvelopeCreateDigest(uint64_t chain_id, const Address& verifying_contract,
                          const EnvelopeCreateFields& f);
Hash DelegatedEnvelopeCreateDigest(uint64_t chain_id, const Address& verifying_contract,
                                   const DelegatedEnvelopeCreateFields& f);

}  // namespace zelk::storage
