import { secp256k1 } from "@noble/curves/secp256k1";
import { keccak_256 } from "@noble/hashes/sha3";
import { addressToBech32 } from "../chain/tx/addresses";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import { addressOfPrivateKey } from "../keys/curve";
import {
  UPLOAD_HEADER_EXPIRY,
  UPLOAD_HEADER_NONCE,
  UPLOAD_HEADER_SIGNATURE,
  addressWord,
  parseUploadIntentId,
  parseUploadShardHash,
  randomNonce,
  signUploadAuthMessage,
  uint64Word,
  uploadAuthHeaders,
  uploadDigest,
} from "./uploadAuth";
import { PREPARED_AUTH_LIMIT, UPLOAD_AUTH_REQUIRED, createUploadAuthProvider, relayUploadAuth, resolveUploadAuthResolver } from "./uploadAuthProvider";

const KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const INTENT = "ab".repeat(32);
const HASH = "cd".repeat(32);
const MINER = "0x" + "12".repeat(20);

// The signer of a "0x" r s v signature over a digest.
function signerOf(signature: string, digest: Uint8Array): string {
  const bytes = hexStringToBytes(signature);
  const sig = secp256k1.Signature.fromCompact(bytes.subarray(0, 64)).addRecoveryBit(bytes[64]! - 27);
  const point = sig.recoverPublicKey(digest);
  return "0x" + bytesToHexString(keccak_256(point.toRawBytes(false).subarray(1)).subarray(12));
}

describe("upload authorisation words", () => {
  it("accepts an intent id with intent_ and then 0x, and names the text it refuses", () => {
    expect(bytesToHexString(parseUploadIntentId(`  intent_0x${INTENT} `))).toBe(INTENT);
    expect(bytesToHexString(parseUploadIntentId(`0X${INTENT.toUpperCase()}`))).toBe(INTENT);
    expect(() => parseUploadIntentId(INTENT.slice(1))).toThrow(`intent id "${INTENT.slice(1)}" is not 32 bytes of hex`);
    const bad = "g" + INTENT.slice(1);
    expect(() => parseUploadIntentId(bad)).toThrow(`intent id "${bad}" is not hex`);
    expect(() => parseUploadShardHash("0x" + HASH.slice(2))).toThrow(`shard hash "0x${HASH.slice(2)}" is not 32 bytes of hex`);
    expect(() => parseUploadShardHash(`intent_${HASH}`)).toThrow("shard hash");
  });

  it("writes uint64 words and refuses what does not fit", () => {
    expect(bytesToHexString(uint64Word("18446744073709551615"))).toBe("00".repeat(24) + "ff".repeat(8));
    expect(bytesToHexString(uint64Word(5))).toBe("00".repeat(31) + "05");
    for (const bad of [-1, 2n ** 64n, 1.5, "x", ""]) expect(() => uint64Word(bad)).toThrow("does not fit in uint64");
  });

  it("writes address words from trimmed hex of either case and refuses others", () => {
    expect(bytesToHexString(addressWord(" 0XABCDEF0123456789abcdef0123456789ABCDEF01 "))).toBe("00".repeat(12) + "abcdef0123456789abcdef0123456789abcdef01");
    expect(() => addressWord("0x1234")).toThrow("invalid miner address: 0x1234");
  });

  it("writes the address word of a miner the chain names in bech32", () => {
    const hex = "abcdef0123456789abcdef0123456789abcdef01";
    expect(bytesToHexString(addressWord(` ${addressToBech32("0x" + hex)} `))).toBe("00".repeat(12) + hex);
    const broken = addressToBech32("0x" + hex).slice(0, -1) + "q";
    expect(() => addressWord(broken)).toThrow(`invalid miner address: ${broken}`);
  });

  it("refuses a chain id that is not a positive safe integer", () => {
    const m = { intentId: INTENT, shardHash: HASH, shardSize: 1, miner: MINER, nonce: 1, expiry: 1 };
    for (const bad of [0, -1, 1.5, 2 ** 53]) expect(() => uploadDigest(m, bad)).toThrow(`invalid EVM chain id: ${bad}`);
  });

  it("signs with a key as the digest's signer, v 27 or 28, and gives the three headers", () => {
    const m = { intentId: INTENT, shardHash: HASH, shardSize: 10, miner: MINER, nonce: 7, expiry: 1700000000 };
    const auth = signUploadAuthMessage(m, 62026, "0x" + KEY);
    expect(auth.signature).toMatch(/^0x[0-9a-f]{128}(1b|1c)$/);
    expect(signerOf(auth.signature, uploadDigest(m, 62026))).toBe(addressOfPrivateKey(KEY));
    expect(uploadAuthHeaders(auth)).toEqual({ [UPLOAD_HEADER_SIGNATURE]: auth.signature, [UPLOAD_HEADER_NONCE]: "7", [UPLOAD_HEADER_EXPIRY]: "1700000000" });
    expect(() => signUploadAuthMessage(m, 62026, "")).toThrow("keyring_locked");
    expect(() => signUploadAuthMessage(m, 62026, KEY.slice(2))).toThrow("keyring_locked");
  });

  it("draws nonces below 2^53", () => {
    for (let i = 0; i < 200; i++) {
      const n = randomNonce();
      expect(Number.isSafeInteger(n) && n >= 0).toBe(true);
    }
  });
});

