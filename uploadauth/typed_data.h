// The EIP-712 typed data of an upload authorization:
//   domain  := EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)
//              name "Zelk Upload", version "1", chainId the network's EVM chain id,
//              verifyingContract 0x0000000000000000000000000000000000000A03
//   Upload  := Upload(bytes32 intentId,bytes32 shardHash,uint64 shardSize,address miner,
//                     uint64 nonce,uint64 expiry)
//   digest  := Keccak-256(0x19 0x01 || DomainSeparator(chainId) || StructHash(upload))
// Signatures are r (32) || s (32) || v (1); Sign writes v = 0 or 1, Recover also reads 27 or 28.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"

namespace zelk::uploadauth {

inline constexpr std::string_view kDomainName = "Zelk Upload";
inline constexpr std::string_view kDomainVersion = "1";
inline constexpr std::string_view kUploadType =
    "Upload(bytes32 intentId,bytes32 shardHash,uint64 shardSize,address miner,uint64 nonce,"
    "uint64 expiry)";

// The storage precompile, the domain's verifying contract.
inline constexpr eth::Address kVerifyingContract = {0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x03};

struct Upload {
  std::array<uint8_t, 32> intent_id{};
  std::array<uint8_t, 32> shard_hash{};
  uint64_t shard_size = 0;
  eth::Address miner{};
  uint64_t nonce = 0;
  uint64_t expiry = 0;  // Unix seconds
};

eth::Hash32 DomainSeparator(uint64_t chain_id);
eth::Hash32 StructHash(const Upload& upload);
eth::Hash32 Digest(uint64_t chain_id, const Upload& upload);

eth::Signature Sign(uint64_t chain_id, const eth::PrivateKey& key, const Upload& upload);

// The signer's address. A signature of another length than 65 fails with the malformed error
// wrapped as "%w: %d bytes, want 65"; a failed recovery as "%w: %v". The caller's bytes are
// not changed; no check on s beyond what the recovery makes.
[[nodiscard]] core::Result<eth::Address> Recover(uint64_t chain_id, core::ByteView signature,
                                                 const Upload& upload);

}  // namespace zelk::uploadauth
