// EIP-191 version 0x45 ("personal_sign") message digests:
//   digest := Keccak-256( 0x19 "Ethereum Signed Message:" 0x0a decimal(len(message)) message )
// decimal(len) is the byte length in ASCII decimal without leading zeros ("32" for a digest).
#pragma once

#include <string>

#include "platform/core/bytes.h"
#include "platform/eth/hash.h"

namespace zelk::eth {

// "\x19Ethereum Signed Message:\n" followed by the decimal length.
std::string PersonalMessagePrefix(size_t message_length);

Hash32 PersonalMessageDigest(core::ByteView message);

}  // namespace zelk::eth
