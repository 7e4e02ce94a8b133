import { createDecipheriv, hkdfSync } from "node:crypto";
import { readVectorFile } from "../../test/vectors";
import { buildDataGrant, escrowAgentEncryptionKey, recoverAgentEncryptionKey } from "./agentGrants";
import { addressOfPrivateKey, checksumAddress, ecdhSharedSecret, encryptionPublicKeyFromPrivateKey, isValidSecp256k1Scalar, normalizeEncryptionPublicKey } from "./curve";
import {
  agentAadAddress,
  decodePrivateKey,
  deriveCollectionKey,
  deriveIntentNameKey,
  deriveMasterEncryptionKey,
  deriveStorageVaultKey,
  masterKeyCandidate,
  deriveVaultKey,
  hkdfSha256,
  hkdfSha256Sync,
} from "./derivation";
import { fromBase64, hexToBytes, utf8Bytes } from "./keyBytes";
import { bytesToHexString } from "../encoding/hex";

// The native signer's vectors (recomputed independently by the eth oracle).
interface WalletVector {
  name: string;
  signing_key: string;
  chain_id: string;
  address: string;
  master_encryption_key: string;
  encryption_public_key: string;
  vault_key: string;
  legacy_vault_key: string;
}
interface EcdhVector {
  name: string;
  signing_key: string;
  peer_key: string;
  peer_public_key: string;
  shared_secret: string;
}
// The master key's retries, with the candidates the native signer refuses alike.
interface RetryVector {
  name: string;
  signing_key: string;
  refused: number[];
  candidates: string[];
  chosen: number;
  master_encryption_key: string;
}
const nativeVectors = readVectorFile<{ wallets: WalletVector[]; ecdh: EcdhVector[]; master_key_retries: RetryVector[] }>("desktop_keys.json");

describe("the native signer's derivations", () => {
  it.each(nativeVectors.wallets.map((v) => [v.name, v] as const))("%s", async (_name, v) => {
    const mek = deriveMasterEncryptionKey(v.signing_key);
    expect(mek).toBe("0x" + v.master_encryption_key);
    expect(addressOfPrivateKey(v.signing_key)).toBe(v.address);
    expect(encryptionPublicKeyFromPrivateKey(mek).compressed).toBe(v.encryption_public_key);
    expect(bytesToHexString(await deriveVaultKey(mek, v.address, v.chain_id))).toBe(v.vault_key);
    expect(bytesToHexString(await deriveVaultKey(mek, checksumAddress(v.address), v.chain_id))).toBe(v.vault_key);
    expect(bytesToHexString(await deriveVaultKey(mek, v.address, v.chain_id + "x"))).not.toBe(v.vault_key);
    expect(bytesToHexString(await deriveStorageVaultKey(mek, v.address))).toBe(v.legacy_vault_key);
  });

  it.each(nativeVectors.ecdh.map((v) => [v.name, v] as const))("ECDH %s", (_name, v) => {
    const mek = deriveMasterEncryptionKey(v.signing_key);
    expect(bytesToHexString(ecdhSharedSecret(mek, v.peer_public_key))).toBe(v.shared_secret);
    // Both sides reach the same secret, from compressed and uncompressed keys alike.
    const mine = encryptionPublicKeyFromPrivateKey(mek);
    expect(bytesToHexString(ecdhSharedSecret(v.peer_key, mine.publicKey))).toBe(v.shared_secret);
    expect(bytesToHexString(ecdhSharedSecret(v.peer_key, mine.compressed))).toBe(v.shared_secret);
  });
});

describe("the master key's retries", () => {
  it.each(nativeVectors.master_key_retries.map((v) => [v.name, v] as const))("%s", (_name, v) => {
    const signing = hexToBytes(v.signing_key);
    expect(v.candidates.map((_, i) => bytesToHexString(masterKeyCandidate(signing, i)))).toEqual(v.candidates);
    const tried: number[] = [];
    const usable = (k: Uint8Array, i: number) => {
      tried.push(i);
      return !v.refused.includes(i) && isValidSecp256k1Scalar(k);
    };
    if (v.chosen < 0) {
      expect(() => deriveMasterEncryptionKey(v.signing_key, usable)).toThrow("could not derive a valid master encryption key");
      expect(tried).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    } else {
      expect(deriveMasterEncryptionKey(v.signing_key, usable)).toBe("0x" + v.master_encryption_key);
      // Tried in order, and none after the one taken.
      expect(tried).toEqual(Array.from({ length: v.chosen + 1 }, (_, i) => i));
    }
  });
});

