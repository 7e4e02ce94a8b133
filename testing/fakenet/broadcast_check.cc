/*
 * Decodes a signed transaction down to its one signer and tests the signature and sequence against
 * that signer's account. The three public functions each start from Decode and keep no state
 * between calls. CheckBroadcast then goes from account lookup to signature to sequence, and the
 * first step that fails decides the code. The costly signature recovery can be made beforehand
 * with RecoverBroadcastSignature and handed in.
 */
#include "testing/fakenet/broadcast_check.h"

#include "config/address_conversion.h"
#include "platform/core/base64.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/public_key.h"
#include "platform/eth/signature.h"
#include "platform/proto/message.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"

namespace zelk::fakenet {
namespace {

constexpr uint32_t kCodeTxDecode = 2;
constexpr uint32_t kCodeUnauthorized = 4;
constexpr uint32_t kCodeUnknownAddress = 9;
constexpr uint32_t kCodeWrongSequence = 32;

BroadcastCheck Refuse(std::string signer, uint32_t code, std::string log) {
  return {std::move(signer), BroadcastRefusal{code, std::move(log)}};
}

// The transaction's parts the check reads, when they decode.
struct Decoded {
  cosmos::tx::v1beta1::TxRaw raw;
  cosmos::tx::v1beta1::AuthInfo auth;
  std::optional<eth::PublicKey> pub;  // always set once decoded
  std::string signer;
};

std::optional<Decoded> Decode(core::ByteView tx_bytes) {
  namespace txpb = cosmos::tx::v1beta1;
  Decoded d;
  cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
  // The order matters: the chain stops at the first failure, so SignerInfos[0] is read only once
  // the count is known to be 1, and the key's Value only once the key is present.
  if (!proto::UnmarshalFresh(d.raw, tx_bytes) ||
      !proto::UnmarshalFresh(d.auth, d.raw.AuthInfoBytes) || d.auth.SignerInfos.size() != 1 ||
      !d.auth.SignerInfos[0].PublicKey ||
      !proto::UnmarshalFresh(key, d.auth.SignerInfos[0].PublicKey->Value)) {
    return std::nullopt;
  }
  auto pub = eth::PublicKey::Parse(key.Key);
  if (!pub) return std::nullopt;
  auto signer = config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(*pub)));
  if (!signer) return std::nullopt;
  d.pub = std::move(*pub);
  d.signer = std::move(*signer);
  return d;
}

bool Recovers(const Decoded& d, core::ByteView signature, const std::string& chain_id,
              uint64_t account_number) {
  cosmos::tx::v1beta1::SignDoc doc;
  // The body and auth info go in exactly as received and aren't encoded again, because the hash
  // covers their bytes and a different but equivalent encoding would recover another key.
  doc.BodyBytes = d.raw.BodyBytes;
  doc.AuthInfoBytes = d.raw.AuthInfoBytes;
  doc.ChainId = chain_id;
  doc.AccountNumber = account_number;
  auto doc_bytes = doc.Marshal();
  if (!doc_bytes) return false;
  auto recovered = eth::RecoverLowS(eth::Keccak256(*doc_bytes), signature);
  return recovered && *recovered == *d.pub;
}

}  // namespace

std::optional<std::string> BroadcastSigner(core::ByteView tx_bytes) {
  auto d = Decode(tx_bytes);
  if (!d) return std::nullopt;
  return std::move(d->signer);
}

SignatureRecovery RecoverBroadcastSignature(core::ByteView tx_bytes,
                                            const std::string& signature_base64,
                                            const std::string& chain_id, uint64_t account_number) {
  auto d = Decode(tx_bytes);
  auto signature = core::Base64DecodeStrict(signature_base64);
  // The account number is returned even when the result is invalid, so CheckBroadcast can still
  // match it.
  return {account_number, d && signature && Recovers(*d, *signature, chain_id, account_number)};
}

BroadcastCheck CheckBroadcast(
    core::ByteView tx_bytes, const std::string& signature_base64, const std::string& chain_id,
    const std::function<std::optional<CheckedAccount>(const std::string&)>& lookup,
    const std::optional<SignatureRecovery>& recovered) {
  auto d = Decode(tx_bytes);
  auto signature = core::Base64DecodeStrict(signature_base64);
  // The signer is left empty here even when only the base64 signature fails to decode.
  if (!d || !signature) return Refuse("", kCodeTxDecode, "tx parse error");
  const std::string& signer = d->signer;
  // The lookup precedes the signature because the account number is part of the signed document;
  // an unknown account therefore gives 9, never 4.
  auto account = lookup(signer);
  if (!account) return Refuse(signer, kCodeUnknownAddress, "account " + signer + " not found");
  // Only the account number is compared, so the caller must have made `recovered` from the same
  // bytes, signature and chain id. A recovery for number 5 when the lookup gives 6 is ignored and
  // made anew for 6.
  const bool valid = recovered && recovered->account_number == account->account_number
                         ? recovered->valid
                         : Recovers(*d, *signature, chain_id, account->account_number);
  if (!valid) return Refuse(signer, kCodeUnauthorized, "signature verification failed");
  const uint64_t got = d->auth.SignerInfos[0].Sequence;
  // The sequence sits in the auth info the signature covers, so by now it is known to be the
  // signer's own. With the account at 7 and 6 in the transaction, the log says "expected 7, got
  // 6".
  if (got != account->sequence) {
    return Refuse(signer, kCodeWrongSequence,
                  "account sequence mismatch, expected " + std::to_string(account->sequence) +
                      ", got " + std::to_string(got) + ": incorrect account sequence");
  }
  return {signer, std::nullopt};
}

}  // namespace zelk::fakenet
