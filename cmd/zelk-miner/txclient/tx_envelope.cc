/*
 * Turns an UnsignedTx into the byte strings that are signed, broadcast and hashed. Body and auth
 * info are encoded once, and those same bytes go into both the sign document and the final TxRaw,
 * so the signature covers exactly what is sent. The order is EncodeUnsignedTx, EncodeSignDoc,
 * SignDirect, EncodeTxRaw, then TxHashHex on the result. The functions share no state.
 */
#include "cmd/zelk-miner/txclient/tx_envelope.h"

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/eth/hash.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"

namespace zelk::miner {

namespace txpb = cosmos::tx::v1beta1;

core::Result<EncodedTx> EncodeUnsignedTx(const UnsignedTx& tx) {
  txpb::TxBody body;
  for (const TxMessage& m : tx.messages) {
    auto& any = body.Messages.emplace_back();
    any.TypeUrl = m.type_url;
    any.Value = m.value;
  }
  body.Memo = tx.memo;

  cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
  key.Key.assign(tx.public_key.begin(), tx.public_key.end());
  // The key is marshalled first because an Any holds its content as finished bytes; a failure here
  // returns before the auth info is built.
  ASSIGN_OR_RETURN(core::Bytes key_bytes, key.Marshal());
  txpb::AuthInfo auth;
  auto& signer = auth.SignerInfos.emplace_back();
  auto& pub = signer.PublicKey.Emplace();
  pub.TypeUrl = std::string(kEthSecp256k1PubKeyTypeURL);
  pub.Value = std::move(key_bytes);
  signer.ModeInfo.Emplace().Single.Emplace().Mode =
      cosmos::tx::signing::v1beta1::SignMode::SIGN_MODE_DIRECT;
  signer.Sequence = tx.sequence;
  // Fee is emplaced even without a coin, since it also carries the gas limit; a fee-free
  // transaction just has an empty Amount.
  auto& fee = auth.Fee.Emplace();
  if (tx.fee) {
    auto& coin = fee.Amount.emplace_back();
    coin.Denom = tx.fee->denom;
    coin.Amount = tx.fee->amount;
  }
  fee.GasLimit = tx.gas_limit;

  EncodedTx out;
  ASSIGN_OR_RETURN(out.body_bytes, body.Marshal());
  ASSIGN_OR_RETURN(out.auth_info_bytes, auth.Marshal());
  return out;
}

core::Result<core::Bytes> EncodeTxRaw(const EncodedTx& parts,
                                      const std::vector<core::Bytes>& signatures) {
  txpb::TxRaw raw;
  raw.BodyBytes = parts.body_bytes;
  raw.AuthInfoBytes = parts.auth_info_bytes;
  // The signatures are taken as given, neither counted against the signers nor checked for length.
  raw.Signatures = signatures;
  return raw.Marshal();
}

core::Result<core::Bytes> EncodeSignDoc(const EncodedTx& parts, std::string_view chain_id,
                                        uint64_t account_number) {
  txpb::SignDoc doc;
  doc.BodyBytes = parts.body_bytes;
  doc.AuthInfoBytes = parts.auth_info_bytes;
  doc.ChainId = std::string(chain_id);
  doc.AccountNumber = account_number;
  return doc.Marshal();
}

eth::Signature SignDirect(const eth::PrivateKey& key, core::ByteView sign_doc) {
  return eth::Sign(key, eth::Keccak256(sign_doc));
}

std::string TxHashHex(core::ByteView tx_raw) {
  std::string hex = core::HexEncode(core::Sha256(tx_raw));
  for (char& c : hex) {
    // Shifts only a to f and leaves digits alone, so "3fa9" becomes "3FA9".
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

}  // namespace zelk::miner
