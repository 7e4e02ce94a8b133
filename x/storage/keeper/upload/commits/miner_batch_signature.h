// The check of a miner's co-signature over its receipt batch digest: a 65-byte recoverable
// secp256k1 signature (r | s | v) over the EIP-191 personal-message digest of the 32-byte batch
// digest. v may be 0, 1, 27 or 28. Any s in 1..n-1 is accepted: miner signers in the field
// produce both halves, so no lower-half rule applies here.
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Errors, in this order: "signature must be 65 bytes", "signature recovery id %d is invalid"
// (v after 27 is taken off), "recover miner signature: <cause>", "signature signer <EIP-55
// address>, want <0x lowercase expected>". `signature` is never changed.
core::Status verifyMinerBatchSignature(core::ByteView signature, const Hash& digest,
                                       const Address& expected);

}  // namespace zelk::storage::keeper
