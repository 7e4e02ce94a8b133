// Whole upload runs over the real engine: segment format, encryption, 4+2 code, shard hashes,
// transports, receipt and co-signature checks, resume records and progress; only the gateway,
// the chain and the miners are fakes (miners that check each shard and sign with their keys).
import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../chain/http/apiError";
import type { ChainApi } from "../chain/chainApi";
import { base64ToBytes, bytesToBase64 } from "../encoding/base64";
import { fakeMiner, FakeUploadNetwork, OWNER, OWNER_KEY } from "../testing/engineFakes";
import { decodeShards } from "./erasure";
import { resetSegmentEncoder } from "./segmentEncoder";
import { resetSignaturePool } from "./signaturePool";
import { answerSignatureRequest, type SignatureRequest } from "./signatureProtocol";
import { memorySessionStore } from "./resumeRecords";
import { decryptSegment, initialSegmentChain, keyHashHex, segmentPlanHashHex } from "./segmentCrypto";
import { MIB } from "../format/sizes";
import { uploadText } from "./textUpload";
import { upload, type UploadClient } from "./uploadRun";
import type { UploadProgressSnapshot } from "./uploadProgress";
import type { UploadRunOptions } from "./uploadRunOptions";
import { seededBytes as fileOf } from "../../test/seededBytes";

// The application's gateway client serves a run.
export const chainApiServesUploads = (api: ChainApi): UploadClient => api;

function network(): FakeUploadNetwork {
  return new FakeUploadNetwork([fakeMiner(1), fakeMiner(2), fakeMiner(3), fakeMiner(4)]);
}

function runOptions(net: FakeUploadNetwork, data: Uint8Array, extra: Partial<UploadRunOptions> = {}) {
  const snapshots: UploadProgressSnapshot[] = [];
  const store = memorySessionStore();
  const options: UploadRunOptions = {
    master: OWNER,
    fileName: "field-notes.bin",
    data,
    dataShards: 4,
    parityShards: 2,
    durationSeconds: 86_400,
    execTx: net.executor.exec,
    uploadAuth: { privateKey: OWNER_KEY, evmChainId: 4242 },
    sessionStore: store,
    shardRetries: 0,
    retryBaseDelayMs: 1,
    finalizePollIntervalMs: 1,
    onProgressDetail: (s) => snapshots.push(s),
    ...extra,
  };
  return { options, snapshots, store };
}

// The stored segment `segment` rebuilt from the shards the miners hold, two of them left out.
function rebuilt(net: FakeUploadNetwork, intentId: string, segment: number, length: number, missing: [number, number]): Uint8Array {
  const shards = [0, 1, 2, 3, 4, 5].map((s) => (missing.includes(s) ? null : (net.stored.get(`${intentId}:${segment}:${s}`) ?? null)));
  const out = decodeShards(shards, 4, 2, length);
  if (!out) throw new Error(`segment ${segment} cannot be rebuilt`);
  return out;
}

function typeNames(net: FakeUploadNetwork): string[] {
  return net.executor.typeUrls().map((t) => t.replace("/zelk.storage.", ""));
}

// Runs of two 4 MiB segments encode on the test's own thread; a loaded machine needs time.
const LONG_RUN = { timeout: 180_000 };

