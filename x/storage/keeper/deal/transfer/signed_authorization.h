// The pieces of a signed storage authorisation (an intent transfer offer, an envelope write):
// an address field of exactly 20 bytes, the EVM chain id that the storage module's EIP-712
// domain names, and the account that signed a digest. None reads module state.
//
// Signed authorisations are held to EIP-2: a signature whose s lies in the upper half of the
// group order is refused, so that no second, malleated form of an offer exists. (Miners'
// co-signatures of receipt batches are recovered without that rule; commits/ keeps them.)
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The bytes as an address; "address must be 20 bytes, got %d" for any other length.
core::Result<Address> transferAddress20(core::ByteView bytes);

// The chain id of the chain's EVM configuration. "EVM chain id is not configured" without an
// EVM service or before the EVM module has set its chain id; "EVM chain id 0 cannot name a
// signing domain" for 0, under which an offer would not be bound to any one chain.
core::Result<uint64_t> transferEVMChainID(const Keeper& k, chain::Context& ctx);

// The address that signed `digest`. The signature is r | s | v with v in 0, 1, 27 or 28.
// Errors: "signature must be 65 bytes"; behind "recover signer: ": "invalid recovery id: must
// be 0 or 1", "signature S value exceeds half curve order (EIP-2)", or the recovery's own.
core::Result<Address> recoverTransferSigner(core::ByteView signature, const Hash& digest);

}  // namespace zelk::storage::keeper
