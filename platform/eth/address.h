// Ethereum account addresses: the last 20 bytes of the Keccak-256 of a public key's 64-byte
// X || Y; their text forms "0x" + 40 hexadecimal digits, lower case or EIP-55 mixed case.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"

namespace zelk::eth {

using Address = std::array<uint8_t, 20>;

Address AddressOf(const PublicKey& key);
Address AddressOf(const PrivateKey& key);

// "0x" and 40 digits whose letters are upper case where the matching nibble of
// Keccak-256(lower-case hex text) is 8 or more (EIP-55).
std::string ChecksumHex(const Address& address);
// "0x" and 40 lower-case digits.
std::string LowerHex(const Address& address);

enum class AddressPrefix {
  kRequired,  // "0x" or "0X" must come first
  kOptional,  // "0x", "0X" or nothing
};

// Parses 40 hexadecimal digits in any mix of case after the prefix. The case is not checked
// against the EIP-55 checksum and nothing is trimmed.
// Error (identity kInvalidAddress): "invalid address: want 0x and 40 hexadecimal digits", or
// with kOptional "invalid address: want 40 hexadecimal digits, 0x optional".
[[nodiscard]] core::Result<Address> ParseAddress(std::string_view text,
                                                 AddressPrefix prefix = AddressPrefix::kRequired);

}  // namespace zelk::eth
