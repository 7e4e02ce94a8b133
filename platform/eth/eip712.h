// EIP-712 typed structured data hashing, for callers that know their types:
//   typeHash     := Keccak-256(encodeType)     e.g. "Mail(Person from,Person to,string contents)"
//                                               "Person(string name,address wallet)"
//   structHash   := Keccak-256(typeHash || word_1 || ... || word_k)
//   domainSep    := structHash of EIP712Domain over the fields the domain has, in the order
//                   name, version, chainId, verifyingContract, salt
//   digest       := Keccak-256(0x19 0x01 || domainSep || structHash)
// Each member is one 32-byte word, made by the helpers below; a nested struct's word is its
// own StructHash. Arrays are not covered here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"

namespace zelk::eth {

using Word = std::array<uint8_t, 32>;

// --- words of member values --------------------------------------------------------------
// uint8..uint256: big-endian, left-padded with zeros.
Word Uint256Word(uint64_t v);
// Error "uint256 value out of range" (kValueOutOfRange) for v < 0 or v >= 2^256.
[[nodiscard]] core::Result<Word> Uint256Word(const core::BigInt& v);
// address: 12 zero bytes, then the 20 bytes.
Word AddressWord(const Address& a);
// bool: the uint256 0 or 1.
Word BoolWord(bool b);
// bytes32: the bytes as they are.
inline Word Bytes32Word(const std::array<uint8_t, 32>& b) { return b; }
// bytes and string: Keccak-256 of the content (of nothing when empty).
Word BytesWord(core::ByteView b);
Word StringWord(std::string_view s);

// --- hashes --------------------------------------------------------------------------------
Hash32 TypeHash(std::string_view encoded_type);
Hash32 StructHash(const Hash32& type_hash, std::span<const Word> words);

// The domain; an absent field is left out of both the type and the words.
struct Domain {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> version = std::nullopt;
  std::optional<uint64_t> chain_id = std::nullopt;
  std::optional<Address> verifying_contract = std::nullopt;
  std::optional<Hash32> salt = std::nullopt;
};

// "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract,
// bytes32 salt)" with only the fields present.
std::string DomainTypeString(const Domain& domain);
Hash32 DomainSeparator(const Domain& domain);

Hash32 TypedDataDigest(const Hash32& domain_separator, const Hash32& struct_hash);

}  // namespace zelk::eth
