// The EIP-712 message types of key envelopes (the storage module's) and of upload
// authorisations ("Zelk Upload"), as ethers' TypedDataEncoder takes them; shared by the oracle
// scripts that compute their digests.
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

export const UPLOAD_FIELDS = [
  { name: "intentId", type: "bytes32" },
  { name: "shardHash", type: "bytes32" },
  { name: "shardSize", type: "uint64" },
  { name: "miner", type: "address" },
  { name: "nonce", type: "uint64" },
  { name: "expiry", type: "uint64" },
];
