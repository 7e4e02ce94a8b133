// The storage module's EIP-712 message types of key envelopes, as ethers' TypedDataEncoder
// takes them; shared by the oracle scripts that compute envelope digests.
export const ENVELOPE_CREATE_FIELDS = [
  { name: "intentId", type: "bytes32" },
  { name: "recipient", type: "address" },
  { name: "recipientType", type: "string" },
  { name: "algorithm", type: "string" },
  { name: "encryptedDataKey", type: "bytes" },
  { name: "dataKeyHash", type: "bytes32" },
  { name: "nonce", type: "bytes" },
  { name: "ephemeralPublicKey", type: "bytes" },
  { name: "salt", type: "bytes" },
  { name: "listingId", type: "string" },
  { name: "keyEpoch", type: "uint32" },
  { name: "expiresAt", type: "uint64" },
];

export const DELEGATED_ENVELOPE_CREATE_FIELDS = [
  { name: "intentId", type: "bytes32" },
  { name: "deliverer", type: "address" },
  { name: "dataKeyHash", type: "bytes32" },
  { name: "listingId", type: "string" },
  { name: "keyEpoch", type: "uint32" },
  { name: "expiresAt", type: "uint64" },
  { name: "recipient", type: "address" },
  { name: "algorithm", type: "string" },
  { name: "encryptedDataKey", type: "bytes" },
  { name: "nonce", type: "bytes" },
  { name: "ephemeralPublicKey", type: "bytes" },
  { name: "salt", type: "bytes" },
];
