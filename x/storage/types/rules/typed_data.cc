/*
 * Builds the EIP-712 digests for the three storage messages. Each public digest function turns its
 * fields into an array of 32-byte words, then structDigest hashes them with the type hash and
 * joins the result to the domain separator. The type hashes and the hashed domain name and version
 * come from one shared constant set, while the chain id and contract are hashed anew on each call.
 * The functions change no state of their own, so calls may come in any order.
 */
#include "x/storage/types/rules/typed_data.h"

#include <array>

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "platform/eth/eip712.h"

namespace zelk::storage {
namespace {

// Written once on first use (thread-safe static initialisation), read-only afterwards.
struct Constants {
  Hash domain_type = eth::TypeHash(
      "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)");
  Hash name = eth::Keccak256(core::AsBytes(kStorageDomainName));
  Hash version = eth::Keccak256(core::AsBytes(kStorageDomainVersion));
  Hash transfer_intent = eth::TypeHash(kTransferIntentType);
  Hash envelope_create = eth::TypeHash(kEnvelopeCreateType);
  Hash delegated_envelope_create = eth::TypeHash(kDelegatedEnvelopeCreateType);
};

const Constants& K() {
  static const Constants k;
  return k;
}

// Both hashes must describe the same message: `words` has to hold one word per member of the type
// string behind type_hash, in that order. The span only views the caller's array, which stays
// alive until this returns.
Hash structDigest(uint64_t chain_id, const Address& verifying_contract, const Hash& type_hash,
                  std::span<const eth::Word> words) {
  return eth::TypedDataDigest(domainSeparator(chain_id, verifying_contract),
                              eth::StructHash(type_hash, words));
}

eth::Word Bytes(const core::Bytes& b) { return eth::BytesWord(b); }

}  // namespace

Hash domainSeparator(uint64_t chain_id, const Address& verifying_contract) {
  // Word order follows the domain type string: name, version, chainId, verifyingContract. The two
  // strings enter as hashes already computed in the constants.
  const std::array<eth::Word, 4> words = {K().name, K().version, eth::Uint256Word(chain_id),
                                          eth::AddressWord(verifying_contract)};
  return eth::StructHash(K().domain_type, words);
}

core::Result<Hash> TransferIntentDigest(uint64_t chain_id, const Address& verifying_contract,
                                        const TransferIntentFields& f) {
  // The price is converted first because it is the only word that can fail: a negative value or
  // one of 2^256 or more returns the error before anything is hashed. An absent price becomes 0
  // and so gives the same digest as an explicit 0.
  ASSIGN_OR_RETURN(eth::Word min_price, eth::Uint256Word(f.minPrice.value_or(core::BigInt(0))));
  // The order must match kTransferIntentType. Swapping `from` and `to`, for instance, would still
  // compile but yield a different digest, and existing signatures would no longer match.
  const std::array<eth::Word, 8> words = {eth::Bytes32Word(f.intentId),
                                          eth::AddressWord(f.from),
                                          eth::AddressWord(f.to),
                                          eth::AddressWord(f.deliverer),
                                          min_price,
                                          eth::StringWord(f.currency),
                                          eth::Uint256Word(f.expiry),
                                          eth::Uint256Word(f.nonce)};
  return structDigest(chain_id, verifying_contract, K().transfer_intent, words);
}

Hash EnvelopeCreateDigest(uint64_t chain_id, const Address& verifying_contract,
                          const EnvelopeCreateFields& f) {
  // Twelve words in the order of kEnvelopeCreateType. The variable-length members each shrink to
  // one hash word, so the array size stays fixed whatever the key, nonce or salt length.
  const std::array<eth::Word, 12> words = {eth::Bytes32Word(f.intentId),
                                           eth::AddressWord(f.recipient),
                                           eth::StringWord(f.recipientType),
                                           eth::StringWord(f.algorithm),
                                           Bytes(f.encryptedDataKey),
                                           eth::Bytes32Word(f.dataKeyHash),
                                           Bytes(f.nonce),
                                           Bytes(f.ephemeralPublicKey),
                                           Bytes(f.salt),
                                           eth::StringWord(f.listingId),
                                           eth::Uint256Word(f.keyEpoch),
                                           eth::Uint256Word(f.expiresAt)};
  return structDigest(chain_id, verifying_contract, K().envelope_create, words);
}

Hash DelegatedEnvelopeCreateDigest(uint64_t chain_id, const Address& verifying_contract,
                                   const DelegatedEnvelopeCreateFields& f) {
  // This order is not that of the plain envelope: deliverer comes second, the epoch and expiry
  // move ahead of recipient, and salt is last. A member added to the type string needs its word at
  // the same position here.
  const std::array<eth::Word, 12> words = {
      eth::Bytes32Word(f.intentId),    eth::AddressWord(f.deliverer),
      eth::Bytes32Word(f.dataKeyHash), eth::StringWord(f.listingId),
      eth::Uint256Word(f.keyEpoch),    eth::Uint256Word(f.expiresAt),
      eth::AddressWord(f.recipient),   eth::StringWord(f.algorithm),
      Bytes(f.encryptedDataKey),       Bytes(f.nonce),
      Bytes(f.ephemeralPublicKey),     Bytes(f.salt)};
  return structDigest(chain_id, verifying_contract, K().delegated_envelope_create, words);
}

}  // namespace zelk::storage
