// The peer id that belongs to a miner's announced public key.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

// The base58btc peer id of a public key given as hexadecimal text: white space is trimmed at
// both ends, then one leading "0x" (lower-case x only) is dropped, and the digits (either case)
// must decode to a SEC 1 secp256k1 point (compressed, uncompressed or hybrid). Errors:
//   "miner public key: %w"                          the hexadecimal decoder's error
//   "miner public key is not a secp256k1 key: %w"   any other length, prefix byte or point
// The compressed and uncompressed forms of one key give the same id.
core::Result<std::string> PeerIDForPublicKey(std::string_view public_key_hex);

}  // namespace zelk::storage