describe("upload", () => {
  it("stores a public file of two segments: shards on four miners, one co-signed commit, finalised", LONG_RUN, async () => {
    const net = network();
    const data = fileOf(4 * MIB + 1000, 1);
    const { options, snapshots, store } = runOptions(net, data);
    const result = await upload(net, options);

    expect(typeNames(net)).toEqual(["MsgCreateIntent", "MsgBatchCommit", "MsgFinalizeDeal"]);
    expect(result).toEqual({ intentId: result.intentId, dealId: "903", dataKeyBase64: "", txHashes: ["TX1", "TX2", "TX3"], lockedFee: "5000" });
    expect(net.accepted).toHaveLength(12);
    // Any four shards of each segment give the file back.
    const first = rebuilt(net, result.intentId, 0, 4 * MIB, [0, 5]);
    const second = rebuilt(net, result.intentId, 1, 1000, [1, 2]);
    expect(Buffer.from(first).equals(Buffer.from(data.subarray(0, 4 * MIB)))).toBe(true);
    expect(Buffer.from(second).equals(Buffer.from(data.subarray(4 * MIB)))).toBe(true);
    // Every miner co-signed its own rows of the one batch.
    expect(net.signBatchRequests.map((r) => r.minerId).sort()).toEqual([1, 2, 3, 4]);

    const stages = [...new Set(snapshots.map((s) => s.stage))];
    expect(stages).toEqual(["init", "erasure", "creating_intent", "uploading", "committing", "finalizing", "done"]);
    const last = snapshots.at(-1)!;
    expect(last).toMatchObject({ stage: "done", segmentsTotal: 2, segmentsDone: 2, shardsTotal: 12, shardsDone: 12, intentId: result.intentId, dealId: "903" });
    expect(last.bytesDone).toBe(last.bytesTotal);
    expect(last.transports).toEqual(["minerDirect"]);
    // The record that let an interrupted run find the intent is gone once it is finalised.
    expect(store.snapshot().size).toBe(0);
  });

  it("starts the signature worker while the intent is created, before the first shard needs it", async () => {
    // Workers as a page has them: the signature worker answers with its own handler, the encoding
    // workers fail at once (the segments are then encoded on the test's thread).
    const messages: string[] = [];
    class PageWorker extends EventTarget {
      private readonly signatures: boolean;
      constructor(url: URL | string) {
        super();
        this.signatures = String(url).includes("signatureWorker");
        if (this.signatures) messages.push("start");
      }
      postMessage(message: SignatureRequest): void {
        const copy = structuredClone(message);
        if (this.signatures) messages.push("warm" in copy ? "warm" : "sign" in copy ? "sign" : "receipt");
        setTimeout(() => {
          if (this.signatures) this.dispatchEvent(new MessageEvent("message", { data: structuredClone(answerSignatureRequest(copy)) }));
          else this.dispatchEvent(new Event("error"));
        }, 0);
      }
      terminate(): void {}
    }
    vi.stubGlobal("Worker", PageWorker);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const net = network();
      let atCreation: string[] = [];
      const { options } = runOptions(net, fileOf(5000, 11), {
        execTx: (msgs, o) => {
          if (msgs[0]?.type_url.endsWith("MsgCreateIntent")) atCreation = [...messages];
          return net.executor.exec(msgs, o);
        },
      });
      await upload(net, options);
      expect(atCreation).toEqual(["start", "warm"]);
      // Every shard's authorisation and receipt went to that one worker afterwards.
      expect(messages.filter((m) => m === "start")).toHaveLength(1);
      expect(messages.filter((m) => m === "receipt")).toHaveLength(6);
    } finally {
      resetSegmentEncoder();
      resetSignaturePool();
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it("asks the fee parameters of the intent's quote while the file is planned", async () => {
    const net = network();
    const order: string[] = [];
    // Parameters the quote cannot use: it asks the gateway's quote as before.
    Object.assign(net, { getStorageParams: async () => (order.push("fee parameters"), { unexpected: true }) });
    const { options } = runOptions(net, fileOf(5000, 12), { onProgressDetail: (s) => order.push(s.stage) });
    await upload(net, options);
    expect(order.indexOf("fee parameters")).toBeGreaterThanOrEqual(0);
    expect(order.indexOf("fee parameters")).toBeLessThan(order.indexOf("erasure"));
  });

  it("stores a private file: encrypted segment, owner key envelope, the data key in the result", async () => {
    const net = network();
    const data = fileOf(5000, 2);
    const encryption = { dataKey: fileOf(32, 3), nonceBase: fileOf(32, 4) };
    const { options } = runOptions(net, data, { encryption, ownerVaultKey: fileOf(32, 5), ownerPrivateKey: OWNER_KEY });
    const result = await upload(net, options);

    expect(typeNames(net)).toEqual(["MsgCreateIntent", "MsgPutKeyEnvelope", "MsgBatchCommit", "MsgFinalizeDeal"]);
    expect(net.executor.calls.map((c) => c.options.memo)).toEqual(["zelk-upload", "zelk-envelope", "zelk-commit", "zelk-upload"]);
    expect(base64ToBytes(result.dataKeyBase64)).toEqual(encryption.dataKey);
    const create = JSON.parse(net.executor.calls[0]!.messages[0]!.value) as Record<string, unknown>;
    expect(create.file_size).toBe(5016);
    expect(create.file_name).not.toBe("field-notes.bin");
    expect(net.envelopes[0]).toMatchObject({ intent_id: result.intentId });

    const stored = rebuilt(net, result.intentId, 0, 5016, [2, 3]);
    const keyHash = await keyHashHex(encryption.dataKey);
    const planHash = await segmentPlanHashHex(keyHash, encryption.nonceBase, 5000, 4 * MIB, 1);
    const plain = await decryptSegment(stored, encryption.dataKey, encryption.nonceBase, keyHash, 0, planHash, initialSegmentChain());
    expect(bytesToBase64(plain)).toBe(bytesToBase64(data));
  });

  it("finishes with a miner that refuses every shard: four shards on three miners are enough", async () => {
    const net = network();
    net.down = (miner) => miner.id === 2;
    const data = fileOf(5000, 6);
    const { options } = runOptions(net, data);
    const result = await upload(net, options);

    // Slots 1 and 5 are miner 2's; with no retries each is tried once.
    expect(net.refused).toEqual(["0:1", "0:5"]);
    const committed = net.shardLists.get(result.intentId)!;
    expect(committed.map((e) => e.shard_index as number).sort()).toEqual([0, 2, 3, 4]);
    expect(committed.some((e) => e.miner_address === net.miners[1]!.address)).toBe(false);
    expect(typeNames(net).at(-1)).toBe("MsgFinalizeDeal");
  });

  it("an interrupted upload resumes its intent and sends only the shards the chain lacks", LONG_RUN, async () => {
    const net = network();
    // The first run: miner 2 is down, miner 4 goes down after segment 0.
    net.down = (miner, doc) => miner.id === 2 || (miner.id === 4 && doc.segmentId >= 1);
    const data = fileOf(4 * MIB + 3000, 7);
    const { options, store, snapshots } = runOptions(net, data);
    const failed = await upload(net, options).catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(ApiError);
    expect(failed).toMatchObject({ code: "incomplete_upload", retryable: true });
    expect((failed as Error).message).toMatch(/^only 1\/2 segments reached 4 receipts on 3 distinct miners; shard failures: miner 0x[0-9a-f]{40} at \S+ \(segment:shard 0:1[,)]/);
    expect(snapshots.at(-1)).toMatchObject({ stage: "error", error: (failed as Error).message });
    const [record] = [...store.snapshot().values()];
    expect(record).toMatchObject({ committedSegments: [0], fileSize: 4 * MIB + 3000, totalSegments: 2 });
    const intentId = record!.intentId;

    // The second run, every miner back: segment 0 is done, slots 0, 2 and 4 of segment 1 are
    // settled on the chain.
    net.down = () => false;
    net.accepted = [];
    const calls = net.executor.calls.length;
    const result = await upload(net, options);
    expect(result.intentId).toBe(intentId);
    expect(net.accepted).toEqual(["1:1", "1:3", "1:5"]);
    expect(typeNames(net).slice(calls)).toEqual(["MsgBatchCommit", "MsgFinalizeDeal"]);
    expect(typeNames(net).filter((t) => t === "MsgCreateIntent")).toHaveLength(1);
    expect(result.lockedFee).toBe("5000");
    expect(store.snapshot().size).toBe(0);
  });

  it("a run that created its intent sends chunks unasked; a resumed run first asks each miner what it holds", async () => {
    // 1250-byte shards in 512-byte chunks.
    const data = fileOf(5000, 11);
    const fresh = network();
    await upload(fresh, runOptions(fresh, data, { shardChunkBytes: 512 }).options);
    expect(fresh.accepted).toHaveLength(6);
    expect(fresh.probes).toBe(0);

    const net = network();
    net.down = (miner) => miner.id === 2 || miner.id === 4;
    const { options } = runOptions(net, data, { shardChunkBytes: 512 });
    await expect(upload(net, options)).rejects.toMatchObject({ code: "incomplete_upload" });
    net.down = () => false;
    net.accepted = [];
    net.probes = 0;
    await upload(net, options);
    expect(net.accepted.length).toBeGreaterThan(0);
    expect(net.probes).toBe(net.accepted.length);
  });

  it("an interrupted private upload resumes with the data key its owner envelope gives back", async () => {
    const net = network();
    net.down = (miner) => miner.id === 2 || miner.id === 4;
    const data = fileOf(5000, 9);
    const first = { dataKey: fileOf(32, 10), nonceBase: fileOf(32, 11) };
    const vault = { ownerVaultKey: fileOf(32, 12), ownerPrivateKey: OWNER_KEY };
    const { options, store } = runOptions(net, data, { encryption: first, ...vault });
    await expect(upload(net, options)).rejects.toMatchObject({ code: "incomplete_upload" });
    expect(net.accepted).toEqual(["0:0", "0:2", "0:4"]);

    // The queue hands a retried task fresh keys; the run continues with the intent's own.
    net.down = () => false;
    net.accepted = [];
    const fresh = { dataKey: fileOf(32, 13), nonceBase: fileOf(32, 14) };
    const result = await upload(net, { ...options, encryption: fresh });
    expect(net.accepted).toEqual(["0:1", "0:3", "0:5"]);
    expect(base64ToBytes(result.dataKeyBase64)).toEqual(first.dataKey);
    expect(typeNames(net).filter((t) => t === "MsgCreateIntent" || t === "MsgPutKeyEnvelope")).toEqual(["MsgCreateIntent", "MsgPutKeyEnvelope"]);
    expect(store.snapshot().size).toBe(0);

    const stored = rebuilt(net, result.intentId, 0, 5016, [0, 4]);
    const keyHash = await keyHashHex(first.dataKey);
    const planHash = await segmentPlanHashHex(keyHash, first.nonceBase, 5000, 4 * MIB, 1);
    const plain = await decryptSegment(stored, first.dataKey, first.nonceBase, keyHash, 0, planHash, initialSegmentChain());
    expect(bytesToBase64(plain)).toBe(bytesToBase64(data));
  });

  it("a cancelled run reports the cancellation and keeps the record that finds its intent", async () => {
    const net = network();
    const controller = new AbortController();
    net.down = () => {
      controller.abort();
      return false;
    };
    const { options, snapshots, store } = runOptions(net, fileOf(5000, 15), { signal: controller.signal });
    await expect(upload(net, options)).rejects.toMatchObject({ name: "AbortError" });
    expect(snapshots.at(-1)).toMatchObject({ stage: "error", error: "upload cancelled" });
    expect(typeNames(net)).toEqual(["MsgCreateIntent"]);
    const [record] = [...store.snapshot().values()];
    expect(record?.intentId).toBe(net.intents[0]!.intent_id);
  });

  it("stores a text through the same run", async () => {
    const net = network();
    const { options } = runOptions(net, new Uint8Array(0));
    const { data: _data, dataShards: _k, parityShards: _m, ...rest } = options;
    const result = await uploadText(net, { ...rest, text: "# Notes\nfirst line" });
    expect(result.dealId).toBe("903");
    const create = JSON.parse(net.executor.calls[0]!.messages[0]!.value) as Record<string, unknown>;
    expect(create.file_size).toBe(18);
    expect(net.accepted).toHaveLength(6);
  });

  it("without an executor or a signer fails before any progress", async () => {
    const net = network();
    const { options, snapshots } = runOptions(net, fileOf(10, 8));
    delete options.execTx;
    await expect(upload(net, options)).rejects.toThrow("upload requires a signer: pass owner (manual upload) or agent (automation)");
    expect(snapshots).toEqual([]);
  });
});
