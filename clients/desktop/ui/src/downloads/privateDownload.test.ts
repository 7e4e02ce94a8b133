import { envelopeChainForm } from "../../test/envelopeChainForm";
import { sha256Hex, testCipher, testCodec } from "../../test/segmentCodec";
import { GATEWAY, INTENT, body, minerUrl, shardUrl, slowParity, storedFile } from "../../test/shardPlan";
import { json } from "../testing/fakeFetch";
import { buildOwnerEnvelope } from "../keys/envelopes";
import { toBase64 } from "../keys/keyBytes";
import { encryptIntentName } from "../keys/sealedNames";
import { joinParts } from "./downloadFile";
import { downloadPrivateFile } from "./downloadPrivateFile";
import { decryptAcrossLayouts, privateSegmentLayouts } from "./privateLayouts";
import { createPrivateSegmentSource, privateShardRequest } from "./privateSegmentSource";
import { decryptPrivateTextBytes } from "./privateText";
import { downloadSegmentShards } from "./segmentShards";

const MIB = 1_048_576;
const KEY = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const NONCE_BASE = Uint8Array.from({ length: 32 }, (_, i) => 200 - i);
const OWNER = "0x" + "12".repeat(20);
// One round per segment: these files' missing shards stay missing.
const ENGINE = { codec: testCodec, cipher: testCipher, allowLocalEndpoints: true, rounds: 1 };
const WITH_KEY = { ...ENGINE, dataKeyBase64: toBase64(KEY) };

function plainBytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 13 + 5) & 0xff);
}

// A private file stored with `nominal` plaintext bytes per segment; the manifest states its
// layout only when `stated`.
async function privateFile(plain: Uint8Array, nominal: number, stated: boolean) {
  const keyHash = sha256Hex(KEY);
  const count = Math.max(1, Math.ceil(plain.length / nominal));
  const planHash = testCipher.segmentPlanHashHex(keyHash, NONCE_BASE, plain.length, nominal, count) as string;
  const stored: Uint8Array[] = [];
  let chain: Uint8Array = new Uint8Array(32);
  for (let i = 0; i < count; i += 1) {
    const ct = await testCipher.encryptSegment(plain.slice(i * nominal, (i + 1) * nominal), KEY, NONCE_BASE, keyHash, i, planHash, chain);
    chain = testCipher.segmentChainNext(ct, i) as Uint8Array;
    stored.push(ct);
  }
  const total = stored.reduce((n, s) => n + s.length, 0);
  const encryption: Record<string, unknown> = { key_hash: keyHash, nonce_base64: toBase64(NONCE_BASE), algorithm: "AES-256-GCM/segment-v2" };
  if (stated) Object.assign(encryption, { plaintext_size: plain.length, plaintext_segment_size: nominal });
  const file = storedFile(stored, total, nominal + 16, { encryption });
  file.plan.file_name = await encryptIntentName("secret.txt", KEY, file.plan.file_root as string);
  const whole = new Uint8Array(total);
  stored.reduce((at, s) => (whole.set(s, at), at + s.length), 0);
  const serveWhole = (bytes: Uint8Array = whole) => file.net.script(`${GATEWAY}/download/${INTENT}`, body(bytes));
  const allShardsGone = () => Object.fromEntries(file.hashes.flatMap((h) => h.map((hash, r) => [shardUrl(minerUrl(r), hash), { status: 503 }])));
  return { file, stored, whole, serveWhole, allShardsGone };
}

