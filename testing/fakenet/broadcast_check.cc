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

}  // namespace

BroadcastCheck CheckBroadcast(
    core::ByteView tx_bytes, const std::string& signature_base64, const std::string& chain_id,
    const std::function<std::optional<CheckedAccount>(const std::string&)>& lookup) {
  namespace txpb = cosmos::tx::v1beta1;
  txpb::TxRaw raw;
  txpb::AuthInfo auth;
  cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
  if (!proto::UnmarshalFresh(raw, tx_bytes) ||
      !proto::UnmarshalFresh(auth, raw.AuthInfoBytes) || auth.SignerInfos.size() != 1 ||
      !auth.SignerInfos[0].PublicKey ||
      !proto::UnmarshalFresh(key, auth.SignerInfos[0].PublicKey->Value)) {
    return Refuse("", kCodeTxDecode, "tx parse error");
  }
  auto pub = eth::PublicKey::Parse(key.Key);
  auto signature = core::Base64DecodeStrict(signature_base64);
  if (!pub || !signature) return Refuse("", kCodeTxDecode, "tx parse error");
  auto signer = config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(*pub)));
  if (!signer) return Refuse("", kCodeTxDecode, "tx parse error");
  auto account = lookup(*signer);
  if (!account) return Refuse(*signer, kCodeUnknownAddress, "account " + *signer + " not found");

  txpb::SignDoc doc;
  doc.BodyBytes = raw.BodyBytes;
  doc.AuthInfoBytes = raw.AuthInfoBytes;
  doc.ChainId = chain_id;
  doc.AccountNumber = account->account_number;
  auto doc_bytes = doc.Marshal();
  auto recovered = doc_bytes ? eth::RecoverLowS(eth::Keccak256(*doc_bytes), *signature)
                             : core::Result<eth::PublicKey>(core::Fail("encode sign doc"));
  if (!recovered || !(*recovered == *pub)) {
    return Refuse(*signer, kCodeUnauthorized, "signature verification failed");
  }
  const uint64_t got = auth.SignerInfos[0].Sequence;
  if (got != account->sequence) {
    return Refuse(*signer, kCodeWrongSequence,
                  "account sequence mismatch, expected " + std::to_string(account->sequence) +
                      ", got " + std::to_string(got) + ": incorrect account sequence");
  }
  return {*signer, std::nullopt};
}

}  // namespace zelk::fakenet
