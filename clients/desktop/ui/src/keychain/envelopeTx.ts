// A signed key envelope as the put message carries it: the authorised fields in bytes, in
// either message form.
import { addressToBytes, hexBytes } from "../chain/tx/addresses";
import { type JsonMessage, msgPutKeyEnvelopeJson } from "../chain/tx/jsonMessages";
import { type KeyEnvelopeFields, type ProtoMessage, msgPutKeyEnvelope } from "../chain/tx/messages";
import type { EnvelopeAuthorization } from "../keys/envelopeAuth";

export function envelopeMessageFields(intentId: string, auth: EnvelopeAuthorization): KeyEnvelopeFields {
  const fields: KeyEnvelopeFields = {
    intentId,
    recipient: addressToBytes(auth.recipient),
    recipientType: auth.recipientType,
    algorithm: auth.algorithm,
    encryptedDataKey: auth.encryptedDataKey,
    dataKeyHash: hexBytes(auth.dataKeyHash, 32),
    nonce: auth.nonce,
    ephemeralPublicKey: auth.ephemeralPublicKey,
    salt: auth.salt,
    listingId: auth.listingId,
    keyEpoch: auth.keyEpoch,
    expiresAt: auth.expiresAt,
  };
  if (auth.deliverer) fields.deliverer = addressToBytes(auth.deliverer);
  return fields;
}

// The protobuf form, signed by `signerBech32` (the owner of a local transaction).
export function putKeyEnvelopeMessage(signerBech32: string, intentId: string, auth: EnvelopeAuthorization): ProtoMessage {
  return msgPutKeyEnvelope({ ...envelopeMessageFields(intentId, auth), signer: signerBech32, signature: hexBytes(auth.signature, 65) });
}

// The JSON form with `master` as its signer, for gateway-built and agent transactions.
export function putKeyEnvelopeJson(master: string, intentId: string, auth: EnvelopeAuthorization): JsonMessage {
  return msgPutKeyEnvelopeJson({ ...envelopeMessageFields(intentId, auth), master, signature: auth.signature });
}
