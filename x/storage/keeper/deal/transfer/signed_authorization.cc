/*
 * Turns the raw fields of a signed authorisation into checked values: a 20-byte address, a nonzero
 * EVM chain id and the account behind a signature. The functions do not call one another; the
 * caller builds a digest from such fields and then asks for its signer.
 */
#include "x/storage/keeper/deal/transfer/signed_authorization.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "platform/eth/address.h"
#include "platform/eth/signature.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<Address> transferAddress20(core::ByteView bytes) {
  Address a{};
  if (bytes.size() != a.size()) {
    return core::Fail(Errorf("address must be 20 bytes, got %d", {Dec(bytes.size())}));
  }
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

core::Result<uint64_t> transferEVMChainID(const Keeper& k, chain::Context& ctx) {
  if (k.Evm() == nullptr) return core::Fail("EVM chain id is not configured");
  ASSIGN_OR_RETURN(uint64_t id, k.Evm()->ChainId(ctx));
  if (id == 0) return core::Fail("EVM chain id 0 cannot name a signing domain");
  return id;
}

core::Result<Address> recoverTransferSigner(core::ByteView signature, const Hash& digest) {
  if (signature.size() != 65) return core::Fail("signature must be 65 bytes");
  eth::Signature sig{};
  std::copy(signature.begin(), signature.end(), sig.begin());
  // Brings the legacy v down to a recovery id: 27 becomes 0 and 28 becomes 1. Values from 2 to 26
  // stay as they are and 29 becomes 2, so the test below refuses them.
  if (sig[64] >= 27) sig[64] = static_cast<uint8_t>(sig[64] - 27);
  auto fail = [](std::string text) {
    return core::Fail(core::Error::Wrap("recover signer", core::Error::New(std::move(text))));
  };
  if (sig[64] > 1) return fail("invalid recovery id: must be 0 or 1");
  if (!eth::IsLowS(sig)) return fail("signature S value exceeds half curve order (EIP-2)");
  auto key = eth::RecoverLowS(digest, sig);
  if (!key) return core::Fail(core::Error::Wrap("recover signer", key.error()));
  return eth::AddressOf(*key);
}

}  // namespace zelk::storage::keeper
