/*
 * Turns the raw bytes of a signed transaction into a DecodedTx or an error value. The first byte
 * picks the legacy or the dynamic fee decoder; either one RLP-decodes the list, reads the fields
 * by position, rebuilds the payload that was signed and recovers the sender from its Keccak-256
 * digest. A decoder fills a local DecodedTx step by step and returns it only after recovery
 * succeeds, so a caller gets a complete one or none. The first failure returns at once, so the
 * order of the reads decides which error a transaction with several faults reports.
 */
#include "platform/eth/signed_tx.h"

#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/eth/errors.h"
#include "platform/eth/rlp.h"
#include "platform/eth/signature.h"

namespace zelk::eth {
namespace {

// Serves twice: it selects the decoder, and it is the first byte of the payload hashed for
// signing.
constexpr uint8_t kDynamicFeeType = 0x02;

core::Error Invalid(std::string_view field, std::string_view reason) {
  return InvalidTransactionError("invalid transaction: " + std::string(field) + ": " +
                                 std::string(reason));
}

core::Error BadSignatureValues() { return InvalidTransactionError("invalid transaction v, r, s values"); }

// A canonical RLP integer of at most `max_bytes` bytes.
core::Result<core::BigInt> Integer(const RlpItem& item, std::string_view field, size_t max_bytes) {
  if (item.is_list) return core::Fail(Invalid(field, "want a string"));
  // RLP writes zero as the empty string, so an empty item passes and reads as 0, while a lone 0x00
  // byte is refused.
  if (!item.bytes.empty() && item.bytes[0] == 0) {
    return core::Fail(Invalid(field, "non-canonical integer (leading zero bytes)"));
  }
  // The first byte is known to be nonzero here, so the byte count alone bounds the value. The
  // callers pass 8 or 32, which is why two messages are enough.
  if (item.bytes.size() > max_bytes) {
    return core::Fail(Invalid(field, max_bytes == 8 ? "integer exceeds 64 bits" : "integer exceeds 256 bits"));
  }
  core::BigInt v = 0;
  // Big-endian fold: the bytes f2 4a give 242, then 242 × 256 + 74 = 62026.
  for (uint8_t b : item.bytes) v = (v << 8) | core::BigInt(b);
  return v;
}

core::Result<uint64_t> Uint64(const RlpItem& item, std::string_view field) {
  ASSIGN_OR_RETURN(core::BigInt v, Integer(item, field, 8));
  // Loses no bits, since Integer has already refused more than 8 bytes.
  return v.convert_to<uint64_t>();
}

core::Result<std::optional<Address>> Recipient(const RlpItem& item) {
  if (item.is_list) return core::Fail(Invalid("to", "want a string"));
  // A success that holds an empty optional, distinct from the error that a wrong length gives.
  if (item.bytes.empty()) return std::optional<Address>();
  if (item.bytes.size() != 20) return core::Fail(Invalid("to", "want 20 bytes"));
  Address a{};
  std::copy(item.bytes.begin(), item.bytes.end(), a.begin());
  return std::optional<Address>(a);
}

// The fields both types share, at their places in the list.
core::Status ReadCommon(const std::vector<RlpItem>& f, size_t nonce, size_t gas, size_t to,
                        DecodedTx& tx) {
  ASSIGN_OR_RETURN(tx.nonce, Uint64(f[nonce], "nonce"));
  ASSIGN_OR_RETURN(tx.gas_limit, Uint64(f[gas], "gas"));
  ASSIGN_OR_RETURN(tx.to, Recipient(f[to]));
  // Value and data directly follow `to` in both layouts (3, 4, 5 and 5, 6, 7), so one index places
  // all three. The caller must have checked the list's length before.
  ASSIGN_OR_RETURN(tx.value, Integer(f[to + 1], "value", 32));
  if (f[to + 2].is_list) return core::Fail(Invalid("data", "want a string"));
  tx.data = f[to + 2].bytes;
  return {};
}

// r || s || y_parity from the RLP integers, refusing what EIP-2 refuses.
core::Result<Signature> SignatureOf(const RlpItem& r_item, const RlpItem& s_item, uint8_t parity) {
  // Only the checks matter here: the bytes themselves are the signature's.
  RETURN_IF_ERROR(Integer(r_item, "r", 32));
  RETURN_IF_ERROR(Integer(s_item, "s", 32));
  Signature sig{};
  // RLP integers drop leading zeros, so r and s are right-aligned in their 32-byte halves: a
  // 31-byte r starts at offset 1 and leaves sig[0] zero. The length checks above keep both offsets
  // from wrapping below zero.
  std::copy(r_item.bytes.begin(), r_item.bytes.end(), sig.begin() + (32 - r_item.bytes.size()));
  std::copy(s_item.bytes.begin(), s_item.bytes.end(), sig.begin() + (64 - s_item.bytes.size()));
  sig[64] = parity;
  return sig;
}

core::Status Recover(const Hash32& digest, const Signature& sig, DecodedTx& tx) {
  // The default form takes a recovery id of 0 or 1, and both decoders reduce v to that before they
  // call.
  auto key = RecoverLowS(digest, sig);
  if (!key) {
    // r or s out of range and a high s are refused before any recovery is tried.
    if (key.error().Is(kHighS) || key.error().Text() == SignatureOutOfRangeError().Text()) {
      return core::Fail(BadSignatureValues());
    }
    return core::Fail(InvalidTransactionError("invalid sender: " + key.error().Text()));
  }
  tx.from = AddressOf(*key);
  return {};
}

core::Result<DecodedTx> DecodeLegacy(core::ByteView raw) {
  auto list = RlpDecode(raw);
  if (!list) return core::Fail(InvalidTransactionError("invalid transaction: " + list.error().Text()));
  // Must come before any f[i] below, which index without a check of their own.
  if (!list->is_list || list->items.size() != 9) {
    return core::Fail(InvalidTransactionError("invalid transaction: want a list of 9 fields"));
  }
  const std::vector<RlpItem>& f = list->items;
  DecodedTx tx;
  tx.type = TxType::kLegacy;
  RETURN_IF_ERROR(ReadCommon(f, 0, 2, 3, tx));
  ASSIGN_OR_RETURN(tx.max_fee_per_gas, Integer(f[1], "gasPrice", 32));
  tx.max_priority_fee_per_gas = tx.max_fee_per_gas;
  ASSIGN_OR_RETURN(core::BigInt v, Integer(f[6], "v", 32));
  uint8_t parity = 0;
  // Nonce to data, taken as decoded items rather than from tx, so the digest covers the fields as
  // they arrived.
  std::vector<RlpItem> signed_fields(f.begin(), f.begin() + 6);
  if (v == 27 || v == 28) {
    parity = static_cast<uint8_t>(v.convert_to<unsigned>() - 27);
  } else if (v >= 35) {
    // For example v = 37 gives chain id 1 and parity 0, and v = 38 gives chain id 1 and parity 1.
    tx.chain_id = (v - 35) / 2;
    parity = static_cast<uint8_t>(((v - 35) % 2).convert_to<unsigned>());
    // EIP-155 signs nine items: the six fields, the chain id and two zeros. Without these three
    // the digest differs and another key would be recovered.
    signed_fields.push_back(RlpItem::Uint(*tx.chain_id));
    signed_fields.push_back(RlpItem::Uint(uint64_t{0}));
    signed_fields.push_back(RlpItem::Uint(uint64_t{0}));
  } else {
    // Reached for v from 0 to 26 and from 29 to 34.
    return core::Fail(BadSignatureValues());
  }
  ASSIGN_OR_RETURN(Signature sig, SignatureOf(f[7], f[8], parity));
  RETURN_IF_ERROR(Recover(Keccak256(RlpEncode(RlpItem::List(std::move(signed_fields)))), sig, tx));
  tx.hash = Keccak256(raw);
  return tx;
}

// Expects the type byte at raw[0], which the dispatch in DecodeSignedTx has checked.
core::Result<DecodedTx> DecodeDynamicFee(core::ByteView raw) {
  auto list = RlpDecode(raw.subspan(1));
  if (!list) return core::Fail(InvalidTransactionError("invalid transaction: " + list.error().Text()));
  if (!list->is_list || list->items.size() != 12) {
    return core::Fail(InvalidTransactionError("invalid transaction: want a list of 12 fields"));
  }
  const std::vector<RlpItem>& f = list->items;
  DecodedTx tx;
  tx.type = TxType::kDynamicFee;
  ASSIGN_OR_RETURN(core::BigInt chain_id, Integer(f[0], "chainId", 32));
  tx.chain_id = chain_id;
  RETURN_IF_ERROR(ReadCommon(f, 1, 4, 5, tx));
  ASSIGN_OR_RETURN(tx.max_priority_fee_per_gas, Integer(f[2], "maxPriorityFeePerGas", 32));
  ASSIGN_OR_RETURN(tx.max_fee_per_gas, Integer(f[3], "maxFeePerGas", 32));
  // Just the kind is checked here, but the entries are encoded again into the signing payload
  // below, so the signature still covers them.
  if (!f[8].is_list) return core::Fail(Invalid("accessList", "want a list"));
  ASSIGN_OR_RETURN(core::BigInt parity, Integer(f[9], "yParity", 32));
  // Compared before the narrowing to a byte: a yParity of 256, cut first, would pass as 0.
  if (parity > 1) return core::Fail(BadSignatureValues());
  ASSIGN_OR_RETURN(Signature sig, SignatureOf(f[10], f[11], static_cast<uint8_t>(parity.convert_to<unsigned>())));
  core::Bytes payload{kDynamicFeeType};
  const core::Bytes body = RlpEncode(RlpItem::List(std::vector<RlpItem>(f.begin(), f.begin() + 9)));
  payload.insert(payload.end(), body.begin(), body.end());
  RETURN_IF_ERROR(Recover(Keccak256(payload), sig, tx));
  // Hashes raw with its type byte, although the list was read from the bytes after it.
  tx.hash = Keccak256(raw);
  return tx;
}

}  // namespace

core::Result<DecodedTx> DecodeSignedTx(core::ByteView raw) {
  // Has to precede the reads of raw[0].
  if (raw.empty()) return core::Fail(InvalidTransactionError("transaction is empty"));
  // A legacy transaction is an RLP item (a list, when it is one), whose first byte is 0x80
  // or more; below 0x80 it is an EIP-2718 type byte.
  if (raw[0] >= 0x80) return DecodeLegacy(raw);
  if (raw[0] == kDynamicFeeType) return DecodeDynamicFee(raw);
  return core::Fail(InvalidTransactionError("transaction type not supported"));
}

}  // namespace zelk::eth
