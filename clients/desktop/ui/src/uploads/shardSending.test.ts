import { describe, expect, it, vi } from "vitest";
import { ApiError, isRetryableStatus } from "../chain/http/apiError";
import { base64ToBytes } from "../encoding/base64";
import { sleep } from "../lib/async";
import type { StoredShardState } from "./engineSeams";
import type { UploadAuthProvider } from "./uploadAuthProvider";
import { seededBytes } from "../../test/seededBytes";
import { assignmentView, FakeExecutor, FakeGateway, fakeAuth, fakeMiner, minerReceipt, minerSender, OWNER, RecordingProgress, runAll, sha256Hex, toyPipeline, toyPlan } from "../testing/engineFakes";
import { runWithConcurrency } from "./shardConcurrency";
import { SIGN_BATCH_REPEATS } from "./batchCommit";
import { LEGACY_SHARD_HASH, policyHash, prepareSegment, resolveAssignments, sendAndCommitShards, type ShardPhaseInput } from "./shardSending";

const INTENT = "ab".repeat(32);
const SEGMENT = 64;

// `data`: the file's bytes, a pattern that repeats every four segments unless given.
function setup(
  segments: number,
  minerCount = 3,
  stored: StoredShardState = { doneSegments: [], settledSlots: new Map() },
  data: Uint8Array = new Uint8Array(segments * SEGMENT).map((_, i) => (i * 7 + 3) & 0xff),
) {
  const gateway = new FakeGateway();
  gateway.miners = Array.from({ length: minerCount }, (_, k) => fakeMiner(k + 1));
  gateway.views.set(INTENT, assignmentView(INTENT, segments, gateway.miners));
  const executor = new FakeExecutor();
  const progress = new RecordingProgress();
  const resumes: number[][] = [];
  const sender = minerSender(gateway);
  const input: ShardPhaseInput = {
    api: gateway,
    master: OWNER,
    intentId: INTENT,
    plan: toyPlan(data, SEGMENT),
    encrypted: false,
    dataShards: 4,
    parityShards: 2,
    durationSeconds: 86_400,
    stored,
    pipeline: toyPipeline(data, SEGMENT),
    sendShard: sender,
    runWithConcurrency: runAll,
    workers: 4,
    auth: fakeAuth,
    exec: executor.exec,
    progress,
    writeResume: async (s) => {
      resumes.push(s.committedSegments);
    },
  };
  return { gateway, executor, progress, resumes, sender, input };
}

// Notes "encode i" in `events` as the phase encodes segment i; the pipeline as it was.
function noteEncodes(input: ShardPhaseInput, events: string[]): ShardPhaseInput["pipeline"] {
  const inner = input.pipeline;
  input.pipeline = {
    ...inner,
    encodeShards: async (stored, i) => {
      events.push(`encode ${i}`);
      return inner.encodeShards(stored, i);
    },
  };
  return inner;
}

// An authorisation provider that signs ahead as the run's own does: a prepared authorisation is
// taken once, by the next request for the same shard and miner; any other request is signed when
// it comes. Nonces count up; `ahead` holds those signed ahead, `sent` those that went with a shard.
function aheadAuth(onPrepare: (key: string) => void = () => {}) {
  const prepared = new Map<string, number>();
  const ahead = new Set<number>();
  const sent = new Set<number>();
  let nonce = 0;
  const keyOf = (intentId: string, shardHash: string, shardSize: number, miner: string) => JSON.stringify([intentId, shardHash, shardSize, miner]);
  const provider: UploadAuthProvider = {
    prepare: (intentId, shardHash, shardSize, miner) => {
      const key = keyOf(intentId, shardHash, shardSize, miner);
      if (prepared.has(key)) return;
      prepared.set(key, ++nonce);
      ahead.add(nonce);
      onPrepare(key);
    },
    authorize: async (intentId, shardHash, shardSize, miner) => {
      const key = keyOf(intentId, shardHash, shardSize, miner);
      const taken = prepared.get(key);
      prepared.delete(key);
      return { signature: "0x" + "ab".repeat(65), nonce: taken ?? ++nonce, expiry: 1_900_000_000 };
    },
  };
  return { provider, ahead, sent };
}

// A sender that asks for the shard's authorisation as a shard's first chunk does, noting
// "send segment:shard ahead" (or "asked") in `events`, before `inner` delivers the shard.
function firstChunkSigned(inner: ShardPhaseInput["sendShard"], auth: ReturnType<typeof aheadAuth>, events: string[]): ShardPhaseInput["sendShard"] {
  return async (doc, a, o) => {
    const { nonce } = await auth.provider.authorize(doc.intentId, doc.shardHash, doc.shardSize, a.minerAddress);
    auth.sent.add(nonce);
    events.push(`send ${doc.segmentId}:${doc.shardIndex} ${auth.ahead.has(nonce) ? "ahead" : "asked"}`);
    return inner(doc, a, o);
  };
}

// A sender that holds segment 0's first shard until `release` (the others take a millisecond),
// noting "start segment:shard" in `events` as each starts; `sent` the shards delivered, in order,
// and `most` the most ever in flight at once.
function holdFirstShard(input: ShardPhaseInput, events: string[]) {
  let release: () => void = () => {};
  const slowShard = new Promise<void>((resolve) => (release = resolve));
  let inFlight = 0;
  let most = 0;
  const sent: string[] = [];
  const send = input.sendShard;
  input.sendShard = async (doc, a, o) => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    events.push(`start ${doc.segmentId}:${doc.shardIndex}`);
    try {
      if (doc.segmentId === 0 && doc.shardIndex === 0) await slowShard;
      else await sleep(1);
      const outcome = await send(doc, a, o);
      sent.push(`${doc.segmentId}:${doc.shardIndex}`);
      return outcome;
    } finally {
      inFlight -= 1;
    }
  };
  return { release: () => release(), most: () => most, sent };
}