describe("downloadPrivateFile", () => {
  it("decrypts segment after segment and opens the sealed name", async () => {
    const plain = plainBytes(10_000);
    const { file } = await privateFile(plain, 4096, true);
    file.serve(slowParity(file));
    const progress: number[] = [];
    const out = await downloadPrivateFile(file.api, INTENT, { ...WITH_KEY, onProgress: (d) => progress.push(d) });
    expect(out.fileName).toBe("secret.txt");
    // The decrypted segments themselves, in order: no copy of the file made.
    expect(out.parts.map((part) => part.length)).toEqual([4096, 4096, 1808]);
    expect(joinParts(out.parts)).toEqual(plain);
    expect(out.data).toEqual(plain);
    expect(progress).toEqual([4096, 8192, 10_000]);
  });

  it("recovers the data key from the owner's key envelope", async () => {
    const plain = plainBytes(5000);
    const { file } = await privateFile(plain, 4096, true);
    const vault = Uint8Array.from({ length: 32 }, (_, i) => 90 + i);
    const envelope = await buildOwnerEnvelope(INTENT, OWNER, KEY, vault);
    file.serve(slowParity(file));
    file.net.script(`${GATEWAY}/key-envelopes?intent_id=${INTENT}&recipient=${OWNER}&recipient_type=owner`, json(200, { envelopes: [envelopeChainForm(envelope)] }));
    const out = await downloadPrivateFile(file.api, INTENT, { ...ENGINE, owner: OWNER, vaultKeyBase64: toBase64(vault) });
    expect(joinParts(out.parts)).toEqual(plain);
    await expect(downloadPrivateFile(file.api, INTENT, { ...ENGINE, owner: OWNER, vaultKeyBase64: toBase64(new Uint8Array(32)) })).rejects.toThrow("envelope does not open");
  });

  it.each([
    ["another key", (p: Record<string, unknown>) => p, toBase64(new Uint8Array(32).fill(9))],
    ["the manifest's hash in upper case", (p: Record<string, unknown>) => ({ ...p, key_hash: String(p.key_hash).toUpperCase() }), toBase64(KEY)],
  ])("refuses %s", async (_name, change, dataKeyBase64) => {
    const { file } = await privateFile(plainBytes(100), 4096, true);
    file.plan.encryption = change(file.plan.encryption as Record<string, unknown>);
    file.serve();
    await expect(downloadPrivateFile(file.api, INTENT, { ...ENGINE, dataKeyBase64 })).rejects.toThrow("data key does not match manifest");
  });

  it("reads the gateway's whole ciphertext when every miner is offline", async () => {
    const plain = plainBytes(10_000);
    const f = await privateFile(plain, 4096, true);
    f.file.serve(f.allShardsGone());
    f.serveWhole(f.whole.subarray(1));
    await expect(downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).rejects.toThrow("not enough verified shards for segment 0");
    f.serveWhole();
    expect(joinParts((await downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).parts)).toEqual(plain);
  });

  it("tries the nominal sizes on a one-segment file whose layout the manifest does not state", async () => {
    const plain = plainBytes(5000);
    const f = await privateFile(plain, 16 * MIB, false);
    f.file.serve(slowParity(f.file));
    expect(joinParts((await downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).parts)).toEqual(plain);
    f.file.serve(f.allShardsGone());
    f.serveWhole(f.whole.subarray(2));
    await expect(downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).rejects.toThrow("gateway ciphertext size changed");
    f.serveWhole();
    expect(joinParts((await downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).parts)).toEqual(plain);
  });

  // The gateway's error would hide why the shards did not do.
  it.each([
    ["a file whose layout the manifest states", 4096, true],
    ["a one-segment file whose sizes are tried", 16 * MIB, false],
  ])("reports the missing shards, not the gateway's refusal, when the gateway has no copy either: %s", async (_name, nominal, stated) => {
    const f = await privateFile(plainBytes(10_000), nominal, stated);
    f.file.serve(f.allShardsGone());
    f.file.net.script(`${GATEWAY}/download/${INTENT}`, json(404, { error: "not found" }));
    await expect(downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).rejects.toThrow(/^not enough verified shards for segment 0$/);
    expect(f.file.net.calls.map((c) => c.url)).toContain(`${GATEWAY}/download/${INTENT}`);
  });

  it("names every size it tried when none authenticates", async () => {
    const f = await privateFile(plainBytes(5000), 2 * MIB, false);
    f.file.serve(slowParity(f.file));
    await expect(downloadPrivateFile(f.file.api, INTENT, WITH_KEY)).rejects.toThrow(
      "private download failed: no allowed nominal segment size authenticates the ciphertext (tried 4 MiB, 8 MiB, 16 MiB, 32 MiB, 64 MiB)",
    );
  });

  it("keeps the intent id as the name when the sealed name does not open", async () => {
    const { file } = await privateFile(plainBytes(100), 4096, true);
    file.plan.file_name = "enc:AAAA";
    file.serve(slowParity(file));
    expect((await downloadPrivateFile(file.api, INTENT, WITH_KEY)).fileName).toBe(INTENT);
  });
});

