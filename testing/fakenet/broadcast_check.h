// What the fake gateway checks of a broadcast before it takes it, as the chain's ante handler
// would: the transaction bytes decode as TxRaw with an AuthInfo of one signer whose key is an
// Ethereum-style secp256k1 key; the signature sent apart recovers, over Keccak-256 of the
// SIGN_MODE_DIRECT sign document (body bytes, auth info bytes, chain id, the account's number),
// to that key; and the signer's sequence is the account's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/bytes.h"

namespace zelk::fakenet {

// An account as the check reads it.
struct CheckedAccount {
  uint64_t account_number = 0, sequence = 0;
};

// The refusal of a broadcast: the chain's code and log.
struct BroadcastRefusal {
  uint32_t code = 0;
  std::string log;
};

struct BroadcastCheck {
  // The signer's bech32 account address (empty when the transaction does not decode).
  std::string signer;
  std::optional<BroadcastRefusal> refusal;
};

// The signature's recovery, the dearest part of the check and the only one that needs no state
// but the account number of the sign document, made ahead of the rest: whether the signature
// recovers to the signer's key for that number.
struct SignatureRecovery {
  uint64_t account_number = 0;
  bool valid = false;
};

// The bech32 account address of the key the transaction's one signer info carries; none when
// the bytes or the key do not decode.
std::optional<std::string> BroadcastSigner(core::ByteView tx_bytes);

// The recovery for `account_number`; invalid when anything of it does not decode.
SignatureRecovery RecoverBroadcastSignature(core::ByteView tx_bytes,
                                            const std::string& signature_base64,
                                            const std::string& chain_id, uint64_t account_number);

// `lookup` gives the account of a bech32 address, or nothing when there is none. `recovered`,
// when it was made for the account number `lookup` gives, stands for the recovery; otherwise
// the check recovers the signature itself.
// Codes: 2 "tx parse error" (bytes, key or signature that do not decode), 9 "account %s not
// found", 4 "signature verification failed", 32 "account sequence mismatch, expected %d, got
// %d: incorrect account sequence".
BroadcastCheck CheckBroadcast(
    core::ByteView tx_bytes, const std::string& signature_base64, const std::string& chain_id,
    const std::function<std::optional<CheckedAccount>(const std::string&)>& lookup,
    const std::optional<SignatureRecovery>& recovered = std::nullopt);

}  // namespace zelk::fakenet
