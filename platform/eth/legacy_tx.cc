/*
 * Encodes legacy transactions for signing and in raw form. SignLegacyTx signs the digest from
 * LegacySigningHash, then encodes the same leading fields again, with the signature where the
 * chain id and two zeros stood.
 */
#include "platform/eth/legacy_tx.h"

#include <vector>

#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"

namespace zelk::eth {
namespace {

std::vector<RlpItem> LegacyFields(const LegacyTx& tx) {
  return {RlpItem::Uint(tx.nonce),
          RlpItem::Uint(tx.gas_price),
          RlpItem::Uint(tx.gas_limit),
          tx.to ? RlpItem::String(*tx.to) : RlpItem::String({}),
          RlpItem::Uint(tx.value),
          RlpItem::String(tx.data)};
}

}  // namespace

Hash32 LegacySigningHash(const LegacyTx& tx) {
  std::vector<RlpItem> fields = LegacyFields(tx);
  fields.push_back(RlpItem::Uint(tx.chain_id));
  // Zero becomes the empty string, so each of these two items adds the single byte 0x80 to the
  // payload.
  fields.push_back(RlpItem::Uint(uint64_t{0}));
  fields.push_back(RlpItem::Uint(uint64_t{0}));
  return Keccak256(RlpEncode(RlpItem::List(std::move(fields))));
}

SignedTx SignLegacyTx(const LegacyTx& tx, const PrivateKey& key) {
  const Signature sig = Sign(key, LegacySigningHash(tx));
  std::vector<RlpItem> fields = LegacyFields(tx);
  // Sign leaves 0 or 1 in sig[64], so chain id 1 gives 37 or 38.
  fields.push_back(RlpItem::Uint(tx.chain_id * 2 + 35 + core::BigInt(sig[64])));
  fields.push_back(RlpItem::Scalar(core::ByteView(sig).subspan(0, 32)));
  fields.push_back(RlpItem::Scalar(core::ByteView(sig).subspan(32, 32)));
  SignedTx out;
  out.raw = RlpEncode(RlpItem::List(std::move(fields)));
  out.hash = Keccak256(out.raw);
  return out;
}

}  // namespace zelk::eth
