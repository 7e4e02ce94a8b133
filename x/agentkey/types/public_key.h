// Public-key texts of agent keys and encryption keys, and the agent key's account address.
//
// text := ["0x"] hex        hex of either case; "0x" in lower case only
// bytes := 33 (0x02|0x03 X) | 65 (0x04 X Y)
// address := bech32("cosmos", last 20 bytes of Keccak-256(X || Y))
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::agentkey {

// Errors, each with its Reason (errors.h): "public key is not hex",
// "invalid compressed public key", "invalid uncompressed public key",
// "public key must be 33-byte compressed or 65-byte uncompressed hex".
core::Status ValidatePublicKey(std::string_view text);

// The agent key's bech32 account address. Errors, each with its Reason: "public key is not hex",
// "public key must be 33-byte compressed or 65-byte uncompressed hex", "invalid public key".
core::Result<std::string> AddressFromPublicKey(std::string_view text);

}  // namespace zelk::agentkey
