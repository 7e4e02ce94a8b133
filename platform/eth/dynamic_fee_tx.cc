/*
 * Builds type 2 transactions as bytes, hashes them for signing and assembles the signed form.
 * Fields supplies the nine unsigned items to both the signing hash and the raw transaction, so
 * what is signed and what is sent cannot drift apart.
 */
#include "platform/eth/dynamic_fee_tx.h"

#include <vector>

#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"

namespace zelk::eth {
namespace {

constexpr uint8_t kDynamicFeeTxType = 0x02;

// The order is part of the format; changing it changes the signing hash.
std::vector<RlpItem> Fields(const DynamicFeeTx& tx) {
  return {RlpItem::Uint(tx.chain_id),
          RlpItem::Uint(tx.nonce),
          RlpItem::Uint(tx.max_priority_fee_per_gas),
          RlpItem::Uint(tx.max_fee_per_gas),
          RlpItem::Uint(tx.gas_limit),
          tx.to ? RlpItem::String(*tx.to) : RlpItem::String({}),
          RlpItem::Uint(tx.value),
          RlpItem::String(tx.data),
          RlpItem::List({})};
}

core::Bytes Typed(const std::vector<RlpItem>& fields) {
  core::Bytes out{kDynamicFeeTxType};
  const core::Bytes body = RlpEncode(RlpItem::List(fields));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

Hash32 DynamicFeeSigningHash(const DynamicFeeTx& tx) { return Keccak256(Typed(Fields(tx))); }

SignedTx SignDynamicFeeTx(const DynamicFeeTx& tx, const PrivateKey& key) {
  const Signature sig = Sign(key, DynamicFeeSigningHash(tx));
  std::vector<RlpItem> fields = Fields(tx);
  // The signature holds r in bytes 0 to 31, s in 32 to 63 and the parity in byte 64, but the list
  // wants the parity first.
  fields.push_back(RlpItem::Uint(uint64_t{sig[64]}));
  fields.push_back(RlpItem::Scalar(core::ByteView(sig).subspan(0, 32)));
  fields.push_back(RlpItem::Scalar(core::ByteView(sig).subspan(32, 32)));
  SignedTx out;
  out.raw = Typed(fields);
  out.hash = Keccak256(out.raw);
  return out;
}

}  // namespace zelk::eth
