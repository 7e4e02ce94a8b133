/*
 * Builds the EIP-712 digest of an upload and signs it or recovers its signer. Signing and recovery
 * go through the same digest, made from the chain's domain separator and the struct hash, so a
 * signature made for another chain id or field value recovers to another address.
 */
#include "uploadauth/typed_data.h"

#include <algorithm>
#include <string>

#include "platform/eth/eip712.h"
#include "platform/eth/public_key.h"
#include "uploadauth/errors.h"

namespace zelk::uploadauth {
namespace {

const eth::Hash32& UploadTypeHash() {
  // Hashed on first use and then kept; a local static is initialised once even with several
  // threads.
  static const eth::Hash32 hash = eth::TypeHash(kUploadType);
  return hash;
}

}  // namespace

eth::Hash32 DomainSeparator(uint64_t chain_id) {
  return eth::DomainSeparator(eth::Domain{.name = std::string(kDomainName),
                                          .version = std::string(kDomainVersion),
                                          .chain_id = chain_id,
                                          .verifying_contract = kVerifyingContract});
}

eth::Hash32 StructHash(const Upload& u) {
  // The words must stand in the member order of kUploadType; a swap would still compile but give a
  // digest other signers do not share.
  const std::array<eth::Word, 6> words = {
      eth::Bytes32Word(u.intent_id), eth::Bytes32Word(u.shard_hash), eth::Uint256Word(u.shard_size),
      eth::AddressWord(u.miner),     eth::Uint256Word(u.nonce),      eth::Uint256Word(u.expiry)};
  return eth::StructHash(UploadTypeHash(), words);
}

eth::Hash32 Digest(uint64_t chain_id, const Upload& upload) {
  return eth::TypedDataDigest(DomainSeparator(chain_id), StructHash(upload));
}

eth::Signature Sign(uint64_t chain_id, const eth::PrivateKey& key, const Upload& upload) {
  return eth::Sign(key, Digest(chain_id, upload));
}

core::Result<eth::Address> Recover(uint64_t chain_id, core::ByteView signature,
                                   const Upload& upload) {
  const core::Error malformed = MakeError(Reason::kMalformed);
  // Checked before the copy, which would otherwise overrun or only part-fill the 65-byte array.
  if (signature.size() != 65) {
    return core::Fail(core::Error::WrapText(
        malformed.Text() + ": " + std::to_string(signature.size()) + " bytes, want 65",
        malformed));
  }
  eth::Signature sig;
  std::copy(signature.begin(), signature.end(), sig.begin());
  // Works on the copy: 27 and 28 become 0 and 1, and lower values such as 5 go on unchanged for
  // the recovery to refuse.
  if (sig[64] >= 27) sig[64] -= 27;
  auto key = eth::RecoverAnyS(Digest(chain_id, upload), sig);
  if (!key) {
    return core::Fail(
        core::Error::WrapText(malformed.Text() + ": " + key.error().Text(), malformed));
  }
  return eth::AddressOf(*key);
}

}  // namespace zelk::uploadauth
