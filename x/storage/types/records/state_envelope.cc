/*
 * Validates key envelopes and converts them to and from their stored bytes. Encoding validates,
 * then writes the fixed fields, the six lengths and the six variable parts. Decoding takes the
 * lengths through a decoder of their own, proves that they add up to the width of the value, then
 * reads everything from the start with a second decoder and validates the result. The order of the
 * lengths, of the parts and of the reads must stay the same in both directions.
 */
#include "x/storage/types/records/state_envelope.h"

#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/utf8_text.h"

namespace zelk::storage {
namespace {

// Counts the same six parts that EncodeEnvelope writes after the head. An algorithm of 10 bytes, a
// key of 48 and a nonce of 12, with the rest empty, give 140 + 70 = 210.
size_t EncodedSize(const Envelope& e) {
  return kEnvelopeHeadWidth + e.Algorithm.size() + e.EncryptedDataKey.size() + e.Nonce.size() +
         e.EphemeralPublicKey.size() + e.Salt.size() + e.ListingID.size();
}

}  // namespace

bool validEnvelopeRecipientType(uint8_t type) {
  // The types are the unbroken range 1 to 5, so two comparisons cover them. A type added past the
  // share type needs the upper bound moved.
  return type >= kEnvelopeRecipientOwner && type <= kEnvelopeRecipientShare;
}

core::Status validateEnvelope(const Envelope& e) {
  if (e.SchemaVersion != kSchemaVersion) {
    return core::Fail(
        Errorf("envelope schema version %d, want %d", {Dec(e.SchemaVersion), Dec(kSchemaVersion)}));
  }
  if (AllZero(e.IntentID) || AllZero(e.Owner)) {
    return core::Fail("envelope intent and owner must be nonzero");
  }
  if (!validEnvelopeRecipientType(e.RecipientType)) {
    return core::Fail(Errorf("envelope recipient type %d is invalid", {Dec(e.RecipientType)}));
  }
  // Only the address type demands a recipient; for the other four types an all-zero one passes.
  if (e.RecipientType == kEnvelopeRecipientAddress && AllZero(e.Recipient)) {
    return core::Fail("address envelope recipient must be nonzero");
  }
  if (e.Algorithm.size() > kEnvelopeMaxAlgorithm || !IsWellFormedUTF8(e.Algorithm)) {
    return core::Fail("envelope algorithm is oversized or invalid UTF-8");
  }
  // The binary parts have an upper bound alone, so an empty one passes.
  if (e.EncryptedDataKey.size() > kEnvelopeMaxCiphertext) {
    return core::Fail("envelope ciphertext is oversized");
  }
  if (e.Nonce.size() > kEnvelopeMaxNonce) return core::Fail("envelope nonce is oversized");
  if (e.EphemeralPublicKey.size() > kEnvelopeMaxEphemeralKey) {
    return core::Fail("envelope ephemeral public key is oversized");
  }
  if (e.Salt.size() > kEnvelopeMaxSalt) return core::Fail("envelope salt is oversized");
  if (e.ListingID.size() > kEnvelopeMaxListingID || !IsWellFormedUTF8(e.ListingID)) {
    return core::Fail("envelope listing id is oversized or invalid UTF-8");
  }
  if (e.ExpiresAtUnix < 0) return core::Fail("envelope expiry is negative");
  return {};
}

core::Result<core::Bytes> EncodeEnvelope(const Envelope& e) {
  if (auto ok = validateEnvelope(e); !ok) return core::Fail(ok.error());
  Encoder w(EncodedSize(e));
  w.U16(e.SchemaVersion);
  w.Bytes(e.IntentID);
  w.Bytes(e.Owner);
  w.U8(e.RecipientType);
  w.Bytes(e.Recipient);
  w.Bool(e.Revoked);
  w.I64(e.ExpiresAtUnix);
  w.Bytes(e.DataKeyHash);
  // KeyEpoch is the last member of the struct but stands before the lengths in the bytes.
  w.U32(e.KeyEpoch);
  // The casts lose nothing, as the validation has capped every part, the largest at 4096.
  w.U16(static_cast<uint16_t>(e.Algorithm.size()));
  w.U32(static_cast<uint32_t>(e.EncryptedDataKey.size()));
  w.U32(static_cast<uint32_t>(e.Nonce.size()));
  w.U32(static_cast<uint32_t>(e.EphemeralPublicKey.size()));
  w.U32(static_cast<uint32_t>(e.Salt.size()));
  w.U16(static_cast<uint16_t>(e.ListingID.size()));
  w.Bytes(core::AsBytes(e.Algorithm));
  w.Bytes(e.EncryptedDataKey);
  w.Bytes(e.Nonce);
  w.Bytes(e.EphemeralPublicKey);
  w.Bytes(e.Salt);
  w.Bytes(core::AsBytes(e.ListingID));
  return std::move(w).Take();
}

core::Result<Envelope> DecodeEnvelope(core::ByteView value) {
  if (value.size() < kEnvelopeHeadWidth) return core::Fail(ErrTruncatedCanonicalValue());
  // The lengths take 2 + 4 x 4 + 2 = 20 bytes, so this decoder starts at offset 120.
  Decoder lengths(value.subspan(kEnvelopeHeadWidth - 20));
  // Each declarator is evaluated in full before the next, so the reads run from left to right in
  // stored order. As arguments of one call they would have no fixed order.
  const size_t a = lengths.U16(), c = lengths.U32(), n = lengths.U32(), k = lengths.U32(),
               s = lengths.U32(), l = lengths.U16();
  // The caps are tested first, so the sum is formed from bounded lengths and cannot exceed 140 +
  // 4672 = 4812. Equality refuses short values and trailing bytes alike.
  if (a > kEnvelopeMaxAlgorithm || c > kEnvelopeMaxCiphertext || n > kEnvelopeMaxNonce ||
      k > kEnvelopeMaxEphemeralKey || s > kEnvelopeMaxSalt || l > kEnvelopeMaxListingID ||
      value.size() != kEnvelopeHeadWidth + a + c + n + k + s + l) {
    return core::Fail(Errorf("invalid envelope value width %d", {Dec(value.size())}));
  }
  Decoder d(value);
  Envelope e;
  e.SchemaVersion = d.U16();
  d.Fill(e.IntentID);
  d.Fill(e.Owner);
  e.RecipientType = d.U8();
  d.Fill(e.Recipient);
  // The flag comes back as a result of its own, and its error ends the decoding before later
  // fields are read.
  auto revoked = d.ReadBool();
  if (!revoked) return core::Fail(revoked.error());
  e.Revoked = *revoked;
  e.ExpiresAtUnix = d.I64();
  d.Fill(e.DataKeyHash);
  e.KeyEpoch = d.U32();
  (void)d.Bytes(20);  // the six lengths, read above
  e.Algorithm = d.Text(a);
  e.EncryptedDataKey = d.Bytes(c);
  e.Nonce = d.Bytes(n);
  e.EphemeralPublicKey = d.Bytes(k);
  e.Salt = d.Bytes(s);
  e.ListingID = d.Text(l);
  if (auto ok = validateEnvelope(e); !ok) return core::Fail(ok.error());
  return e;
}

}  // namespace zelk::storage