interface CommitValue {
  receipts: { miner_id: number; segment_index: number; shard_index: number; shard_hash: string }[];
  signatures: { miner_id: number; signature: string }[];
}

function commits(executor: FakeExecutor): CommitValue[] {
  return executor.calls.map((c) => {
    expect(c.messages[0]!.type_url).toBe("/zelk.storage.MsgBatchCommit");
    expect(c.options.memo).toBe("zelk-commit");
    return JSON.parse(c.messages[0]!.value) as CommitValue;
  });
}

describe("sendAndCommitShards", () => {
  it("commits after the 32nd receipt in the middle of a segment and the rest after the loop, each miner co-signing its rows", async () => {
    const { gateway, executor, input, progress } = setup(6);
    const result = await sendAndCommitShards(input);
    const batches = commits(executor);
    expect(batches.map((b) => b.receipts.length)).toEqual([32, 4]);
    // The 32nd receipt is segment 5 shard 1; rows come grouped by miner.
    const slots = (b: CommitValue) => b.receipts.map((r) => r.segment_index * 6 + r.shard_index).sort((x, y) => x - y);
    expect(slots(batches[0]!)).toEqual(Array.from({ length: 32 }, (_, k) => k));
    expect(slots(batches[1]!)).toEqual([32, 33, 34, 35]);
    for (const b of batches) {
      const ids = new Set(b.receipts.map((r) => r.miner_id));
      expect(new Set(b.signatures.map((s) => s.miner_id))).toEqual(ids);
    }
    // One co-signing request per miner and batch, rows in "0x" hex with an authorisation.
    // Groups in order of first appearance: the second batch starts with slot 32, miner 3.
    expect(batches.map((b) => b.signatures.map((x) => x.miner_id))).toEqual([
      [1, 2, 3],
      [3, 1, 2],
    ]);
    expect(batches.map((b) => [...new Set(b.receipts.map((r) => r.miner_id))])).toEqual([
      [1, 2, 3],
      [3, 1, 2],
    ]);
    const asked = gateway.signBatchRequests.map((r) => r.minerId);
    expect([asked.slice(0, 3).sort(), asked.slice(3).sort()]).toEqual([
      [1, 2, 3],
      [1, 2, 3],
    ]);
    expect(gateway.signBatchRequests.find((r) => r.rows[0]!.segmentIndex === 0 && r.rows[0]!.shardIndex === 0)!.rows[0]).toMatchObject({
      segmentIndex: 0,
      shardIndex: 0,
      shardHash: "0x" + input.plan.shardHashes[0]![0],
      auth: { nonce: 7 },
    });
    expect(result).toMatchObject({ segmentsDone: 6, shardsDone: 36, txHashes: ["TX1", "TX2"], transports: ["minerDirect"] });
    expect(result.endpoints).toEqual(["https://miner1.example.net", "https://miner2.example.net", "https://miner3.example.net"]);
    expect(progress.stages()).toContain("committing");
  });

  it("asks every miner of a batch to co-sign at once, and reports the first group's refusal", async () => {
    const { gateway, executor, input } = setup(1);
    // Each answer waits until all three miners were asked: asked one after the other, the first
    // would wait forever.
    let arrived = 0;
    let allAsked = () => {};
    const everyone = new Promise<void>((r) => (allAsked = r));
    const sign = gateway.signBatch.bind(gateway);
    gateway.signBatch = async (request) => {
      if (++arrived === 3) allAsked();
      await everyone;
      return sign(request);
    };
    await expect(sendAndCommitShards(input)).resolves.toMatchObject({ txHashes: ["TX1"] });
    expect(commits(executor)[0]!.signatures.map((x) => x.miner_id)).toEqual([1, 2, 3]);

    // Miners 2 and 3 both refuse, miner 3 first: the run reports miner 2, the first group with a
    // refusal, and commits nothing.
    const second = setup(1);
    const honest = second.gateway.signBatch.bind(second.gateway);
    second.gateway.signBatch = async (request) => {
      if (request.minerId === 2) await sleep(20);
      if (request.minerId !== 1) throw new ApiError(`miner ${request.minerId} refuses`, { status: 403 });
      return honest(request);
    };
    await expect(sendAndCommitShards(second.input)).rejects.toThrow("miner 2 refuses");
    expect(second.executor.calls).toHaveLength(0);
  });

  it("asks a miner that could not co-sign for a passing reason again, with fresh authorisations", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const cases: { name: string; failures: number; status: number; commits: boolean; asks: number }[] = [
        { name: "the miner's chain read timed out twice", failures: 2, status: 502, commits: true, asks: 3 },
        { name: "the miner was busy once", failures: 1, status: 429, commits: true, asks: 2 },
        { name: "the miner's node never answered", failures: 99, status: 502, commits: false, asks: SIGN_BATCH_REPEATS + 1 },
        { name: "the miner refused", failures: 99, status: 403, commits: false, asks: 1 },
      ];
      for (const c of cases) {
        const { gateway, executor, input } = setup(1);
        let nonce = 0;
        input.auth = () => ({ authorize: async () => ({ signature: "0x" + "ab".repeat(65), nonce: ++nonce, expiry: 1_900_000_000 }) });
        const honest = gateway.signBatch.bind(gateway);
        let asked = 0;
        const nonces: number[] = [];
        gateway.signBatch = async (request) => {
          if (request.minerId !== 2) return honest(request);
          asked += 1;
          nonces.push(request.rows[0]!.auth.nonce);
          if (asked <= c.failures) throw new ApiError(`miner 2 answered ${c.status}`, { status: c.status, retryable: isRetryableStatus(c.status) });
          return honest(request);
        };
        const run = sendAndCommitShards(input);
        const settled = run.then(
          () => "committed",
          (err: Error) => err.message,
        );
        await vi.runAllTimersAsync();
        expect(await settled, c.name).toBe(c.commits ? "committed" : `miner 2 answered ${c.status}`);
        expect(asked, c.name).toBe(c.asks);
        expect(new Set(nonces).size, c.name).toBe(nonces.length);
        expect(executor.calls.length > 0, c.name).toBe(c.commits);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("commits a full batch behind the sending, one commit at a time and in order", async () => {
    const { executor, input } = setup(12);
    const events: string[] = [];
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const send = input.sendShard;
    input.sendShard = async (doc, a, o) => {
      const outcome = await send(doc, a, o);
      events.push(`sent ${doc.segmentId}:${doc.shardIndex}`);
      // The first commit ends only once two more segments went out.
      if (doc.segmentId === 7) release();
      return outcome;
    };
    executor.script = async (_call, n) => {
      events.push(`commit ${n} begins`);
      if (n === 1) await held;
      events.push(`commit ${n} ends`);
      return { txhash: `TX${n}`, code: 0, height: n };
    };
    const result = await sendAndCommitShards(input);
    expect(result.txHashes).toEqual(["TX1", "TX2", "TX3"]);
    expect(commits(executor).map((b) => b.receipts.length)).toEqual([32, 32, 8]);
    const at = (e: string) => events.indexOf(e);
    // Segments 6 and 7 went out while the first commit ran (sent inline, it would wait forever).
    expect(at("sent 7:0")).toBeLessThan(at("commit 1 ends"));
    expect(at("commit 1 ends")).toBeLessThan(at("commit 2 begins"));
    expect(at("commit 2 ends")).toBeLessThan(at("commit 3 begins"));
  });

  it("a commit that fails behind the sending fails the run, and no later commit starts", async () => {
    const { executor, input } = setup(12);
    executor.script = async (_call, n) => {
      if (n === 1) throw new Error("commit broadcast refused");
      return { txhash: `TX${n}`, code: 0, height: n };
    };
    await expect(sendAndCommitShards(input)).rejects.toThrow("commit broadcast refused");
    expect(executor.calls).toHaveLength(1);
  });

  it("sends each shard's document with the planned hashes and the policy hash", async () => {
    const { input, gateway } = setup(1);
    const docs: Parameters<ShardPhaseInput["sendShard"]>[0][] = [];
    const inner = minerSender(gateway);
    input.sendShard = async (doc, a, o) => {
      docs.push(doc);
      return inner(doc, a, o);
    };
    await sendAndCommitShards(input);
    expect(docs).toHaveLength(6);
    const d = docs[3]!;
    expect(d).toMatchObject({ intentId: INTENT, segmentId: 0, shardIndex: 3, shardId: `${INTENT}:0:3`, shardHash: input.plan.shardHashes[0]![3], shardCID: "" });
    expect(d.user.startsWith("cosmos1")).toBe(true);
    expect(sha256Hex(base64ToBytes(d.dataBase64))).toBe(d.shardHash);
    expect(d.policyHash).toBe(policyHash(86_400));
    expect(d.policyHash).toBe(sha256Hex(new TextEncoder().encode('{"class":"standard","duration":86400,"redundancy":"erasure"}')));
  });

  it("signs each segment's authorisations before it is sent, the first one's while its shards are still being made, for the slots still to send", async () => {
    const settled = new Map([["2:4", "cosmos1settled"]]);
    // Shards all different, so that no two slots share an authorisation.
    const { input, gateway } = setup(3, 3, { doneSegments: [], settledSlots: settled }, seededBytes(3 * SEGMENT, 5));
    const events: string[] = [];
    const auth = aheadAuth((key) => events.push(`prepare ${key}`));
    input.auth = () => auth.provider;
    const inner = input.pipeline;
    input.pipeline = {
      ...inner,
      encodeShards: async (stored, i) => {
        const shards = await inner.encodeShards(stored, i);
        events.push(`encoded ${i}`);
        return shards;
      },
    };
    input.sendShard = firstChunkSigned(minerSender(gateway), auth, events);
    await sendAndCommitShards(input);
    const sends = events.filter((e) => e.startsWith("send "));
    const slots = [0, 1, 2].flatMap((seg) => [0, 1, 2, 3, 4, 5].map((shard) => `${seg}:${shard}`)).filter((slot) => slot !== "2:4");
    // Every slot still to send went with an authorisation signed ahead, the settled one not at all.
    expect(sends.sort()).toEqual(slots.map((slot) => `send ${slot} ahead`).sort());
    expect(events.some((e) => e.startsWith("prepare ") && e.includes(`"${input.plan.shardHashes[2]![4]}"`))).toBe(false);
    // The first segment's six were asked for before its shards were there.
    const encoded = events.indexOf("encoded 0");
    const firstPrepares = events.slice(0, encoded).filter((e) => e.startsWith("prepare "));
    expect(firstPrepares).toHaveLength(6);
    for (let shard = 0; shard < 6; shard++) expect(firstPrepares[shard]).toContain(`"${input.plan.shardHashes[0]![shard]}",${SEGMENT / 4},`);
  });

  it("signs each batch row's authorisation once its shard's receipt is in, so that a commit takes its rows signed", async () => {
    const { input, gateway } = setup(6, 3, undefined, seededBytes(6 * SEGMENT, 6));
    const auth = aheadAuth();
    input.auth = () => auth.provider;
    input.sendShard = firstChunkSigned(minerSender(gateway), auth, []);
    await sendAndCommitShards(input);
    const rows = gateway.signBatchRequests.flatMap((r) => r.rows);
    expect(rows).toHaveLength(36);
    // Each authorisation is used once: none that went with a shard comes back in a row.
    const nonces = rows.map((r) => r.auth.nonce);
    expect(new Set(nonces).size).toBe(36);
    expect(nonces.every((n) => auth.ahead.has(n) && !auth.sent.has(n))).toBe(true);
  });

  it("encodes the next segment while the current one's shards are sent, and uses each segment's own shards", async () => {
    const { input } = setup(3);
    const events: string[] = [];
    const inner = noteEncodes(input, events);
    const send = input.sendShard;
    const sent: string[] = [];
    input.sendShard = async (doc, a, o) => {
      sent.push(`${doc.segmentId}:${doc.shardIndex}:${sha256Hex(o.data!)}`);
      const outcome = await send(doc, a, o);
      events.push(`sent ${doc.segmentId}`);
      return outcome;
    };
    await sendAndCommitShards(input);
    expect(events.indexOf("encode 1")).toBeLessThan(events.lastIndexOf("sent 0"));
    expect(events.indexOf("encode 2")).toBeLessThan(events.lastIndexOf("sent 1"));
    expect(events.filter((e) => e.startsWith("encode"))).toEqual(["encode 0", "encode 1", "encode 2"]);
    // Every shard sent is the one the toy pipeline encodes for its segment and slot.
    const want: string[] = [];
    for (let i = 0; i < 3; i++) (await inner.encodeShards(await inner.readSegment(i), i)).forEach((shard, r) => want.push(`${i}:${r}:${sha256Hex(shard)}`));
    expect(sent).toEqual(want);
  });

  const refusals: { name: string; tamper: (r: Record<string, unknown>) => Record<string, unknown>; note: RegExp }[] = [
    {
      name: "wrong signer",
      tamper: (r) => minerReceipt(fakeMiner(9), { ...r, miner_address: r.miner_address }),
      note: /receipt refused: receipt signed by 0x[0-9a-f]{40}, not by the miner it names/,
    },
    {
      name: "signer that is not the assigned miner",
      tamper: (r) => minerReceipt(fakeMiner(9), { ...r, miner_address: fakeMiner(9).address }),
      note: /not by the assigned miner/,
    },
    {
      name: "wrong intent",
      tamper: (r) => minerReceipt(fakeMiner(1), { ...r, intent_id: "cd".repeat(32) }),
      note: /receipt is for intent cdcd/,
    },
    {
      name: "wrong slot",
      tamper: (r) => minerReceipt(fakeMiner(1), { ...r, shard_index: 5 }),
      note: /receipt is for segment 0 shard 5/,
    },
    {
      name: "altered after signing",
      tamper: (r) => ({ ...r, shard_size: Number(r.shard_size) + 1 }),
      note: /receipt refused: receipt signed by/,
    },
    {
      name: "unsigned",
      tamper: (r) => {
        const { signature: _s, ...rest } = r;
        return rest;
      },
      note: /receipt carries no signature/,
    },
  ];

  // A miner that died fails every shard of it with one answer: the failure names it once, with
  // the slots it failed.
  it("names a miner that fails several shards once, with its slots", async () => {
    const { gateway, input } = setup(2);
    const inner = minerSender(gateway, (r) => r);
    input.sendShard = async (doc, a, o) => {
      if (doc.shardIndex === 0 || doc.shardIndex === 3) throw new Error("relay to the miner: connection refused");
      return inner(doc, a, o);
    };
    const err = await sendAndCommitShards(input).catch((e: unknown) => e);
    const message = (err as Error).message;
    expect(message.match(/connection refused/g)).toHaveLength(1);
    expect(message).toMatch(/shard failures: miner 0x[0-9a-f]{40}[^(]* \(segment:shard 0:0, 0:3, 1:0, 1:3\): relay to the miner: connection refused/);
  });

  it.each(refusals)("a receipt with a $name stores nothing: no row, a shard note, a retryable incomplete upload", async ({ tamper, note }) => {
    const { gateway, executor, input } = setup(1);
    input.sendShard = minerSender(gateway, (r, _seg, shard) => (shard === 0 ? tamper(r) : r));
    // Shard 0 goes to miner 1; without it the segment still has 5 shards, so make it short.
    const inner = input.sendShard;
    input.sendShard = async (doc, a, o) => {
      if (doc.shardIndex === 1 || doc.shardIndex === 2) throw new Error("miner unreachable");
      return inner(doc, a, o);
    };
    const err = await sendAndCommitShards(input).catch((e: unknown) => e);
    expect(err).toMatchObject({ code: "incomplete_upload", retryable: true });
    // Each note names the slot's miner.
    expect((err as Error).message).toMatch(/^only 0\/1 segments reached 4 receipts on 3 distinct miners; shard failures: miner 0x[0-9a-f]{40}( at \S+)? \(segment:shard 0:0\): /);
    expect((err as Error).message).toMatch(note);
    const rows = commits(executor).flatMap((b) => b.receipts);
    expect(rows.map((r) => r.shard_index)).toEqual([3, 4, 5]);
  });

  it("checks a receipt's signature as soon as it is in, while the segment's other shards are still being sent", async () => {
    const { gateway, input } = setup(1);
    let checked = () => {};
    const firstChecked = new Promise<void>((r) => (checked = r));
    const honest = minerSender(gateway, (r, _seg, shard) => {
      if (shard !== 0) return r;
      const signature = r.signature;
      return Object.defineProperty({ ...r }, "signature", {
        enumerable: true,
        get: () => {
          checked();
          return signature;
        },
      });
    });
    input.sendShard = async (doc, a, o) => {
      // Shard 1 is in flight with shard 0; it ends only once shard 0's receipt was checked.
      if (doc.shardIndex === 1) await Promise.race([firstChecked, sleep(2_000).then(() => Promise.reject(new Error("shard 0's receipt was not checked while shard 1 was sent")))]);
      return honest(doc, a, o);
    };
    await expect(sendAndCommitShards(input)).resolves.toMatchObject({ segmentsDone: 1, shardsDone: 6 });
  });

  it("a fault in checking a receipt fails the run instead of counting as a refused receipt", async () => {
    const { gateway, executor, input } = setup(1);
    input.sendShard = minerSender(gateway, (r, _seg, shard) =>
      shard === 3
        ? Object.defineProperty({ ...r }, "signature", {
            enumerable: true,
            get: () => {
              throw new TypeError("receipt reader broke");
            },
          })
        : r,
    );
    await expect(sendAndCommitShards(input)).rejects.toThrow("receipt reader broke");
    expect(executor.calls).toHaveLength(0);
  });

  it("sends segment 0 from shards prepared before the phase and goes on from their chain value", async () => {
    const { gateway, input } = setup(3);
    const inner = input.pipeline;
    const encoded: number[] = [];
    const chains: string[] = [];
    input.encrypted = true;
    input.pipeline = {
      ...inner,
      encryptSegment: async (plain, i, previous) => {
        chains.push(`${i}:${sha256Hex(previous)}`);
        return plain;
      },
      encodeShards: async (stored, i) => {
        encoded.push(i);
        return inner.encodeShards(stored, i);
      },
    };
    const early = await prepareSegment(inner, true, 0, new Uint8Array(32));
    const marker = Uint8Array.of(7);
    input.firstSegment = Promise.resolve({ shards: early.shards, chain: marker });
    const sender = minerSender(gateway);
    input.sendShard = sender;
    await expect(sendAndCommitShards(input)).resolves.toMatchObject({ segmentsDone: 3, shardsDone: 18 });
    // Segment 0 is neither read, encrypted nor encoded again; segment 1 follows its chain value.
    expect(encoded).toEqual([1, 2]);
    expect(chains[0]).toBe(`1:${sha256Hex(marker)}`);
    expect(sender.sent.slice(0, 6)).toEqual(["0:0", "0:1", "0:2", "0:3", "0:4", "0:5"]);

    // With segment 0 already stored, the prepared one is left unused (this one never settles).
    const resumed = setup(2, 3, { doneSegments: [0], settledSlots: new Map() });
    resumed.input.firstSegment = new Promise(() => {});
    await expect(sendAndCommitShards(resumed.input)).resolves.toMatchObject({ segmentsDone: 2 });
  });

  it("a receipt whose shard hash is the plain SHA-256 of a shard above 4096 bytes stops the run", async () => {
    const { gateway, input } = setup(1);
    input.sendShard = minerSender(gateway, (r, _seg, shard) => (shard === 2 ? minerReceipt(fakeMiner(3), { ...r, shard_hash: "0x" + "99".repeat(32) }) : r));
    await expect(sendAndCommitShards(input)).rejects.toThrow(LEGACY_SHARD_HASH);
  });

  it("sends the next segment while the last one's results are still being taken", async () => {
    const { input, sender, resumes } = setup(3);
    // Segment 0's first resume record is written only once segment 1 is on its way: a run that
    // took a segment's results before starting the next one would wait here for ever.
    let segmentOneSent: () => void = () => {};
    const segmentOne = new Promise<void>((resolve) => (segmentOneSent = resolve));
    const send = input.sendShard;
    input.sendShard = async (doc, assignment, options) => {
      if (doc.segmentId === 1) segmentOneSent();
      return send(doc, assignment, options);
    };
    const record = input.writeResume;
    let first = true;
    input.writeResume = async (state) => {
      if (first) {
        first = false;
        await segmentOne;
      }
      await record(state);
    };
    await expect(sendAndCommitShards(input)).resolves.toMatchObject({ segmentsDone: 3, shardsDone: 18 });
    expect(sender.sent).toHaveLength(18);
    // The records still come in segment order.
    expect(resumes.at(-1)).toEqual([0, 1, 2]);
    expect(resumes.findIndex((r) => r.includes(1))).toBeGreaterThan(resumes.findIndex((r) => r.includes(0)));
  });

  it("starts the next segment's shards as the slots free, however long a shard of the segment before takes, never more than the slots at once", async () => {
    const { input } = setup(3);
    input.runWithConcurrency = runWithConcurrency;
    const events: string[] = [];
    noteEncodes(input, events);
    const { release, most } = holdFirstShard(input, events);
    const run = sendAndCommitShards(input);
    // Segment 1's shards go out in the slots segment 0's other shards left, while its first shard is still on its way.
    await vi.waitFor(() => expect(events.filter((e) => e.startsWith("start 1:"))).toHaveLength(6));
    // Segment 2 is read and encoded only once segment 0 is all in.
    expect(events).not.toContain("encode 2");
    release();
    await expect(run).resolves.toMatchObject({ segmentsDone: 3, shardsDone: 18 });
    expect(events.indexOf("encode 2")).toBeGreaterThan(events.indexOf("start 1:5"));
    expect(most()).toBe(4);
  });

  it("makes the segment after the next one while a shard of the segment before is still on its way when the pipeline makes segments slowly", async () => {
    const { input } = setup(4);
    input.runWithConcurrency = runWithConcurrency;
    input.pipeline = { ...input.pipeline, makesNextEarly: true };
    const events: string[] = [];
    noteEncodes(input, events);
    const { release, most, sent } = holdFirstShard(input, events);
    const run = sendAndCommitShards(input);
    // Segment 2 is made as soon as segment 1's turn has begun, segment 0's first shard still out;
    // segment 3 waits for segment 2's turn, which waits for a slot.
    await vi.waitFor(() => expect(events).toContain("encode 2"));
    expect(events.indexOf("encode 2")).toBeGreaterThan(events.indexOf("start 0:5"));
    expect(sent).not.toContain("0:0");
    release();
    await expect(run).resolves.toMatchObject({ segmentsDone: 4, shardsDone: 24 });
    expect(events.filter((e) => e.startsWith("encode"))).toEqual(["encode 0", "encode 1", "encode 2", "encode 3"]);
    expect(sent).toHaveLength(24);
    expect(most()).toBe(4);
  });

  // The pipeline may use a shard's buffer again once it is released: here it moves it away at
  // once (as to a worker), so anything that still read it would see no bytes. Segment 0's last
  // shard is held until the segment's other five are back (or, should they never come back,
  // until every other shard of the run has settled), so a release that waited for the whole
  // segment shows.
  it("gives each shard back as soon as its own send is over, and commits the sizes after the buffers moved away", async () => {
    const { gateway, input } = setup(3);
    input.runWithConcurrency = runWithConcurrency;
    const slotOf = new WeakMap<Uint8Array, string>();
    const sizes: number[][] = [];
    const released: string[] = [];
    let lastSettled = false;
    let letLastGo: () => void = () => {};
    const lastMayGo = new Promise<void>((resolve) => (letLastGo = resolve));
    let othersSettled = 0;
    const send = input.sendShard;
    input.sendShard = async (doc, a, o) => {
      const slot = `${doc.segmentId}:${doc.shardIndex}`;
      try {
        if (slot === "0:5") await lastMayGo;
        return await send(doc, a, o);
      } finally {
        if (slot === "0:5") lastSettled = true;
        else if (++othersSettled === 11) letLastGo();
      }
    };
    input.pipeline = {
      ...input.pipeline,
      encodeShards: async (stored, i) => {
        const shards = await toyPipeline(new Uint8Array(0), SEGMENT).encodeShards(stored, i);
        sizes[i] = shards.map((shard) => shard.length);
        shards.forEach((shard, s) => slotOf.set(shard, `${i}:${s}`));
        return shards;
      },
      releaseShard: (shard) => {
        const slot = slotOf.get(shard) ?? "?";
        released.push(slot.startsWith("0:") && slot !== "0:5" ? `${slot} before 0:5 settled: ${!lastSettled}` : slot);
        structuredClone(shard, { transfer: [shard.buffer] });
        if (released.filter((r) => r.startsWith("0:")).length === 5) letLastGo();
      },
    };
    const result = await sendAndCommitShards(input);
    expect(released.filter((r) => r.startsWith("0:")).sort()).toEqual([0, 1, 2, 3, 4].map((s) => `0:${s} before 0:5 settled: true`).concat("0:5"));
    expect(new Set(released).size).toBe(18);
    expect(result).toMatchObject({ segmentsDone: 3, shardsDone: 18, bytesDone: sizes.flat().reduce((a, b) => a + b, 0) });
    const rows = gateway.signBatchRequests.flatMap((r) => r.rows.map((row) => `${row.segmentIndex}:${row.shardIndex}:${row.shardSize}`)).sort();
    expect(rows).toEqual(sizes.flatMap((row, i) => row.map((size, s) => `${i}:${s}:${size}`)).sort());
  });

  it("keeps the shard being sent when the run stops, and never gives a shard back twice", async () => {
    const { input } = setup(2);
    const stop = new AbortController();
    input.signal = stop.signal;
    const slotOf = new WeakMap<Uint8Array, string>();
    const released: string[] = [];
    input.pipeline = {
      ...input.pipeline,
      encodeShards: async (stored, i) => {
        const shards = await toyPipeline(new Uint8Array(0), SEGMENT).encodeShards(stored, i);
        shards.forEach((shard, s) => slotOf.set(shard, `${i}:${s}`));
        return shards;
      },
      releaseShard: (shard) => void released.push(slotOf.get(shard) ?? "?"),
    };
    const send = input.sendShard;
    input.sendShard = async (doc, a, o) => {
      if (doc.segmentId === 0 && doc.shardIndex === 3) {
        stop.abort();
        throw new DOMException("stopped", "AbortError");
      }
      return send(doc, a, o);
    };
    await expect(sendAndCommitShards(input)).rejects.toThrow();
    expect(released).not.toContain("0:3");
    expect(new Set(released).size).toBe(released.length);
  });

  it("a fault in a segment's results stops the run before the segment after the next one", async () => {
    const { gateway, input } = setup(4);
    const sender = minerSender(gateway, (r, segment, shard) => (segment === 0 && shard === 2 ? minerReceipt(fakeMiner(3), { ...r, shard_hash: "0x" + "99".repeat(32) }) : r));
    input.sendShard = sender;
    await expect(sendAndCommitShards(input)).rejects.toThrow(LEGACY_SHARD_HASH);
    expect(sender.sent.some((s) => s.startsWith("2:") || s.startsWith("3:"))).toBe(false);
  });

  it("a sector commitment that differs from the plan stops the run", async () => {
    const { gateway, input } = setup(1);
    input.sendShard = minerSender(gateway, (r, _seg, shard) => (shard === 4 ? minerReceipt(fakeMiner(2), { ...r, sector_commitment: "77".repeat(32) }) : r));
    await expect(sendAndCommitShards(input)).rejects.toThrow("storage node sector commitment does not match shard_hash");
  });

  const cosign: { name: string; answer: (honest: Record<string, unknown>) => unknown; message: RegExp }[] = [
    { name: "a 64-byte signature", answer: (h) => ({ ...h, signature: String(h.signature).slice(0, 130) }), message: /not 65 bytes of hex/ },
    { name: "another miner id", answer: (h) => ({ ...h, miner_id: 99 }), message: /answered a batch for a different miner id/ },
    {
      name: "a signature by another key",
      answer: (h) => ({ ...h, signature: "0x" + "11".repeat(32) + "22".repeat(32) + "01" }),
      message: /batch signature was made by 0x[0-9a-f]{40}, not by|unreadable batch signature/,
    },
  ];

  it.each(cosign)("a co-signature with $name stops the run before anything is broadcast", async ({ answer, message }) => {
    const { gateway, executor, input } = setup(1);
    gateway.signBatchAnswer = (request, honest) => (request.minerId === 2 ? answer(honest) : honest);
    const err = await sendAndCommitShards(input).catch((e: unknown) => e);
    expect(err).toMatchObject({ code: "invalid_batch_signature", retryable: false });
    expect((err as Error).message).toMatch(message);
    expect(executor.calls).toHaveLength(0);
  });

  // What the chain does with the commit: each send's broadcast answer ("ok" or a refusal
  // code with its log) and the block results the gateway then gives for its hash (404 while
  // not included).
  interface ChainTurn {
    broadcast: "ok" | "no hash" | { code: number; log: string };
    blocks: (404 | { code: number; log?: string; gas_used?: number; gas_wanted?: number })[];
  }
  // The limit a commit of one segment's six receipts is sent with: (160,000 + 6 × 125,000) and
  // its 25 % margin, the one the upload's estimate counts.
  const COMMIT_GAS = 1_137_500;
  const inclusionCases: { name: string; turns: ChainTurn[]; error: Record<string, unknown> | null; gas: number[] }[] = [
    { name: "a commit included with code 0 passes once its block holds it", turns: [{ broadcast: "ok", blocks: [404, 404, { code: 0 }] }], error: null, gas: [COMMIT_GAS] },
    {
      name: "a commit refused in its block fails the run with the chain's log",
      turns: [{ broadcast: "ok", blocks: [404, { code: 1105, log: "receipt already committed for shard 0:3" }] }],
      error: { message: "batch_commit transaction failed (code 1105): receipt already committed for shard 0:3", code: "tx_failed", retryable: false },
      gas: [COMMIT_GAS],
    },
    {
      name: "a commit out of gas in its block is sent once more with a higher limit",
      turns: [
        { broadcast: "ok", blocks: [{ code: 11, log: "out of gas in location: WriteFlat", gas_used: 250_000, gas_wanted: 200_000 }] },
        { broadcast: "ok", blocks: [{ code: 0 }] },
      ],
      error: null,
      gas: [COMMIT_GAS, 500_000],
    },
    {
      name: "a commit out of gas twice fails with the second refusal",
      turns: [
        { broadcast: "ok", blocks: [{ code: 11, log: "out of gas", gas_used: 200_000, gas_wanted: 200_000 }] },
        { broadcast: "ok", blocks: [{ code: 11, log: "out of gas again", gas_used: 400_000, gas_wanted: 400_000 }] },
      ],
      error: { message: "batch_commit transaction failed (code 11): out of gas again", code: "tx_failed" },
      gas: [COMMIT_GAS, 400_000],
    },
    {
      name: "a commit signed with a stale sequence is sent once more",
      turns: [
        { broadcast: { code: 32, log: "account sequence mismatch, expected 8, got 7" }, blocks: [] },
        { broadcast: "ok", blocks: [{ code: 0 }] },
      ],
      error: null,
      gas: [COMMIT_GAS, COMMIT_GAS],
    },
    {
      name: "a commit the broadcast refuses for another reason fails at once",
      turns: [{ broadcast: { code: 5, log: "insufficient funds" }, blocks: [] }],
      error: { message: "batch_commit transaction failed (code 5): insufficient funds", code: "tx_failed" },
      gas: [COMMIT_GAS],
    },
    {
      name: "a broadcast answer without a hash fails retryably as unconfirmed, never as committed",
      turns: [{ broadcast: "no hash", blocks: [] }],
      error: { message: expect.stringContaining("batch_commit 广播回应没有交易哈希"), code: "timeout", retryable: true },
      gas: [COMMIT_GAS],
    },
    {
      name: "a commit never seen in a block fails retryably as unconfirmed",
      turns: [{ broadcast: "ok", blocks: [] }],
      error: { message: expect.stringContaining("batch_commit transaction not seen in a block yet"), code: "timeout", retryable: true },
      gas: [COMMIT_GAS],
    },
  ];
  it.each(inclusionCases)("$name", async ({ turns, error, gas }) => {
    const { gateway, executor, input, resumes } = setup(1);
    // Long enough for a loaded machine; the case never seen in a block waits all of it.
    input.commitInclusion = { timeoutMs: 2_000, intervalMs: 5 };
    executor.script = async (_call, n) => {
      const turn = turns[n - 1]!;
      if (turn.broadcast === "no hash") return { code: 0 };
      return turn.broadcast === "ok" ? { txhash: `TX${n}`, code: 0 } : { txhash: `TX${n}`, code: turn.broadcast.code, log: turn.broadcast.log };
    };
    const asked: string[] = [];
    gateway.txResultImpl = async (hash) => {
      asked.push(hash);
      const turn = turns[Number(hash.slice(2)) - 1]!;
      const seen = asked.filter((h) => h === hash).length;
      const next = turn.blocks[seen - 1];
      if (next === undefined || next === 404) throw new ApiError("tx not found", { status: 404, kind: "http" });
      return next;
    };
    const run = sendAndCommitShards(input);
    if (error) await expect(run).rejects.toMatchObject(error);
    else await expect(run).resolves.toMatchObject({ txHashes: [`TX${turns.length}`] });
    // Every send carries the same commit; only the sends' own hashes are waited for.
    expect(commits(executor)).toHaveLength(turns.length);
    expect(new Set(commits(executor).map((c) => JSON.stringify(c)))).toHaveProperty("size", 1);
    expect(executor.calls.map((c) => c.options.gas)).toEqual(gas);
    const waited = turns.flatMap((t, i) => (t.broadcast === "ok" ? [`TX${i + 1}`] : []));
    expect(new Set(asked)).toEqual(new Set(waited));
    // A refused commit leaves the segment out of the done set the resume record keeps.
    if (error) expect(resumes.at(-1) ?? []).toEqual([]);
  });

  it("a co-signature by the wrong miner over the right digest is refused", async () => {
    const { gateway, executor, input } = setup(1);
    gateway.signBatchAnswer = (request, honest) => {
      if (request.minerId !== 2) return honest;
      const impostor = gateway.miners[0]!;
      return gateway.signBatch.call({ ...gateway, miners: [{ ...impostor, id: 2 }], signBatchAnswer: undefined, signBatchRequests: [] }, request);
    };
    await expect(sendAndCommitShards(input)).rejects.toThrow(/miner 2 batch signature was made by/);
    expect(executor.calls).toHaveLength(0);
  });

  it("resolves missing miner ids from the registry, and refuses a miner the registry lacks", async () => {
    const { gateway, input, executor } = setup(1);
    gateway.views.set(INTENT, assignmentView(INTENT, 1, gateway.miners, false));
    await sendAndCommitShards(input);
    expect(new Set(commits(executor)[0]!.receipts.map((r) => r.miner_id))).toEqual(new Set([1, 2, 3]));
    expect(gateway.calls.filter((c) => c === "getMiners")).toHaveLength(2); // the registry once, the final check once

    const second = setup(1);
    second.gateway.views.set(INTENT, assignmentView(INTENT, 1, second.gateway.miners, false));
    const listed = second.gateway.getMiners.bind(second.gateway);
    second.gateway.getMiners = async () => (await listed()).slice(1);
    await expect(sendAndCommitShards(second.input)).rejects.toMatchObject({ code: "missing_miner_id" });
  });

  it("fails without a signing key for the co-signing rows", async () => {
    const { input } = setup(1);
    input.auth = () => null;
    await expect(sendAndCommitShards(input)).rejects.toMatchObject({ code: "missing_signing_key" });
  });

  it("a segment on 2 distinct miners of 3 required is short, unless only 2 miners are routing-eligible", async () => {
    const { gateway, input } = setup(1, 2);
    gateway.miners.push(fakeMiner(3)); // a third miner exists but holds nothing of this intent
    gateway.views.set(INTENT, {
      assignments: [0, 1, 2, 3, 4, 5].map((s) => ({
        segment_id: 0,
        shard_index: s,
        miner_address: [gateway.miners[0]!, gateway.miners[1]!, gateway.miners[2]!][s === 5 ? 2 : s % 2]!.address,
        miner_id: s === 5 ? 3 : (s % 2) + 1,
        endpoint: "https://m.example.net",
      })),
    });
    input.sendShard = (async (doc, a, o) => {
      if (doc.shardIndex >= 4) throw new Error("miner unreachable");
      return minerSender(gateway)(doc, a, o);
    }) as ShardPhaseInput["sendShard"];
    await expect(sendAndCommitShards(input)).rejects.toThrow(/only 0\/1 segments reached 4 receipts on 3 distinct miners.*distinct miners: segment 0: 2\/3 distinct miners/);

    gateway.routingEligible = true;
    gateway.miners.pop();
    const result = await sendAndCommitShards(input);
    expect(result.segmentsDone).toBe(0); // counted by the lowered requirement, not recorded as done
  });

  it("a resumed run skips done segments and does not resend settled slots, which still count", async () => {
    const settled = new Map([["2:0", fakeMiner(1).address.toLowerCase()]]);
    const { input, sender, executor, resumes } = setup(3, 3, { doneSegments: [0, 1], settledSlots: settled });
    const result = await sendAndCommitShards(input);
    expect(sender.sent).toEqual(["2:1", "2:2", "2:3", "2:4", "2:5"]);
    expect(
      commits(executor)[0]!
        .receipts.map((r) => `${r.segment_index}:${r.shard_index}`)
        .sort(),
    ).toEqual(["2:1", "2:2", "2:3", "2:4", "2:5"]);
    expect(result.segmentsDone).toBe(3);
    expect(resumes.at(-1)).toEqual([0, 1, 2]);
  });

  it("a private resumed run re-encrypts done segments only to rebuild the chain", async () => {
    const { input } = setup(2, 3, { doneSegments: [0], settledSlots: new Map() });
    input.encrypted = true;
    const chains: string[] = [];
    const base = input.pipeline;
    input.pipeline = {
      ...base,
      encryptSegment: async (plain, i, previous) => {
        chains.push(`${i}:${sha256Hex(previous).slice(0, 8)}`);
        return plain;
      },
    };
    input.plan = toyPlan(await Promise.all([0, 1].map((i) => base.readSegment(i))).then((s) => new Uint8Array([...s[0]!, ...s[1]!])), SEGMENT);
    await sendAndCommitShards(input);
    expect(chains).toHaveLength(2);
    expect(chains[0]).toBe(`0:${sha256Hex(new Uint8Array(32)).slice(0, 8)}`);
    expect(chains[1]).not.toBe(`1:${sha256Hex(new Uint8Array(32)).slice(0, 8)}`);
  });
});

describe("resolveAssignments", () => {
  it("reads the view three times when it is short, then fills the empty slots from the active miners by slot position", async () => {
    const gateway = new FakeGateway();
    gateway.miners = [fakeMiner(1), fakeMiner(2), fakeMiner(3)];
    const view = assignmentView(INTENT, 4, gateway.miners);
    (view.assignments as unknown[]).splice(7, 1); // segment 1 shard 1 missing
    gateway.views.set(INTENT, view);
    const map = await resolveAssignments(gateway, INTENT, 4, 6);
    expect(gateway.calls.filter((c) => c.startsWith("getIntent"))).toHaveLength(3);
    expect(map.size).toBe(24);
    // Slot 7 is counter 7: miner 7 mod 3 = 1, the second active miner; no id yet.
    expect(map.get("1:1")).toEqual({ endpoint: gateway.miners[1]!.endpoint, minerAddress: gateway.miners[1]!.address, minerId: 0 });
    expect(map.get("0:0")).toEqual({ endpoint: gateway.miners[0]!.endpoint, minerAddress: gateway.miners[0]!.address, minerId: 1 });
  });
});