// Lets work started without being awaited run to its end.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("createUploadAuthProvider", () => {
  it("clamps the lifetime to 1..900 seconds and draws a nonce for every call", async () => {
    let nonce = 0;
    const base = { privateKey: KEY, evmChainId: 62026, now: () => 1000, nextNonce: () => ++nonce };
    const far = await createUploadAuthProvider({ ...base, ttlSeconds: 5000 }).authorize(INTENT, HASH, 10, MINER);
    const none = await createUploadAuthProvider({ ...base, ttlSeconds: 0 }).authorize(INTENT, HASH, 10, MINER);
    const plain = createUploadAuthProvider(base);
    const [a, b] = await Promise.all([plain.authorize(INTENT, HASH, 10, MINER), plain.authorize(INTENT, HASH, 10, MINER)]);
    expect([far.expiry, none.expiry, a.expiry]).toEqual([1900, 1001, 1600]);
    expect(a.nonce).not.toBe(b.nonce);
  });

  it("takes an authorisation signed ahead once, for the same shard and miner only, and signs afresh after", async () => {
    let nonce = 0;
    let clock = 1000;
    const signed: Uint8Array[] = [];
    const provider = createUploadAuthProvider({
      evmChainId: 1,
      now: () => clock,
      nextNonce: () => ++nonce,
      signDigest: async (d) => {
        signed.push(d);
        return Uint8Array.from([...new Uint8Array(64).fill(0xaa), 1]);
      },
    });
    provider.prepare!(INTENT, HASH, 10, MINER);
    provider.prepare!(INTENT, HASH, 10, MINER);
    await settle();
    expect(signed).toHaveLength(1);
    // Another miner or size is not the prepared shard.
    expect((await provider.authorize(INTENT, HASH, 10, "0x" + "34".repeat(20))).nonce).toBe(2);
    expect((await provider.authorize(INTENT, HASH, 11, MINER)).nonce).toBe(3);
    expect((await provider.authorize(INTENT, HASH, 10, MINER)).nonce).toBe(1);
    expect((await provider.authorize(INTENT, HASH, 10, MINER)).nonce).toBe(4);
    // One past half its lifetime is signed again.
    provider.prepare!(INTENT, HASH, 10, MINER);
    await settle();
    clock += 301;
    const late = await provider.authorize(INTENT, HASH, 10, MINER);
    expect([late.nonce, late.expiry]).toEqual([6, clock + 600]);
  });

  it("signs again when signing ahead failed, and keeps a bounded number signed ahead", async () => {
    let calls = 0;
    let nonce = 0;
    const provider = createUploadAuthProvider({
      evmChainId: 1,
      nextNonce: () => ++nonce,
      signDigest: async () => {
        if (++calls === 1) throw new Error("signer busy");
        return Uint8Array.from([...new Uint8Array(64).fill(0xaa), 1]);
      },
    });
    provider.prepare!(INTENT, HASH, 10, MINER);
    expect((await provider.authorize(INTENT, HASH, 10, MINER)).nonce).toBe(2);
    for (let size = 1; size <= PREPARED_AUTH_LIMIT + 1; size++) provider.prepare!(INTENT, HASH, size, MINER);
    await settle();
    const before = nonce;
    // The first one signed ahead gave way; the second is still there.
    expect((await provider.authorize(INTENT, HASH, 2, MINER)).nonce).toBe(4);
    expect((await provider.authorize(INTENT, HASH, 1, MINER)).nonce).toBe(before + 1);
  });

  it("raises a native signer's v of 0 or 1 by 27 and refuses other lengths", async () => {
    const digests: Uint8Array[] = [];
    for (const v of [0, 1]) {
      const provider = createUploadAuthProvider({
        evmChainId: 1,
        signDigest: async (d) => {
          digests.push(d);
          return Uint8Array.from([...new Uint8Array(64).fill(0xaa), v]);
        },
      });
      expect((await provider.authorize(INTENT, HASH, 1, MINER)).signature.slice(-2)).toBe(v === 0 ? "1b" : "1c");
    }
    expect(digests[0]).toHaveLength(32);
    const short = createUploadAuthProvider({ evmChainId: 1, signDigest: async () => new Uint8Array(64) });
    await expect(short.authorize(INTENT, HASH, 1, MINER)).rejects.toThrow("upload signer returned a non-65-byte signature");
  });

  it("needs key material without a digest signer, and a chain id or an RPC endpoint", () => {
    expect(() => createUploadAuthProvider({ privateKey: "locked", evmChainId: 1 })).toThrow("keyring_locked");
    expect(() => createUploadAuthProvider({ privateKey: KEY })).toThrow("upload auth needs the chain EVM id: pass uploadAuth.evmChainId or uploadAuth.rpcUrl");
  });

  it("asks the RPC endpoint for the chain id once, and keeps a failure", async () => {
    let calls = 0;
    const answer = (result: unknown) => new Response(JSON.stringify({ jsonrpc: "2.0", id: 1, result }), { status: 200 });
    const fetchImpl = vi.fn(async () => {
      calls++;
      return answer("0xf24a");
    });
    const provider = createUploadAuthProvider({ privateKey: KEY, rpcUrl: "http://127.0.0.1:1/evm/", fetchImpl });
    const [a] = await Promise.all([provider.authorize(INTENT, HASH, 1, MINER), provider.authorize(INTENT, HASH, 1, MINER)]);
    await provider.authorize(INTENT, HASH, 1, MINER);
    expect(calls).toBe(1);
    const m = { intentId: INTENT, shardHash: HASH, shardSize: 1, miner: MINER, nonce: a.nonce, expiry: a.expiry };
    expect(signerOf(a.signature, uploadDigest(m, 0xf24a))).toBe(addressOfPrivateKey(KEY));

    let failing = 0;
    const broken = createUploadAuthProvider({
      privateKey: KEY,
      rpcUrl: "http://127.0.0.1:1/evm/",
      fetchImpl: async () => {
        failing++;
        return answer("0x0");
      },
    });
    await expect(broken.authorize(INTENT, HASH, 1, MINER)).rejects.toThrow("unusable chain id");
    await expect(broken.authorize(INTENT, HASH, 1, MINER)).rejects.toThrow("unusable chain id");
    expect(failing).toBe(1);
  });
});

