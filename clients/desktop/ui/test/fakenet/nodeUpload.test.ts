// @vitest-environment node
// Files uploaded by the interface's upload engine, end to end over loopback: fakenet in its node
// mode runs the chain application's modules, three real zelk-miner daemons register with its
// storage module, and the real `upload` run creates the intent with the owner's key, pushes the
// 4+2 shards to the miners' HTTP intake, checks their receipts, has each miner co-sign its batch,
// commits it and finalises the deal; the node's intent view then reads finalised.
import { ChainApi } from "../../src/chain/chainApi";
import { makeReaders } from "../../src/chain/readers";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { base64ToBytes } from "../../src/encoding/base64";
import { quoteUploadCost } from "../../src/uploads/feeQuotes";
import { uploadText } from "../../src/uploads/textUpload";
import { upload } from "../../src/uploads/uploadRun";
import type { UploadRunOptions } from "../../src/uploads/uploadRunOptions";
import { bytesOf, nodeUploadOptions } from "./nodeUploadOptions";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

const OWNER_KEY = "0x" + "3c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "71".repeat(32), "0x" + "72".repeat(32), "0x" + "73".repeat(32)];

// Each run waits on the node's blocks: intent, commit and finalisation.
const LONG = { timeout: 120_000 };

const MIB = 1_048_576;

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;

interface IntentAssignment {
  miner_address?: string;
  segment_index?: number;
  shard_index?: number;
}