describe("HKDF", () => {
  // RFC 5869 test case 1.
  const ikm = hexToBytes("0b".repeat(22));
  const salt = hexToBytes("000102030405060708090a0b0c");
  const info = hexToBytes("f0f1f2f3f4f5f6f7f8f9");
  const okm = "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";

  it("gives RFC 5869's answer both ways", async () => {
    expect(bytesToHexString(await hkdfSha256(ikm, salt, info, 42))).toBe(okm);
    expect(bytesToHexString(hkdfSha256Sync(ikm, salt, info, 42))).toBe(okm);
  });

  it.each([
    [0, "hkdf length out of range"],
    [8161, "hkdf length out of range"],
  ])("refuses length %i", (length, message) => {
    expect(() => hkdfSha256Sync(ikm, salt, info, length)).toThrow(message);
  });

  it("gives 255 blocks at 8160 bytes", () => {
    expect(hkdfSha256Sync(ikm, salt, info, 8160).length).toBe(8160);
  });
});

describe("key forms", () => {
  it.each([
    ["0x" + "ab".repeat(32), 32, "ab".repeat(32)],
    ["abc", 3, bytesToHexString(utf8Bytes("abc"))],
    ["0xabz0", 6, bytesToHexString(utf8Bytes("0xabz0"))],
  ])("decodePrivateKey(%s)", (text, length, hex) => {
    const bytes = decodePrivateKey(text);
    expect([bytes.length, bytesToHexString(bytes)]).toEqual([length, hex]);
  });

  it.each([
    ["02" + "00".repeat(31) + "05", "not on curve"],
    ["02" + "ff".repeat(32), "x out of range"],
    ["04" + "ff".repeat(64), "coordinates out of range"],
    ["04" + "00".repeat(63) + "01", "not on curve"],
    ["aa".repeat(64), "public key must be 33/65 bytes"],
    ["05" + "11".repeat(32), "public key must be 33/65 bytes"],
    ["0x123", "hex length must be even"],
  ])("normalizeEncryptionPublicKey refuses %s", (key, message) => {
    expect(() => normalizeEncryptionPublicKey(key)).toThrow(message);
  });

  it("gives both forms of a key", () => {
    const g = normalizeEncryptionPublicKey("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    expect(g.publicKey).toBe("0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    expect(normalizeEncryptionPublicKey(g.publicKey).compressed).toBe(g.compressed);
  });

  it.each([
    ["00".repeat(32), false],
    ["00".repeat(31) + "01", true],
    ["fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", false],
    ["fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true],
    ["01", false],
  ])("isValidSecp256k1Scalar(%s) is %s", (hex, valid) => {
    expect(isValidSecp256k1Scalar(hexToBytes(hex))).toBe(valid);
  });

  it.each([
    [() => deriveMasterEncryptionKey("abcd"), "signing private key must be 32 bytes"],
    [() => deriveVaultKey("abcd", "0x", "c"), "encryption private key must be 32 bytes"],
    [() => deriveCollectionKey(new Uint8Array(31), "c"), "vault key must be 32 bytes"],
    [() => deriveCollectionKey(new Uint8Array(32), ""), "collection id is required to derive a collection key"],
    [() => deriveIntentNameKey(new Uint8Array(16)), "data key must be 32 bytes"],
    [() => agentAadAddress("0x1234"), "agent address is not a 20-byte hex string: 0x1234"],
    [() => ecdhSharedSecret("00".repeat(32), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"), "point at infinity"],
  ])("refusal %#", async (run, message) => {
    await expect(async () => run()).rejects.toThrow(message);
  });
});

// Independent HKDF (node:crypto) of the rows the native signer has no vectors for.
function nodeHkdf(ikm: Uint8Array, salt: string, info: string): string {
  return Buffer.from(hkdfSync("sha256", ikm, salt, info, 32)).toString("hex");
}

describe("collection and name keys", () => {
  const vault = hexToBytes("11".repeat(32));
  it("match an independent HKDF", async () => {
    expect(bytesToHexString(await deriveCollectionKey(vault, "col-7"))).toBe(nodeHkdf(vault, "trox-semblative-h6", "collection:col-7"));
    expect(bytesToHexString(await deriveIntentNameKey(vault))).toBe(nodeHkdf(vault, "wosk-tarb-j9", "intent-name"));
  });
});

function nodeOpen(key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad: string): Uint8Array {
  const decipher = createDecipheriv("aes-256-gcm", key, nonce);
  decipher.setAAD(Buffer.from(aad, "utf8"));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return new Uint8Array(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]));
}

describe("agent escrow and data grant", () => {
  const vault = hexToBytes("22".repeat(32));
  const agentKey = "33".repeat(32);
  const agent = "0xAbCdEf0123456789abcdef0123456789ABCDEF01";
  const nonce = hexToBytes("44".repeat(12));

  it("escrow opens with node's AES-GCM and back, only for its own agent", async () => {
    const escrow = await escrowAgentEncryptionKey(vault, agentKey, agent, nonce);
    expect(escrow.escrowAlgorithm).toBe("AES-256-GCM/agent-escrow-v1");
    const sealed = fromBase64(escrow.escrowedAgentEncKey);
    expect(sealed.length).toBe(48);
    const aad = "AES-256-GCM/agent-escrow-v1:0xabcdef0123456789abcdef0123456789abcdef01";
    expect(bytesToHexString(nodeOpen(vault, nonce, sealed, aad))).toBe(agentKey);
    expect(bytesToHexString(await recoverAgentEncryptionKey(vault, escrow, agent.toLowerCase()))).toBe(agentKey);
    expect(bytesToHexString(await recoverAgentEncryptionKey(vault, { ...escrow, escrowAlgorithm: "" }, agent))).toBe(agentKey);
    await expect(recoverAgentEncryptionKey(vault, escrow, "0x" + "01".repeat(20))).rejects.toThrow("agent key escrow does not open");
    await expect(recoverAgentEncryptionKey(vault, { ...escrow, escrowAlgorithm: "X" }, agent)).rejects.toThrow("unsupported escrow algorithm: X");
  });

  it.each([
    [[], 48, "vault"],
    [["a", "b", "c"], 112, "collections"],
  ])("data grant of scope %j is %i bytes", async (scope, length, plain) => {
    const grant = await buildDataGrant(agentKey, agent, vault, scope, nonce);
    expect(grant.wrappedDataKeyAlgorithm).toBe("AES-256-GCM/agent-data-grant-v1");
    expect(grant.wrappedDataKeyNonce).toBe("44".repeat(12));
    const sealed = hexToBytes(grant.wrappedDataKey);
    expect(sealed.length).toBe(length);
    const opened = nodeOpen(hexToBytes(agentKey), nonce, sealed, "agent-data-grant-v1:0xabcdef0123456789abcdef0123456789abcdef01");
    const expected = plain === "vault" ? bytesToHexString(vault) : scope.map((id) => nodeHkdf(vault, "trox-semblative-h6", `collection:${id}`)).join("");
    expect(bytesToHexString(opened)).toBe(expected);
  });

  it.each([
    [["a", " "], "data scope must not contain empty collection ids"],
    [["a", "a"], "data scope must not contain duplicates"],
  ])("data grant refuses scope %j", async (scope, message) => {
    await expect(buildDataGrant(agentKey, agent, vault, scope, nonce)).rejects.toThrow(message);
  });

  it.each([
    [() => buildDataGrant(agentKey, agent, vault, [], new Uint8Array(11)), "data grant nonce must be 12 bytes"],
    [() => buildDataGrant(agentKey, agent, new Uint8Array(31)), "vault key must be 32 bytes"],
    [() => buildDataGrant("1234", agent, vault), "agent encryption private key must be 32 bytes"],
    [() => escrowAgentEncryptionKey(vault, "12", agent), "agent encryption private key must be 32 bytes"],
  ])("grant refusal %#", async (run, message) => {
    await expect(run()).rejects.toThrow(message);
  });
});
