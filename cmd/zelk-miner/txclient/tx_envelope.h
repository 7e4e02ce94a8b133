// The chain framework's envelope of one signed transaction as the miner builds it:
//   TxBody   := messages (each an Any of type URL and encoding), memo, timeout_height 0
//   AuthInfo := one SignerInfo (public key as Any "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey",
//               mode_info single SIGN_MODE_DIRECT, sequence), Fee (coins, gas_limit)
//   SignDoc  := body_bytes, auth_info_bytes, chain_id, account_number
//   TxRaw    := body_bytes, auth_info_bytes, signatures
// The signature is the 65-byte r || s || v (v 0 or 1) over Keccak-256 of the encoded SignDoc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"

namespace zelk::miner {

inline constexpr std::string_view kEthSecp256k1PubKeyTypeURL =
    "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey";
inline constexpr std::string_view kTxMemo = "zelk-miner";

// One message of a transaction: its type URL and its protobuf encoding.
struct TxMessage {
  std::string type_url;
  core::Bytes value;
};

struct FeeCoin {
  std::string denom;
  core::BigInt amount;
};

// What one transaction carries besides its signature.
struct UnsignedTx {
  std::vector<TxMessage> messages;
  std::string memo{kTxMemo};
  std::array<uint8_t, 33> public_key{};
  uint64_t sequence = 0;
  std::optional<FeeCoin> fee;  // none: a fee-free transaction
  uint64_t gas_limit = 0;
};

// The encoded parts of a transaction.
struct EncodedTx {
  core::Bytes body_bytes, auth_info_bytes;
};

// Errors: the encoder's, unchanged.
[[nodiscard]] core::Result<EncodedTx> EncodeUnsignedTx(const UnsignedTx& tx);
// The TxRaw of `parts` with these signatures.
[[nodiscard]] core::Result<core::Bytes> EncodeTxRaw(const EncodedTx& parts,
                                                    const std::vector<core::Bytes>& signatures);
[[nodiscard]] core::Result<core::Bytes> EncodeSignDoc(const EncodedTx& parts,
                                                      std::string_view chain_id,
                                                      uint64_t account_number);
// Keccak-256 of `sign_doc`, signed.
eth::Signature SignDirect(const eth::PrivateKey& key, core::ByteView sign_doc);
// 64 upper-case hexadecimal digits of the SHA-256 of `tx_raw`.
std::string TxHashHex(core::ByteView tx_raw);

}  // namespace zelk::miner
