import type { EnvelopeRecord } from "../src/keys/envelopes";

// An envelope record as the gateway lists it (snake_case fields), for fake gateways in tests.
export function envelopeChainForm(e: EnvelopeRecord, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    recipient: e.recipient,
    recipient_type: e.recipientType,
    algorithm: e.algorithm,
    encrypted_data_key: e.encryptedDataKey,
    nonce: e.nonce,
    data_key_hash: e.dataKeyHash,
    ephemeral_public_key: e.ephemeralPublicKey ?? "",
    salt: e.salt ?? "",
    ...(e.kdf ? { kdf: { salt: e.kdf.salt } } : {}),
    ...extra,
  };
}