describe("privateSegmentLayouts", () => {
  const block = (extra: Record<string, unknown> = {}) => ({ keyHash: "", nonceBase64: "", algorithm: "AES-256-GCM/segment-v2", plaintextSize: 0, plaintextSegmentSize: 0, ...extra });
  it.each([
    ["a stated layout, whatever the algorithm", { file_size: 1, segment_size: 1 }, block({ algorithm: "x", plaintextSize: 100, plaintextSegmentSize: 40 }), [[100, 40, 3]]],
    ["two segments", { file_size: 3 * MIB, segment_size: 2 * MIB + 16 }, block(), [[3 * MIB - 32, 2 * MIB, 2]]],
    ["one segment of 5 MiB", { file_size: 5 * MIB + 16, segment_size: 8 * MIB + 16 }, block(), [8, 16, 32, 64].map((n) => [5 * MIB, n * MIB, 1])],
    ["three 8 MiB segments of a 17 MiB file", { file_size: 17 * MIB + 48, segment_size: 8 * MIB + 16 }, block(), [[17 * MIB, 8 * MIB, 3]]],
    ["a whole 8 MiB segment and a 1-byte one", { file_size: 8 * MIB + 1 + 32, segment_size: 8 * MIB + 16 }, block(), [[8 * MIB + 1, 8 * MIB, 2]]],
    ["one full 8 MiB segment", { file_size: 8 * MIB + 16, segment_size: 8 * MIB + 16 }, block(), [8, 16, 32, 64].map((n) => [8 * MIB, n * MIB, 1])],
  ])("%s", (_name, plan, b, want) => {
    expect(privateSegmentLayouts(plan, b).map((l) => [l.plaintextSize, l.plaintextSegmentSize, l.totalSegments])).toEqual(want);
  });

  it.each([
    ["one segment above 64 MiB", { file_size: 65 * MIB + 16, segment_size: 65 * MIB + 16 }, block(), "manifest ciphertext layout is inconsistent"],
    ["an algorithm without segment-v2", { file_size: 100, segment_size: 100 }, block({ algorithm: "AES-256-GCM" }), "manifest is missing the plaintext layout"],
  ])("refuses %s", (_name, plan, b, message) => {
    expect(() => privateSegmentLayouts(plan, b)).toThrow(message);
  });
});

describe("decryptAcrossLayouts", () => {
  const layouts = [4, 8, 16].map((n) => ({ plaintextSize: 10, plaintextSegmentSize: n * MIB, totalSegments: 1 }));
  const authFailure = () => Object.assign(new Error("tag"), { name: "OperationError" });

  it("moves past authentication failures and stops at any other error", async () => {
    const tried: number[] = [];
    const won = await decryptAcrossLayouts(layouts, async (l) => {
      tried.push(l.plaintextSegmentSize / MIB);
      if (l.plaintextSegmentSize < 16 * MIB) throw authFailure();
      return "plain";
    });
    expect(won).toEqual({ layout: layouts[2], plaintext: "plain" });
    expect(tried).toEqual([4, 8, 16]);
    tried.length = 0;
    const other = decryptAcrossLayouts(layouts, async (l) => {
      tried.push(l.plaintextSegmentSize / MIB);
      throw new Error("gateway down");
    });
    await expect(other).rejects.toThrow("gateway down");
    expect(tried).toEqual([4]);
  });
});

