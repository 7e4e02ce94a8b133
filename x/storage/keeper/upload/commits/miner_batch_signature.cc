/*
 * Checks that a batch digest was signed by the expected address: it normalises the recovery byte,
 * recovers the public key from the signature and compares the address derived from that key.
 */
#include "x/storage/keeper/upload/commits/miner_batch_signature.h"

#include <algorithm>
#include <array>

#include "platform/core/status_macros.h"
#include "platform/eth/address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Status verifyMinerBatchSignature(core::ByteView signature, const Hash& digest,
                                       const Address& expected) {
  eth::Signature copy{};
  if (signature.size() != copy.size()) return core::Fail("signature must be 65 bytes");
  std::copy(signature.begin(), signature.end(), copy.begin());
  // Works on the copy, so the caller's bytes keep their form. 27 becomes 0 and 28 becomes 1; 29
  // becomes 2 and is refused below, as is 26, which is left as it stands.
  if (copy[64] > 26) copy[64] = static_cast<uint8_t>(copy[64] - 27);
  if (copy[64] >= 2) {
    return core::Fail(Errorf("signature recovery id %d is invalid", {Dec(copy[64])}));
  }
  const eth::Hash32 message = eth::PersonalMessageDigest(digest);
  auto key = eth::RecoverAnyS(message, copy);
  if (!key) return core::Fail(core::Error::Wrap("recover miner signature", key.error()));
  const eth::Address signer = eth::AddressOf(*key);
  if (signer != expected) {
    return core::Fail(Errorf("signature signer %s, want %s",
                             {eth::ChecksumHex(signer), eth::LowerHex(expected)}));
  }
  return {};
}

}  // namespace zelk::storage::keeper
