import { readVectorFile } from "../../test/vectors";
import { ecdhSharedSecret } from "./curve";
import { createEnvelopeDigest, delegatedEnvelopeCreateDigest, envelopeAuthorization, envelopeAuthorizationWithSigner, envelopeFields, missingEnvelopePermissions } from "./envelopeAuth";
import {
  buildAddressEnvelope,
  buildOwnerEnvelope,
  ecdhUnwrap,
  ecdhUnwrapWithSharedSecret,
  ecdhWrap,
  hashDataKey,
  openKeyWrapEnvelope,
  parseChainEnvelope,
  unwrap,
  verifyDataKey,
  wrap,
  type EnvelopeRecord,
} from "./envelopes";
import { hexToBytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";
import { KeyError } from "./keyError";

interface AuthorizationVector {
  name: string;
  signing_key: string;
  evm_chain_id: number;
  deliverer?: string;
  envelope: EnvelopeRecord;
  owner: string;
  recipient_type_number: number;
  digest: string;
  signature: string;
}
interface AddressWrapVector {
  name: string;
  data_key: string;
  recipient_key: string;
  recipient_address: string;
  ephemeral_key: string;
  salt: string;
  nonce: string;
  recipient_public_key: string;
  ephemeral_public_key: string;
  shared_secret: string;
  encrypted_data_key: string;
  nonce_base64: string;
}
interface KeyWrapVector {
  name: string;
  data_key: string;
  wrapping_key: string;
  nonce: string;
  label: string;
  encrypted_data_key: string;
  encrypted_data_key_hex: string;
  nonce_base64: string;
  data_key_hash: string;
}
const vectors = readVectorFile<{ authorizations: AuthorizationVector[]; address_wraps: AddressWrapVector[]; key_wraps: KeyWrapVector[] }>("desktop_envelopes.json");

describe("envelope authorisations (ethers' EIP-712 under the keeper's domain)", () => {
  it.each(vectors.authorizations.map((v) => [v.name, v] as const))("%s", async (_name, v) => {
    const envelope = { ...v.envelope, owner: v.owner };
    const options = { evmChainId: v.evm_chain_id, ...(v.deliverer ? { deliverer: v.deliverer } : {}) };
    const { fields, digest } = envelopeFields(envelope, options);
    expect(bytesToHexString(digest)).toBe(v.digest);
    expect(fields.recipientType).toBe(v.recipient_type_number);
    expect(fields.deliverer).toBe(v.deliverer);
    const signed = envelopeAuthorization(envelope, { ...options, ownerPrivateKey: v.signing_key });
    expect(signed.signature).toBe(v.signature);
    // Through a TxSigner whose recovery byte is 0 or 1.
    const raw = hexToBytes(v.signature.slice(2));
    raw[64] = (raw[64] as number) - 27;
    const viaSigner = await envelopeAuthorizationWithSigner(envelope, {
      ...options,
      ownerAddress: v.owner.toUpperCase().replace("0X", "0x"),
      signDigest: async (d) => (bytesToHexString(d) === v.digest ? raw : new Uint8Array(65)),
    });
    expect(viaSigner.signature).toBe(v.signature);
  });

  it("signs a share with the zero recipient", () => {
    const share = vectors.authorizations.find((v) => v.envelope.recipientType === "share") as AuthorizationVector;
    expect(envelopeFields({ ...share.envelope, owner: share.owner }, { evmChainId: 1 }).fields.recipient).toBe("0x" + "0".repeat(40));
  });

  const base = vectors.authorizations[0] as AuthorizationVector;
  const envelope = { ...base.envelope, owner: base.owner };
  it.each([
    [() => envelopeAuthorization(envelope, { evmChainId: 1 }), "an envelope authorization needs a signing key: pass ownerPrivateKey or agentPrivateKey"],
    [() => envelopeAuthorization(envelope, { evmChainId: 1, ownerPrivateKey: "00".repeat(31) + "01" }), "ownerPrivateKey does not belong to the envelope owner"],
    [() => envelopeFields({ ...envelope, recipientType: "friend" }, { evmChainId: 1 }), "unknown recipient type: friend"],
    [() => envelopeFields({ ...envelope, intentId: "abc" }, { evmChainId: 1 }), "intentId is not 32 bytes of hex: abc"],
    [() => envelopeFields({ ...envelope, recipient: "0x12" }, { evmChainId: 1 }), "invalid address: 0x12"],
    [() => envelopeFields({ ...envelope, keyEpoch: -1 }, { evmChainId: 1 }), "uint256 cannot be negative"],
    [
      () => envelopeAuthorizationWithSigner(envelope, { evmChainId: 1, ownerAddress: "0x" + "1".repeat(40), signDigest: async () => new Uint8Array(65) }),
      "owner signer does not belong to the envelope owner",
    ],
    [() => envelopeAuthorizationWithSigner(envelope, { evmChainId: 1, ownerAddress: envelope.owner, signDigest: async () => new Uint8Array(64) }), "owner signer returned 64 bytes, want 65"],
  ])("refusal %#", async (run, message) => {
    await expect(async () => run()).rejects.toThrow(message);
  });

  it.each([
    ["owner", null, []],
    ["owner", ["manage_data"], ["write_data"]],
    ["owner", ["write_data:col-1"], []],
    ["address", ["write_data"], ["manage_data", "share_data"]],
    ["share", ["manage_data", "share_data"], []],
    ["agent", ["transfer_intent", "share_data"], ["manage_data"]],
  ])("missingEnvelopePermissions(%s, %j) is %j", (type, permissions, missing) => {
    expect(missingEnvelopePermissions(type, permissions)).toEqual(missing);
  });
});

// The storage keeper's own known digests (x/storage/types/rules, checked there against ethers):
// what the interface signs is what the keeper verifies.
describe("the keeper's envelope digests", () => {
  const fields = {
    intentId: "55".repeat(32),
    recipient: "0x" + "66".repeat(20),
    recipientType: "address",
    algorithm: "x25519-xchacha20poly1305",
    encryptedDataKey: new Uint8Array([1, 2]),
    dataKeyHash: "77".repeat(32),
    nonce: new Uint8Array([10, 11, 12]),
    ephemeralPublicKey: new Uint8Array([4, 255]),
    salt: new Uint8Array(0),
    listingId: "",
    keyEpoch: 1,
    expiresAt: 1,
  };
  it.each([
    ["envelope", () => createEnvelopeDigest(fields, 62026), "90d345d4b728185ce7f3aa1bb9f0858d2978fd70214ef65f70fd5246732c0573"],
    ["envelope mainnet", () => createEnvelopeDigest(fields, 620n), "36a3cb8975789ebaab066cf86b51d944f89c12ac1cdfa468ef01219228df19da"],
    ["delegated", () => delegatedEnvelopeCreateDigest({ ...fields, deliverer: "0x" + "88".repeat(20) }, 62026), "ca7c98caece394affed36a41e0c290a58a2f30264a7f8e73ee69ce0888db8b7d"],
  ])("%s", (_name, digest, want) => {
    expect(bytesToHexString(digest())).toBe(want);
  });
});

describe("address envelopes (noble's ECDH, HKDF and node's AES-GCM)", () => {
  it.each(vectors.address_wraps.map((v) => [v.name, v] as const))("%s", async (_name, v) => {
    const wrapped = await ecdhWrap(hexToBytes(v.data_key), v.recipient_public_key, v.recipient_address, hexToBytes(v.ephemeral_key), hexToBytes(v.salt), hexToBytes(v.nonce));
    expect(wrapped).toEqual({
      algorithm: "AES-256-GCM/ecdh-wrap-v1",
      encryptedDataKey: v.encrypted_data_key,
      nonce: v.nonce_base64,
      ephemeralPublicKey: v.ephemeral_public_key,
      salt: v.salt,
    });
    expect(bytesToHexString(ecdhSharedSecret(v.ephemeral_key, v.recipient_public_key))).toBe(v.shared_secret);
    expect(bytesToHexString(await ecdhUnwrap(wrapped, v.recipient_key, v.recipient_address))).toBe(v.data_key);
    expect(bytesToHexString(await ecdhUnwrapWithSharedSecret({ ...wrapped, algorithm: "" }, hexToBytes(v.shared_secret), v.recipient_address))).toBe(v.data_key);
    await expect(ecdhUnwrap(wrapped, v.recipient_key, "0x" + "9".repeat(40))).rejects.toThrow("envelope does not open");
  });

  it("builds a record for the lower-cased recipient", async () => {
    const v = vectors.address_wraps[0] as AddressWrapVector;
    const record = await buildAddressEnvelope("ab".repeat(32), "0xowner", hexToBytes(v.data_key), v.recipient_address, v.recipient_public_key, "c", 5);
    expect([record.recipient, record.recipientType, record.expiresAtUnix, record.dataKeyHash]).toEqual([v.recipient_address.toLowerCase(), "address", 5, await hashDataKey(hexToBytes(v.data_key))]);
    expect(bytesToHexString(await ecdhUnwrap(record, v.recipient_key, v.recipient_address))).toBe(v.data_key);
  });

  it.each([
    [() => ecdhWrap(new Uint8Array(31), "02", "0x"), "data key must be 32 bytes"],
    [() => ecdhUnwrapWithSharedSecret({ algorithm: "", encryptedDataKey: "", nonce: "" }, new Uint8Array(31), "0x"), "shared secret must be 32 bytes"],
    [() => ecdhUnwrap({ algorithm: "X", encryptedDataKey: "", nonce: "" }, "01", "0x"), "unsupported address algorithm: X"],
  ])("refusal %#", async (run, message) => {
    await expect(run()).rejects.toThrow(message);
  });
});

describe("key wraps", () => {
  it.each(vectors.key_wraps.map((v) => [v.name, v] as const))("%s", async (_name, v) => {
    const dataKey = hexToBytes(v.data_key);
    const key = hexToBytes(v.wrapping_key);
    expect(await wrap(dataKey, key, v.label, hexToBytes(v.nonce))).toEqual({ encryptedDataKey: v.encrypted_data_key, nonce: v.nonce_base64 });
    expect(await hashDataKey(dataKey)).toBe(v.data_key_hash);
    for (const [sealed, nonce] of [
      [v.encrypted_data_key, v.nonce_base64],
      [v.encrypted_data_key_hex, v.nonce],
      [" 0x" + v.encrypted_data_key_hex + " ", "0x" + v.nonce],
      [v.encrypted_data_key, v.nonce],
    ] as const) {
      expect(bytesToHexString(await unwrap(sealed, nonce, key, v.label))).toBe(v.data_key);
    }
    await expect(unwrap(v.encrypted_data_key, v.nonce_base64, key, "other label")).rejects.toThrow(KeyError);
  });

  it("owner envelopes open under their vault key only", async () => {
    const dataKey = hexToBytes("5a".repeat(32));
    const vault = hexToBytes("11".repeat(32));
    const record = await buildOwnerEnvelope("ab".repeat(32), "0xabc", dataKey, vault, "chain");
    expect([record.recipient, record.recipientType, record.algorithm]).toEqual(["0xabc", "owner", "AES-256-GCM/key-wrap-v1"]);
    expect(await verifyDataKey(dataKey, "0x" + record.dataKeyHash.toUpperCase())).toBe(true);
    expect(bytesToHexString(await openKeyWrapEnvelope({ ...record, algorithm: "" }, vault))).toBe(bytesToHexString(dataKey));
    await expect(openKeyWrapEnvelope(record, hexToBytes("12".repeat(32)))).rejects.toThrow("envelope does not open");
    await expect(openKeyWrapEnvelope({ ...record, algorithm: "AES-256-GCM/x" }, vault)).rejects.toThrow("unsupported key-wrap algorithm: AES-256-GCM/x");
  });

  it.each([
    [new Uint8Array(32), "", false],
    [new Uint8Array(31), "ab", false],
  ])("verifyDataKey %#", async (key, hash, result) => {
    expect(await verifyDataKey(key, hash)).toBe(result);
  });
});

describe("parseChainEnvelope", () => {
  it.each([
    [
      { recipient: "0xa", recipient_type: "owner", encrypted_data_key: "E", data_key_hash: "0xff", kdf: { salt: "S", iterations: 7 }, revoked: "true" },
      { recipient: "0xa", recipientType: "owner", encryptedDataKey: "E", dataKeyHash: "ff", kdfSalt: "S", kdfIterations: 7, revoked: true },
    ],
    [
      { recipientType: "agent", encryptedDataKey: "F", ephemeralPublicKey: "02", revoked: 1 },
      { recipientType: "agent", encryptedDataKey: "F", ephemeralPublicKey: "02", revoked: false, kdfIterations: 0 },
    ],
    [null, { recipient: "", revoked: false }],
  ])("reads %j", (raw, expected) => {
    expect(parseChainEnvelope(raw)).toMatchObject(expected);
  });
});