describe("resolveUploadAuthResolver", () => {
  const api = { getBaseUrl: () => "https://gw.example:8443/api", getFetchImpl: () => undefined };

  it("gives null without a signing key, and builds once even when the first build fails", () => {
    expect(resolveUploadAuthResolver(api, {})()).toBeNull();
    const resolver = resolveUploadAuthResolver(api, { owner: { privateKey: "not a key" } });
    expect(() => resolver()).toThrow("keyring_locked");
    expect(() => resolver()).toThrow("keyring_locked");
    const bad = { getBaseUrl: vi.fn(() => ""), getFetchImpl: () => undefined };
    const r = resolveUploadAuthResolver(bad, { owner: { privateKey: KEY } });
    expect(() => r()).toThrow("gateway base url is required");
    expect(() => r()).toThrow("gateway base url is required");
    expect(bad.getBaseUrl).toHaveBeenCalledTimes(1);
  });

  it("prefers the uploadAuth key and signer, then the owner's, and returns one provider", async () => {
    const ownerSigner = { signDigest: vi.fn(async () => Uint8Array.from([...new Uint8Array(64), 1])) };
    const resolver = resolveUploadAuthResolver(api, { uploadAuth: { evmChainId: 5 }, owner: { signer: ownerSigner } });
    const provider = resolver();
    expect(resolver()).toBe(provider);
    const auth = await relayUploadAuth(resolver, { intentId: INTENT, shardHash: HASH, shardSize: 3 }, { minerAddress: MINER });
    expect(ownerSigner.signDigest).toHaveBeenCalledTimes(1);
    expect(auth.signature.endsWith("1c")).toBe(true);
  });

  it("signs through the gateway's EVM endpoint when no chain id is given", async () => {
    const urls: string[] = [];
    const fetchImpl = async (url: string | URL | Request) => {
      urls.push(String(url));
      return new Response(JSON.stringify({ jsonrpc: "2.0", id: 1, result: "0x5" }), { status: 200 });
    };
    const resolver = resolveUploadAuthResolver({ getBaseUrl: () => "https://gw.example:8443/api", getFetchImpl: () => fetchImpl }, { owner: { privateKey: KEY } });
    const auth = await resolver()!.authorize(INTENT, HASH, 3, MINER);
    expect(urls[0]).toBe("https://gw.example:8443/evm/");
    const m = { intentId: INTENT, shardHash: HASH, shardSize: 3, miner: MINER, nonce: auth.nonce, expiry: auth.expiry };
    expect(signerOf(auth.signature, uploadDigest(m, 5))).toBe(addressOfPrivateKey(KEY));
  });

  it("fails a relay without a signer with the authorisation-required error", async () => {
    const resolver = resolveUploadAuthResolver(api, {});
    await expect(relayUploadAuth(resolver, { intentId: INTENT, shardHash: HASH, shardSize: 3 }, { minerAddress: MINER })).rejects.toMatchObject({
      message: UPLOAD_AUTH_REQUIRED,
      code: "upload_auth_required",
    });
  });
});