describe.skipIf(!available)("uploads against the node mode and three real miners", () => {
  let net: NodeNet;
  let api: ChainApi;
  beforeAll(async () => {
    net = await startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS });
    api = new ChainApi(net.gateway);
  }, 90_000);
  afterAll(async () => {
    await net?.stop();
  });

  const options = (extra: Partial<UploadRunOptions>) => nodeUploadOptions(OWNER_KEY, extra);

  // The node's view of a finished intent: finalised, its deal, six shards of each segment on
  // the three miners, two each.
  async function expectStored(intentId: string, segments: number): Promise<Record<string, unknown>> {
    const view = (await api.getIntent(intentId)) as Record<string, unknown>;
    expect(view.status).toBe("finalized");
    const assignments = (view.assignments ?? []) as IntentAssignment[];
    expect(assignments).toHaveLength(6 * segments);
    const holders = new Map<string, number>();
    for (const a of assignments) holders.set(String(a.miner_address).toLowerCase(), (holders.get(String(a.miner_address).toLowerCase()) ?? 0) + 1);
    expect(holders.size).toBe(3);
    return view;
  }

  it("stores, commits and finalises a public file", LONG, async () => {
    const data = bytesOf(3000, 1);
    const stages: string[] = [];
    const result = await upload(api, {
      ...options({ onProgressDetail: (s) => stages.push(s.stage) }),
      fileName: "public-notes.bin",
      data,
      dataShards: 4,
      parityShards: 2,
    });
    expect(result.dataKeyBase64).toBe("");
    expect(result.dealId).not.toBe("");
    expect([...new Set(stages)]).toEqual(["init", "erasure", "creating_intent", "uploading", "committing", "finalizing", "done"]);
    await expectStored(result.intentId, 1);
    // The gateway's health reads of the stored file, as the rescue and the page readers take
    // them: nothing stuck, every shard committed and served, samples of distinct shards.
    expect(await api.getStuckDiagnosis(result.intentId)).toMatchObject({
      intentId: result.intentId,
      status: "finalized",
      stuck: false,
      reassignable: false,
      emptySlots: 0,
      assignedMiners: 3,
      deadMiners: [],
    });
    const readers = makeReaders();
    expect(await readers.getIntentHealth(net.gateway, result.intentId)).toMatchObject({
      committed_shards: 6,
      available_shards: 6,
      recoverable: true,
      healthy: true,
    });
    const sampled = (await readers.getDASSample(net.gateway, result.intentId, 4)) as { samples: Array<{ shard_index: number }> };
    expect(new Set(sampled.samples.map((s) => s.shard_index)).size).toBe(4);
    // Each transaction of the run (intent, batch commit, finalisation) was included and
    // succeeded.
    expect(result.txHashes).toHaveLength(3);
    for (const hash of result.txHashes) {
      const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
      expect(answer.status).toBe(200);
      expect(await answer.json()).toMatchObject({ code: 0 });
    }
  });

  // What the chain takes from the owner for an upload (the deposit, the service fees and the
  // fees of its transactions, each charged at its whole gas limit) against the estimate the
  // upload page shows for the same file, read from the same node.
  async function spentAndEstimated(data: Uint8Array, extra: Partial<UploadRunOptions>, name: string, keyEnvelopes = 0): Promise<{ spent: bigint; estimated: bigint; intentId: string }> {
    const before = BigInt((await api.getBalance(OWNER)).balance);
    const result = await upload(api, { ...options(extra), fileName: name, data, dataShards: 4, parityShards: 2 });
    const after = BigInt((await api.getBalance(OWNER)).balance);
    const view = (await api.getIntent(result.intentId)) as Record<string, unknown>;
    const quote = await quoteUploadCost(api, {
      fileSize: Number(view.file_size ?? view.fileSize ?? data.length),
      segmentSize: Number(view.segment_size ?? view.segmentSize),
      dataShards: 4,
      parityShards: 2,
      policy: { class: "standard", duration: 86_400, redundancy: "erasure" },
      repairPools: [],
      keyEnvelopes,
    });
    return { spent: before - after, estimated: quote.totalWei, intentId: result.intentId };
  }

  it.each([
    ["a public file", {}, 0],
    ["a private file, with its owner key envelope", { encryption: { dataKey: bytesOf(32, 12), nonceBase: bytesOf(32, 13) }, ownerVaultKey: bytesOf(32, 14), ownerPrivateKey: OWNER_KEY }, 1],
  ] as const)("%s costs no more than its estimate", LONG, async (_name, extra, envelopes) => {
    const { spent, estimated, intentId } = await spentAndEstimated(bytesOf(2_400, 11 + envelopes), extra, "notes.md", envelopes);
    await expectStored(intentId, 1);
    expect(spent).toBeGreaterThan(0n);
    expect(spent).toBeLessThanOrEqual(estimated);
  });

  // The owner's intent list holds the finalised deal of the same bytes until the new intent
  // lands: the run must wait for its own intent instead of taking the old one.
  it("the same bytes uploaded again become a deal of their own", LONG, async () => {
    const data = bytesOf(2000, 5);
    const first = await upload(api, { ...options({}), fileName: "twice-1.bin", data, dataShards: 4, parityShards: 2 });
    const second = await upload(api, { ...options({}), fileName: "twice-2.bin", data, dataShards: 4, parityShards: 2 });
    expect(second.intentId).not.toBe(first.intentId);
    for (const result of [first, second]) {
      await expectStored(result.intentId, 1);
      for (const hash of result.txHashes) {
        const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
        expect(await answer.json()).toMatchObject({ code: 0 });
      }
    }
  });

  // Each transaction of a run was included and succeeded; gives the block results.
  async function expectIncluded(hashes: string[]): Promise<Record<string, unknown>[]> {
    const results: Record<string, unknown>[] = [];
    for (const hash of hashes) {
      const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
      expect(answer.status).toBe(200);
      const body = (await answer.json()) as Record<string, unknown>;
      expect(body, hash).toMatchObject({ code: 0 });
      results.push(body);
    }
    return results;
  }

  // The chain stores segments of at most 16 MiB, a private one counting its tag: with the upload
  // page's automatic choice a private file above 16 MiB goes in 8 MiB segments, which the chain
  // takes.
  it("stores, commits and finalises a private file of 17 MiB in 8 MiB segments", LONG, async () => {
    const encryption = { dataKey: bytesOf(32, 6), nonceBase: bytesOf(32, 7) };
    const data = bytesOf(17 * MIB, 8);
    const result = await upload(api, {
      ...options({ encryption, ownerVaultKey: bytesOf(32, 4), ownerPrivateKey: OWNER_KEY, segmentProfile: "auto" }),
      fileName: "private-17mib.bin",
      data,
      dataShards: 4,
      parityShards: 2,
    });
    const view = await expectStored(result.intentId, 3);
    expect(Number(view.segment_size ?? view.segmentSize)).toBe(8 * MIB + 16);
    await expectIncluded(result.txHashes);
  });

  // Finalising 40 segments (240 receipts) takes more gas than the gateway's default limit.
  it("finalises a file of 40 segments of 4 MiB, within its estimate", LONG, async () => {
    const data = bytesOf(39 * 4 * MIB + 1, 9);
    const before = BigInt((await api.getBalance(OWNER)).balance);
    const result = await upload(api, {
      ...options({ segmentProfile: "manual", segmentSize: 4 * MIB }),
      fileName: "forty-segments.bin",
      data,
      dataShards: 4,
      parityShards: 2,
    });
    const spent = before - BigInt((await api.getBalance(OWNER)).balance);
    await expectStored(result.intentId, 40);
    const results = await expectIncluded(result.txHashes);
    expect(Number(results.at(-1)!.gas_used)).toBeGreaterThan(2_000_000);
    const quote = await quoteUploadCost(api, {
      fileSize: data.length,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      policy: { class: "standard", duration: 86_400, redundancy: "erasure" },
      repairPools: [],
    });
    expect(spent).toBeLessThanOrEqual(quote.totalWei);
  });

  it("stores, commits and finalises a private text with its owner key envelope", LONG, async () => {
    const encryption = { dataKey: bytesOf(32, 2), nonceBase: bytesOf(32, 3) };
    const result = await uploadText(api, {
      ...options({ encryption, ownerVaultKey: bytesOf(32, 4), ownerPrivateKey: OWNER_KEY }),
      fileName: "private-note.txt",
      text: "a private note kept by three miners",
    });
    expect(base64ToBytes(result.dataKeyBase64)).toEqual(encryption.dataKey);
    await expectStored(result.intentId, 1);
    // The intent, the owner's key envelope, the batch commit and the finalisation were each
    // included and succeeded (an envelope the chain refuses leaves the owner without the key).
    expect(result.txHashes).toHaveLength(4);
    for (const hash of result.txHashes) {
      const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
      expect(answer.status).toBe(200);
      expect(await answer.json()).toMatchObject({ code: 0 });
    }
  });
});