describe("createPrivateSegmentSource", () => {
  it("fetches the previous segment for its chain value when asked out of order", async () => {
    const plain = plainBytes(4 * 4096 + 100);
    const { file } = await privateFile(plain, 4096, true);
    file.serve(slowParity(file));
    const asked: number[] = [];
    const source = await createPrivateSegmentSource(file.api, INTENT, {
      ...WITH_KEY,
      fetchShards: (e) => {
        asked.push(e);
        return downloadSegmentShards(file.api, INTENT, file.plan, e, 4, 2, ENGINE);
      },
    });
    expect(source).toMatchObject({ fileName: "secret.txt", plaintextSize: plain.length, plaintextSegmentSize: 4096, totalSegments: 5 });
    expect(await source.fetchSegment(3)).toEqual(plain.slice(3 * 4096, 4 * 4096));
    expect(asked).toEqual([2, 3]);
    expect(await source.fetchSegment(4)).toEqual(plain.slice(4 * 4096));
    expect(asked).toEqual([2, 3, 4]);
    await expect(source.fetchSegment(5)).rejects.toThrow("segment index out of range");
  });

  // What the source fetched itself is its own: the shards once decoded, the ciphertext once
  // decrypted and its chain value taken; the plaintext it hands over stays whole.
  it("releases the shards it fetched and the ciphertext made from them, never the plaintext", async () => {
    const plain = plainBytes(3 * 4096);
    const { file } = await privateFile(plain, 4096, true);
    file.serve(slowParity(file));
    const shards: Uint8Array[] = [];
    const ciphertexts: Uint8Array[] = [];
    const decodeShards: typeof testCodec.decodeShards = (given, k, m, length) => {
      const out = testCodec.decodeShards(given, k, m, length);
      for (const s of given) if (s !== null) shards.push(s);
      if (out !== null) ciphertexts.push(out);
      return out;
    };
    const source = await createPrivateSegmentSource(file.api, INTENT, { ...WITH_KEY, codec: { ...testCodec, decodeShards } });
    // Out of order first: segment 1's chain value is taken from segment 0's ciphertext.
    const got = [await source.fetchSegment(1), await source.fetchSegment(2), await source.fetchSegment(0)];
    expect(got).toEqual([1, 2, 0].map((i) => plain.slice(i * 4096, (i + 1) * 4096)));
    expect(ciphertexts).toHaveLength(4);
    expect([...shards, ...ciphertexts].map((b) => b.byteLength)).toEqual(Array(shards.length + ciphertexts.length).fill(0));
  });

  it("cuts segments from the gateway's ciphertext once the shards failed", async () => {
    const plain = plainBytes(3 * 4096);
    const f = await privateFile(plain, 4096, true);
    f.file.serve(f.allShardsGone());
    f.serveWhole(f.whole.subarray(16));
    const short = await createPrivateSegmentSource(f.file.api, INTENT, WITH_KEY);
    await expect(short.fetchSegment(0)).rejects.toThrow("gateway ciphertext size changed");
    f.serveWhole();
    const source = await createPrivateSegmentSource(f.file.api, INTENT, WITH_KEY);
    for (let i = 0; i < 3; i += 1) expect(await source.fetchSegment(i)).toEqual(plain.slice(i * 4096, (i + 1) * 4096));
    // Once for the short answer, once for the source that kept the whole ciphertext.
    expect(f.file.net.calls.filter((c) => c.url.endsWith(`/download/${INTENT}`))).toHaveLength(2);
  });

  it.each([
    ["a file whose layout the manifest states", 4096, true, 1],
    ["a one-segment file whose sizes are tried", 16 * MIB, false, 0],
  ])("reports the missing shards when the gateway has no copy either: %s", async (_name, nominal, stated, asked) => {
    const f = await privateFile(plainBytes(3 * 4096), nominal, stated);
    f.file.serve(f.allShardsGone());
    f.file.net.script(`${GATEWAY}/download/${INTENT}`, json(404, { error: "not found" }));
    // The one-segment file chooses its layout as the source is made; the other reads segment 0
    // for segment 1's chain value.
    const made = createPrivateSegmentSource(f.file.api, INTENT, WITH_KEY);
    const got = stated ? made.then((source) => source.fetchSegment(asked)) : made;
    await expect(got).rejects.toThrow(/^not enough verified shards for segment 0$/);
  });

  it("asks the shard session for the plaintext's name, size and segments under the stored roots", async () => {
    const plain = plainBytes(2 * 4096 + 7);
    const { file } = await privateFile(plain, 4096, true);
    file.serve();
    const request = privateShardRequest(await createPrivateSegmentSource(file.api, INTENT, WITH_KEY));
    expect(request).toEqual({
      intentId: INTENT,
      fileName: "secret.txt",
      fileSize: plain.length,
      fileRoot: file.plan.file_root,
      segmentSize: 4096,
      totalSegments: 3,
      segmentRoots: file.plan.segment_roots,
      visibility: "private",
    });
  });

  it("refuses an erasure layout without data shards", async () => {
    const { file } = await privateFile(plainBytes(100), 4096, true);
    file.plan.erasure = { data_shards: 0, parity_shards: 0 };
    file.serve();
    await expect(createPrivateSegmentSource(file.api, INTENT, WITH_KEY)).rejects.toThrow("manifest erasure layout is invalid");
  });
});

describe("decryptPrivateTextBytes", () => {
  it("decrypts a text held in full and refuses one of another size", async () => {
    const plain = plainBytes(300);
    const f = await privateFile(plain, 4 * MIB, false);
    f.file.serve();
    const opts = { dataKeyBase64: toBase64(KEY), cipher: testCipher };
    expect(await decryptPrivateTextBytes(f.file.api, INTENT, { ...opts, ciphertext: f.whole })).toEqual(plain);
    await expect(decryptPrivateTextBytes(f.file.api, INTENT, { ...opts, ciphertext: f.whole.subarray(1) })).rejects.toThrow("text body does not match the manifest size");
  });
});
