// @vitest-environment node
import { ApiError, networkError } from "../chain/http/apiError";
import { ChainApi } from "../chain/chainApi";
import { fakeFetch, json } from "../testing/fakeFetch";
import { base64ToBytes, bytesToBase64 } from "../encoding/base64";
import { ShardUploadInProgressError, withShardUploadClaim } from "./shardClaims";
import { clampConcurrency, runWithConcurrency } from "./shardConcurrency";
import { backoffDelay } from "../lib/async";
import { shardChunkBase64 } from "./segmentEncode";
import { rememberChunkBase64 } from "./shardChunkBase64";
import { RETRY_MAX_DELAY_MS, isRetryableShardError } from "./shardRetry";
import { SHARD_CHUNK_BYTES, shardTransport, uploadShardChunked, uploadShardWithRetry } from "./shardTransport";
import type { DirectUploadBridge, ShardAssignment, ShardAuthSource, ShardGateway, ShardRequestOptions, ShardUploadDocument } from "./shardTypes";
import { SIDECAR_COOLDOWN_MS, resetSidecarCooldowns, uploadShardViaSidecar } from "./sidecarUpload";

const PUBLIC = "https://miner.example.org:9090";
const MINER = "0x00000000000000000000000000000000000000a1";
const direct: ShardAssignment = { endpoint: PUBLIC, minerAddress: MINER, minerId: 0 };
const relayed: ShardAssignment = { endpoint: "http://192.168.1.5:9090", minerAddress: MINER, minerId: 0 };

function shardBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 31 + (i >> 12)) % 251;
  return out;
}

function doc(size: number, shardIndex = 0): ShardUploadDocument {
  return {
    intentId: "ab".repeat(32),
    user: "cosmos1owner",
    fileRoot: "f".repeat(64),
    segmentId: 0,
    segmentRoot: "e".repeat(64),
    shardIndex,
    shardId: `${"ab".repeat(32)}:0:${shardIndex}`,
    shardHash: "c".repeat(64),
    shardCID: "",
    shardSize: size,
    policyHash: "d".repeat(64),
    dataBase64: bytesToBase64(shardBytes(size)),
  };
}

const auth: ShardAuthSource = {
  authorize: async () => ({ signature: `0x${"11".repeat(65)}`, nonce: 7, expiry: 1_700_000_600 }),
  headers: (a) => ({ "X-Ostrel-Upload-Signature": a.signature, "X-Ostrel-Upload-Nonce": String(a.nonce), "X-Ostrel-Upload-Expiry": String(a.expiry) }),
};

type Answer = unknown | Error;

interface Sent {
  op: string;
  offset?: number;
  final?: boolean;
  bytes: number;
  options?: ShardRequestOptions;
  at: number; // Date.now() when the request went out
}

// A gateway client whose requests are answered from per-operation queues (the last answer
// stays) and recorded with the byte count they carried.
class FakeGateway implements ShardGateway {
  sent: Sent[] = [];
  probes: number[] = [];
  answers = new Map<string, Answer[]>();
  probeAnswers: Answer[] = [{ received: 0 }];

  script(op: string, ...answers: Answer[]) {
    this.answers.set(op, answers);
  }

  private answer(op: string): Promise<unknown> {
    const queue = this.answers.get(op) ?? [{ receipt: op }];
    const next = queue.length > 1 ? queue.shift() : queue[0];
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  }

  private record(op: string, payload: unknown, options?: ShardRequestOptions, offset?: number, final?: boolean) {
    const text = (payload as ShardUploadDocument).dataBase64;
    const entry: Sent = { op, bytes: base64ToBytes(text).length, at: Date.now() };
    if (offset !== undefined) entry.offset = offset;
    if (final !== undefined) entry.final = final;
    if (options) entry.options = options;
    this.sent.push(entry);
    return this.answer(op);
  }

  getBaseUrl() {
    return "https://gw.example";
  }
  uploadShard(p: unknown, _e: string, o?: ShardRequestOptions) {
    return this.record("uploadShard", p, o);
  }
  uploadShardChunk(p: unknown, _e: string, offset: number, final: boolean, o?: ShardRequestOptions) {
    return this.record("uploadShardChunk", p, o, offset, final);
  }
  uploadShardViaGateway(p: unknown, _m: string, o?: ShardRequestOptions) {
    return this.record("uploadShardViaGateway", p, o);
  }
  uploadShardChunkViaGateway(p: unknown, _m: string, offset: number, final: boolean, o?: ShardRequestOptions) {
    return this.record("uploadShardChunkViaGateway", p, o, offset, final);
  }
  probeShardUpload() {
    const next = this.probeAnswers.length > 1 ? this.probeAnswers.shift() : this.probeAnswers[0];
    this.probes.push(this.sent.length);
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next as { received: number });
  }
}

const unavailable = () => new ApiError("busy", { status: 503, retryable: true });
const refused = () => new ApiError("bad", { status: 400 });
const conflict = () => new ApiError("resume offset does not match", { status: 409 });

beforeEach(() => {
  resetSidecarCooldowns();
});
afterEach(() => {
  vi.useRealTimers();
});

// Runs `p` under fake timers until it settles.
async function drain<T>(p: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  let done = false;
  const settled = p.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  void settled.then(() => (done = true));
  for (let i = 0; i < 200 && !done; i++) await vi.advanceTimersByTimeAsync(1_000);
  return settled;
}

describe("retry rules", () => {
  it.each([
    ["network", networkError("u"), true],
    ["timeout kind", new ApiError("t", { kind: "timeout" }), true],
    ["408", new ApiError("x", { status: 408 }), true],
    ["425", new ApiError("x", { status: 425 }), true],
    ["429", new ApiError("x", { status: 429 }), true],
    ["500", new ApiError("x", { status: 500 }), true],
    ["599", new ApiError("x", { status: 599 }), true],
    ["400", new ApiError("x", { status: 400 }), false],
    ["409", new ApiError("x", { status: 409 }), false],
    ["plain error", new Error("boom"), false],
    ["text", "503", false],
  ])("%s retryable: %s", (_name, error, expected) => {
    expect(isRetryableShardError(error)).toBe(expected);
  });

  it.each([
    [1, 400],
    [2, 800],
    [3, 1_600],
    [4, 3_200],
    [5, 5_000],
    [9, 5_000],
    [0, 400],
  ])("attempt %i waits about %i ms, within ±20 %", (attempt, middle) => {
    expect(backoffDelay(400, attempt, RETRY_MAX_DELAY_MS, () => 0.5)).toBe(middle);
    expect(backoffDelay(400, attempt, RETRY_MAX_DELAY_MS, () => 0)).toBe(Math.round(middle * 0.8));
    expect(backoffDelay(400, attempt, RETRY_MAX_DELAY_MS, () => 1)).toBe(Math.round(middle * 1.2));
  });

  it.each([
    [undefined, 4],
    [null, 4],
    [0, 1],
    [-3, 1],
    [2.9, 2],
    [8, 8],
    [64, 8],
    ["6", 6],
    [Number.NaN, 4],
    [Number.POSITIVE_INFINITY, 4],
    ["lots", 4],
  ])("clampConcurrency(%s) is %i", (value, expected) => {
    expect(clampConcurrency(value)).toBe(expected);
  });
});

describe("transport choice", () => {
  it.each([
    ["public endpoint", direct, "direct"],
    ["private endpoint with a miner", relayed, "relay"],
    ["no endpoint with a miner", { endpoint: "", minerAddress: MINER, minerId: 0 }, "relay"],
    ["loopback endpoint without a miner", { endpoint: "http://127.0.0.1:9090", minerAddress: "", minerId: 0 }, "direct"],
  ])("%s goes %s", (_name, assignment, kind) => {
    expect(shardTransport(assignment as ShardAssignment)).toBe(kind);
  });

  // With local endpoints allowed (one machine's network), a miner on a loopback or private
  // address is sent to directly; no endpoint, or one that is no http(s) address, still relays.
  it.each([
    ["loopback endpoint", { endpoint: "http://127.0.0.1:9090", minerAddress: MINER, minerId: 0 }, "direct", "relay"],
    ["private endpoint", relayed, "direct", "relay"],
    ["public endpoint", direct, "direct", "direct"],
    ["no endpoint", { endpoint: "", minerAddress: MINER, minerId: 0 }, "relay", "relay"],
    ["an endpoint of another scheme", { endpoint: "ftp://127.0.0.1:21", minerAddress: MINER, minerId: 0 }, "relay", "relay"],
  ])("with local endpoints allowed, a %s goes %s (%s without)", (_name, assignment, allowed, without) => {
    expect(shardTransport(assignment as ShardAssignment, true)).toBe(allowed);
    expect(shardTransport(assignment as ShardAssignment)).toBe(without);
  });

  it("a loopback miner gets the whole shard and its chunks at its own endpoint when local endpoints are allowed", async () => {
    const local: ShardAssignment = { endpoint: "http://127.0.0.1:9090", minerAddress: MINER, minerId: 0 };
    const gw = new FakeGateway();
    gw.script("uploadShard", { shard_hash: "c".repeat(64) });
    gw.script("uploadShardChunk", { received: SHARD_CHUNK_BYTES }, { receipt: "final" });
    await expect(uploadShardChunked(gw, doc(1000), local, { auth, allowLocalEndpoints: true })).resolves.toMatchObject({ transport: "minerDirect", endpoint: local.endpoint });
    await expect(uploadShardChunked(gw, doc(SHARD_CHUNK_BYTES + 1), local, { auth, allowLocalEndpoints: true })).resolves.toMatchObject({ transport: "minerDirect", attempts: 2 });
    expect(gw.sent.map((s) => s.op)).toEqual(["uploadShard", "uploadShardChunk", "uploadShardChunk"]);
  });
});

describe("whole-shard sending", () => {
  // The jitter's draws: both waits at their shortest and longest, and draws that put the third
  // request exactly one second in, where a run of the fake clock in whole seconds ends.
  it.each([
    ["shortest", [0, 0]],
    ["longest", [0.99999, 0.99999]],
    ["the third request on a whole second", [0, 0.125]],
    ["Math.random's own", []],
  ])("a 503 from the relay is retried twice with growing delays, with fresh authorisation headers (%s)", async (_name, draws) => {
    vi.useFakeTimers();
    const random = vi.spyOn(Math, "random");
    for (const d of draws) random.mockReturnValueOnce(d);
    const gw = new FakeGateway();
    gw.script("uploadShardViaGateway", unavailable());
    const out = await drain(uploadShardWithRetry(gw, doc(1000), relayed, { auth, retries: 2, baseDelayMs: 400 }));
    expect(out.error).toBeInstanceOf(ApiError);
    expect(gw.sent.map((s) => s.op)).toEqual(Array(3).fill("uploadShardViaGateway"));
    expect(gw.sent.every((s) => s.options?.authHeaders?.["X-Ostrel-Upload-Nonce"] === "7")).toBe(true);
    // 400 ms, then 800 ms, each within the ±20 % jitter.
    const waits = gw.sent.slice(1).map((s, i) => s.at - gw.sent[i]!.at);
    expect(waits[0]).toBeGreaterThanOrEqual(320);
    expect(waits[0]).toBeLessThanOrEqual(480);
    expect(waits[1]).toBeGreaterThanOrEqual(640);
    expect(waits[1]).toBeLessThanOrEqual(960);
  });

  it("a 400 is thrown at once", async () => {
    const gw = new FakeGateway();
    gw.script("uploadShard", refused());
    await expect(uploadShardWithRetry(gw, doc(1000), direct, { auth, retries: 2 })).rejects.toMatchObject({ status: 400 });
    expect(gw.sent).toHaveLength(1);
  });

  it("with retries 0 one failing attempt ends the shard", async () => {
    const gw = new FakeGateway();
    gw.script("uploadShard", unavailable());
    await expect(uploadShardWithRetry(gw, doc(1000), direct, { auth, retries: 0 })).rejects.toMatchObject({ status: 503 });
    expect(gw.sent).toHaveLength(1);
  });

  it("a success after a failure reports the attempt and the label", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script("uploadShard", unavailable(), { shard_hash: "c".repeat(64) });
    const out = await drain(uploadShardWithRetry(gw, doc(1000), direct, { auth }));
    expect(out.value).toEqual({ receipt: { shard_hash: "c".repeat(64) }, endpoint: PUBLIC, attempts: 2, shardSize: 1000, transport: "minerDirect" });
  });

  it("a relay send without a signing key is final", async () => {
    const gw = new FakeGateway();
    const noKey: ShardAuthSource = { authorize: () => Promise.reject(new Error("gateway upload requires a signed upload authorization")), headers: auth.headers };
    await expect(uploadShardWithRetry(gw, doc(10), relayed, { auth: noKey, retries: 3 })).rejects.toThrow("signed upload authorization");
    expect(gw.sent).toHaveLength(0);
  });
});

describe("chunked sending", () => {
  it.each([
    ["exactly one chunk goes whole", SHARD_CHUNK_BYTES, ["uploadShard"], [SHARD_CHUNK_BYTES]],
    ["one byte more goes in two chunks, the second of 1 byte and final", SHARD_CHUNK_BYTES + 1, ["uploadShardChunk", "uploadShardChunk"], [SHARD_CHUNK_BYTES, 1]],
  ])("%s", async (_name, size, ops, bytes) => {
    const gw = new FakeGateway();
    gw.script("uploadShardChunk", { received: SHARD_CHUNK_BYTES }, { receipt: "final" });
    const out = await uploadShardChunked(gw, doc(size), direct, { auth });
    expect(gw.sent.map((s) => s.op)).toEqual(ops);
    expect(gw.sent.map((s) => s.bytes)).toEqual(bytes);
    if (ops.length === 2) {
      expect(gw.sent.map((s) => [s.offset, s.final])).toEqual([
        [0, false],
        [SHARD_CHUNK_BYTES, true],
      ]);
      expect(out).toMatchObject({ receipt: { receipt: "final" }, attempts: 2, shardSize: size, transport: "minerDirect" });
    }
  });

  it("a miner that holds 600,000 bytes of a 1 MiB shard gets chunks from offset 600,000 only", async () => {
    const gw = new FakeGateway();
    gw.probeAnswers = [{ received: 600_000 }];
    await uploadShardChunked(gw, doc(1_048_576), direct, { auth });
    expect(gw.sent.map((s) => [s.offset, s.bytes, s.final])).toEqual([[600_000, 448_576, true]]);
  });

  it.each([
    ["above the shard", 2_000_000],
    ["negative", -5],
  ])("a probe that reports a count %s starts at 0", async (_name, received) => {
    const gw = new FakeGateway();
    gw.probeAnswers = [{ received }];
    await uploadShardChunked(gw, doc(SHARD_CHUNK_BYTES + 10), direct, { auth });
    expect(gw.sent[0]?.offset).toBe(0);
  });

  it("a probe that reports the full length leads to one empty final request at offset L", async () => {
    const gw = new FakeGateway();
    const size = 3 * SHARD_CHUNK_BYTES;
    gw.probeAnswers = [{ received: size }];
    const out = await uploadShardChunked(gw, doc(size), direct, { auth });
    expect(gw.sent.map((s) => [s.op, s.offset, s.bytes, s.final])).toEqual([["uploadShardChunk", size, 0, true]]);
    expect(out.receipt).toEqual({ receipt: "uploadShardChunk" });
  });

  it("after a failure the direct miner is probed again and the send goes on from what it holds", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const size = 4 * SHARD_CHUNK_BYTES;
    gw.probeAnswers = [{ received: 0 }, { received: 2 * SHARD_CHUNK_BYTES }];
    gw.script("uploadShardChunk", {}, networkError("u"), {}, { receipt: 1 });
    const out = await drain(uploadShardChunked(gw, doc(size), direct, { auth }));
    expect(out.error).toBeUndefined();
    expect(gw.sent.map((s) => s.offset)).toEqual([0, SHARD_CHUNK_BYTES, 2 * SHARD_CHUNK_BYTES, 3 * SHARD_CHUNK_BYTES]);
    expect(gw.probes).toEqual([0, 2]);
  });

  it("a 409 counts as retryable and the probe moves the offset", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const size = 2 * SHARD_CHUNK_BYTES;
    gw.probeAnswers = [{ received: 0 }, { received: SHARD_CHUNK_BYTES }];
    gw.script("uploadShardChunk", conflict(), { receipt: 1 });
    const out = await drain(uploadShardChunked(gw, doc(size), direct, { auth }));
    expect(out.value?.receipt).toEqual({ receipt: 1 });
    expect(gw.sent.map((s) => s.offset)).toEqual([0, SHARD_CHUNK_BYTES]);
  });

  it("sends the chunks' base64 the encoder wrote ahead, and a piece at another offset from the bytes", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const data = Uint8Array.from({ length: 2 * SHARD_CHUNK_BYTES + 100 }, (_, i) => i & 0xff);
    // A stand-in that shows which text went: the base64 of other bytes of the same lengths.
    const other = new Uint8Array(data.length).fill(9);
    rememberChunkBase64(data, SHARD_CHUNK_BYTES, shardChunkBase64(other, SHARD_CHUNK_BYTES));
    const payloads: string[] = [];
    const record = gw.uploadShardChunk.bind(gw);
    gw.uploadShardChunk = (p, e, offset, final, o) => {
      payloads.push((p as ShardUploadDocument).dataBase64);
      return record(p, e, offset, final, o);
    };
    const held = new ApiError("resume offset does not match", { status: 409, body: { received: SHARD_CHUNK_BYTES + 10 } });
    gw.script("uploadShardChunk", {}, held, {}, { receipt: 6 });
    const out = await drain(uploadShardChunked(gw, { ...doc(data.length), dataBase64: "" }, direct, { auth, data, unstaged: true }));
    expect(out.value?.receipt).toEqual({ receipt: 6 });
    expect(gw.sent.map((s) => s.offset)).toEqual([0, SHARD_CHUNK_BYTES, SHARD_CHUNK_BYTES + 10, 2 * SHARD_CHUNK_BYTES + 10]);
    const text = (bytes: Uint8Array) => bytesToBase64(bytes);
    expect(payloads).toEqual([
      text(other.subarray(0, SHARD_CHUNK_BYTES)),
      text(other.subarray(SHARD_CHUNK_BYTES, 2 * SHARD_CHUNK_BYTES)),
      text(data.subarray(SHARD_CHUNK_BYTES + 10, 2 * SHARD_CHUNK_BYTES + 10)),
      text(data.subarray(2 * SHARD_CHUNK_BYTES + 10)),
    ]);
  });

  it("a shard no miner can hold yet goes from offset 0 without a probe, the first chunk signed", async () => {
    const gw = new FakeGateway();
    gw.probeAnswers = [{ received: SHARD_CHUNK_BYTES }];
    const out = await uploadShardChunked(gw, doc(3 * SHARD_CHUNK_BYTES), direct, { auth, unstaged: true });
    expect(gw.probes).toEqual([]);
    expect(gw.sent.map((s) => [s.offset, s.final])).toEqual([
      [0, false],
      [SHARD_CHUNK_BYTES, false],
      [2 * SHARD_CHUNK_BYTES, true],
    ]);
    expect(gw.sent.map((s) => s.options?.authHeaders !== undefined)).toEqual([true, false, false]);
    expect(out).toMatchObject({ attempts: 3, transport: "minerDirect" });
  });

  it("an unprobed shard that the miner does hold in part goes on from the count of its conflict answer", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const held = new ApiError("resume offset 0 does not match", { status: 409, body: { received: 2 * SHARD_CHUNK_BYTES } });
    gw.script("uploadShardChunk", held, {}, { receipt: 5 });
    const out = await drain(uploadShardChunked(gw, doc(4 * SHARD_CHUNK_BYTES), direct, { auth, unstaged: true }));
    expect(out.value?.receipt).toEqual({ receipt: 5 });
    expect(gw.sent.map((s) => s.offset)).toEqual([0, 2 * SHARD_CHUNK_BYTES, 3 * SHARD_CHUNK_BYTES]);
    expect(gw.probes).toEqual([]);
  });

  it("the relay never probes and resends the same chunk with a fresh authorisation", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script("uploadShardChunkViaGateway", {}, unavailable(), { receipt: 2 });
    const out = await drain(uploadShardChunked(gw, doc(2 * SHARD_CHUNK_BYTES), relayed, { auth }));
    expect(out.value).toMatchObject({ transport: "gatewayRelay", attempts: 3 });
    expect(gw.probes).toEqual([]);
    expect(gw.sent.map((s) => s.offset)).toEqual([0, SHARD_CHUNK_BYTES, SHARD_CHUNK_BYTES]);
    expect(gw.sent.every((s) => s.options?.authHeaders?.["X-Ostrel-Upload-Signature"]?.startsWith("0x"))).toBe(true);
  });

  // A miner holding part of the shard from an earlier run answers the relayed chunk with the
  // byte count it holds; the send goes on from there.
  it.each([
    ["ahead", 2 * SHARD_CHUNK_BYTES, [0, 2 * SHARD_CHUNK_BYTES, 3 * SHARD_CHUNK_BYTES]],
    ["holding every byte", 4 * SHARD_CHUNK_BYTES, [0, 4 * SHARD_CHUNK_BYTES]],
  ])("a relayed chunk refused with the miner's staged count %s continues from that count", async (_name, received, offsets) => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const held = new ApiError("resume offset 0 does not match", { status: 409, body: { error: "resume offset 0 does not match", received } });
    gw.script("uploadShardChunkViaGateway", held, {}, { receipt: 3 });
    const out = await drain(uploadShardChunked(gw, doc(4 * SHARD_CHUNK_BYTES), relayed, { auth }));
    expect(out.value?.receipt).toBeDefined();
    expect(gw.sent.map((s) => s.offset)).toEqual(offsets);
    expect(gw.probes).toEqual([]);
  });

  it.each([
    ["no count", { error: "conflict" }],
    ["a count beyond the shard", { received: 5 * SHARD_CHUNK_BYTES }],
    ["a fractional count", { received: 10.5 }],
  ])("a relayed conflict with %s resends the same chunk", async (_name, body) => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script("uploadShardChunkViaGateway", new ApiError("conflict", { status: 409, body }), {}, { receipt: 4 });
    const out = await drain(uploadShardChunked(gw, doc(SHARD_CHUNK_BYTES + 1), relayed, { auth }));
    expect(out.value?.receipt).toEqual({ receipt: 4 });
    expect(gw.sent.map((s) => s.offset)).toEqual([0, 0, SHARD_CHUNK_BYTES]);
  });

  // A miner whose conflict answer sends the shard back to where it already was never lets it
  // get further: each such answer is a failed attempt, and the fourth ends the shard.
  const back = (chunks: number) => new ApiError("resume offset does not match", { status: 409, body: { received: chunks * 1000 } });
  const repeat = (times: number, ...answers: Answer[]) => Array.from({ length: times }, () => answers).flat();
  it.each([
    ["back to the start, relayed", relayed, "uploadShardChunkViaGateway", repeat(50, {}, back(0)), [0, 1, 0, 1, 0, 1, 0, 1]],
    ["back to the start, direct", direct, "uploadShardChunk", repeat(50, {}, back(0)), [0, 1, 0, 1, 0, 1, 0, 1]],
    ["to the offset it refused", relayed, "uploadShardChunkViaGateway", [{}, ...repeat(50, back(1))], [0, 1, 1, 1, 1]],
    ["back one chunk from the third", relayed, "uploadShardChunkViaGateway", [{}, ...repeat(50, {}, back(1))], [0, 1, 2, 1, 2, 1, 2, 1, 2]],
  ] as const)("a 409 that sends the shard %s counts as a failed attempt", async (_name, assignment, op, answers, offsets) => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script(op, ...answers);
    const out = await drain(uploadShardChunked(gw, doc(4 * 1000), assignment, { auth, chunkBytes: 1000 }));
    expect(out.error).toMatchObject({ status: 409 });
    expect(gw.sent.map((s) => (s.offset ?? 0) / 1000)).toEqual(offsets);
  });

  // A miner whose every conflict answer names one byte more than the last would otherwise take
  // the shard a byte per request.
  it("a 409 that moves the shard only a few bytes on counts as a failed attempt", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const creep = Array.from({ length: 50 }, (_, i) => new ApiError("resume offset does not match", { status: 409, body: { received: 1000 + i + 1 } }));
    gw.script("uploadShardChunkViaGateway", {}, ...creep);
    const out = await drain(uploadShardChunked(gw, doc(4 * 1000), relayed, { auth, chunkBytes: 1000 }));
    expect(out.error).toMatchObject({ status: 409 });
    expect(gw.sent.map((s) => s.offset ?? 0)).toEqual([0, 1000, 1001, 1002, 1003]);
  });

  it("a 409 that moves the shard ahead of where it ever was restarts the count", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    // Three failures at the second chunk, then the miner names 3 chunks held; three more failures
    // at the last chunk still leave the shard one more try, which the miner answers.
    gw.script("uploadShardChunkViaGateway", {}, unavailable(), unavailable(), back(3), unavailable(), unavailable(), unavailable(), { receipt: 5 });
    const out = await drain(uploadShardChunked(gw, doc(4 * 1000), relayed, { auth, chunkBytes: 1000 }));
    expect(out.error).toBeUndefined();
    expect(out.value?.receipt).toEqual({ receipt: 5 });
    expect(gw.sent.map((s) => (s.offset ?? 0) / 1000)).toEqual([0, 1, 1, 1, 3, 3, 3, 3]);
  });

  it("a chunk that keeps failing is sent four times in all and then thrown", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script("uploadShardChunk", {}, unavailable());
    const out = await drain(uploadShardChunked(gw, doc(3 * SHARD_CHUNK_BYTES), direct, { auth }));
    expect(out.error).toMatchObject({ status: 503 });
    expect(gw.sent.map((s) => s.offset)).toEqual([0, ...Array(4).fill(SHARD_CHUNK_BYTES)]);
  });

  it("a 400 on a chunk is thrown at once", async () => {
    const gw = new FakeGateway();
    gw.script("uploadShardChunk", {}, refused());
    await expect(uploadShardChunked(gw, doc(3 * SHARD_CHUNK_BYTES), direct, { auth })).rejects.toMatchObject({ status: 400 });
    expect(gw.sent).toHaveLength(2);
  });

  // Failures are counted per chunk: a shard of 8 chunks survives a transient failure of any of
  // its requests, the fifth and later included.
  it.each([1, 2, 5, 8])("8 chunks: a retryable failure of request %i is retried and the shard completes", async (failing) => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const answers: Answer[] = [];
    for (let i = 1; i <= 9; i++) answers.push(i === failing ? unavailable() : i === 9 ? { receipt: "done" } : {});
    gw.script("uploadShardChunk", ...answers);
    gw.probeAnswers = [{ received: 0 }];
    const out = await drain(uploadShardChunked(gw, doc(8 * 1000), direct, { auth, chunkBytes: 1000 }));
    expect(out.error).toBeUndefined();
    expect(out.value).toMatchObject({ receipt: { receipt: "done" }, attempts: 9 });
    expect(gw.sent).toHaveLength(9);
  });

  it("a shard with several failures spread over its chunks completes", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const answers: Answer[] = [];
    for (let chunk = 0; chunk < 8; chunk++) answers.push(unavailable(), unavailable(), chunk === 7 ? { receipt: "done" } : {});
    gw.script("uploadShardChunk", ...answers);
    const out = await drain(uploadShardChunked(gw, doc(8 * 1000), direct, { auth, chunkBytes: 1000 }));
    expect(out.error).toBeUndefined();
    expect(out.value?.attempts).toBe(24);
  });

  it("an abort during the back-off ends in the abort error", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    gw.script("uploadShardChunk", unavailable());
    const ctl = new AbortController();
    const p = uploadShardChunked(gw, doc(2 * SHARD_CHUNK_BYTES), direct, { auth, signal: ctl.signal });
    const out = p.then(
      () => undefined,
      (error: unknown) => error,
    );
    await vi.advanceTimersByTimeAsync(50);
    ctl.abort();
    expect(await out).toMatchObject({ name: "AbortError" });
    expect(gw.sent).toHaveLength(1);
  });
});

describe("the wire forms of the gateway client", () => {
  it("chunks go to the miner's /upload with offset and final, and the probe to /upload/resume", async () => {
    const f = fakeFetch();
    const api = new ChainApi("https://gw.example", { fetchImpl: f.fetch });
    const intent = "ab".repeat(32);
    f.script(`${PUBLIC}/upload/resume?intent=${intent}&hash=${"c".repeat(64)}`, json(200, { received: 0 }));
    f.script(`${PUBLIC}/upload?offset=0`, json(202, { received: SHARD_CHUNK_BYTES }));
    f.script(`${PUBLIC}/upload?offset=${SHARD_CHUNK_BYTES}&final=1`, json(201, { shard_hash: "c".repeat(64) }));
    const out = await uploadShardChunked(api, doc(SHARD_CHUNK_BYTES + 100), direct, { auth });
    expect(out.receipt).toEqual({ shard_hash: "c".repeat(64) });
    expect(f.calls.map((c) => `${c.method} ${c.url}`)).toEqual([
      `GET ${PUBLIC}/upload/resume?intent=${intent}&hash=${"c".repeat(64)}`,
      `POST ${PUBLIC}/upload?offset=0`,
      `POST ${PUBLIC}/upload?offset=${SHARD_CHUNK_BYTES}&final=1`,
    ]);
    const last = JSON.parse(f.calls[2]!.body!) as Record<string, unknown>;
    expect(Object.keys(last)).toEqual([
      "intent_id",
      "user",
      "file_root",
      "segment_id",
      "segment_root",
      "shard_index",
      "shard_id",
      "shard_hash",
      "shard_cid",
      "shard_size",
      "policy_hash",
      "data_base64",
    ]);
    expect(last.shard_size).toBe(SHARD_CHUNK_BYTES + 100);
    expect(base64ToBytes(last.data_base64 as string)).toEqual(shardBytes(SHARD_CHUNK_BYTES + 100).subarray(SHARD_CHUNK_BYTES));
    // The first chunk carries the shard's authorisation (a miner that enforces it, its default,
    // refuses an upload without); the miner binds the later chunks to that chunk's client and
    // signer, so they carry none.
    expect(f.calls[1]!.headers).toMatchObject({ "X-Ostrel-Upload-Signature": `0x${"11".repeat(65)}`, "X-Ostrel-Upload-Nonce": "7", "X-Ostrel-Upload-Expiry": "1700000600" });
    expect(Object.keys(f.calls[2]!.headers ?? {})).not.toContain("X-Ostrel-Upload-Signature");
  });

  it("sends a shard given as bytes in chunks written from the bytes, signing only the chunk at offset 0", async () => {
    const f = fakeFetch();
    const api = new ChainApi("https://gw.example", { fetchImpl: f.fetch });
    const intent = "ab".repeat(32);
    const chunk = 1000;
    const size = 2 * chunk + 7;
    f.script(`${PUBLIC}/upload/resume?intent=${intent}&hash=${"c".repeat(64)}`, json(200, { received: 0 }));
    f.script(`${PUBLIC}/upload?offset=0`, json(202, { received: chunk }));
    f.script(`${PUBLIC}/upload?offset=${chunk}`, json(202, { received: 2 * chunk }));
    f.script(`${PUBLIC}/upload?offset=${2 * chunk}&final=1`, json(201, { shard_hash: "c".repeat(64) }));
    let authorized = 0;
    const counting = { ...auth, authorize: async (...a: Parameters<typeof auth.authorize>) => (authorized++, auth.authorize(...a)) };
    const out = await uploadShardChunked(api, { ...doc(size), dataBase64: "" }, direct, { auth: counting, data: shardBytes(size), chunkBytes: chunk });
    expect(out.receipt).toEqual({ shard_hash: "c".repeat(64) });
    const posts = f.calls.filter((c) => c.method === "POST");
    const sent = posts.map((c) => Buffer.from(base64ToBytes((JSON.parse(c.body!) as { data_base64: string }).data_base64)).toString("hex"));
    expect(sent.join("")).toBe(Buffer.from(shardBytes(size)).toString("hex"));
    expect(posts.map((c) => "X-Ostrel-Upload-Signature" in (c.headers ?? {}))).toEqual([true, false, false]);
    expect(authorized).toBe(1);
  });

  it("a direct whole shard carries the authorisation headers, and a run that cannot sign sends it without", async () => {
    const f = fakeFetch();
    const api = new ChainApi("https://gw.example", { fetchImpl: f.fetch });
    f.script(`${PUBLIC}/upload`, json(201, { shard_hash: "c".repeat(64) }));
    await uploadShardWithRetry(api, doc(1000), direct, { auth });
    expect(f.calls[0]!.headers).toMatchObject({ "X-Ostrel-Upload-Signature": `0x${"11".repeat(65)}`, "X-Ostrel-Upload-Nonce": "7", "X-Ostrel-Upload-Expiry": "1700000600" });
    const noKey: ShardAuthSource = { authorize: () => Promise.reject(new Error("no signing key")), headers: auth.headers };
    await expect(uploadShardWithRetry(api, doc(1000, 1), direct, { auth: noKey })).resolves.toMatchObject({ transport: "minerDirect" });
    expect(f.calls).toHaveLength(2);
    expect(f.calls[1]!.headers["X-Ostrel-Upload-Signature"]).toBeUndefined();
  });

  it("relay chunks go to the gateway's /upload with the miner and the three headers", async () => {
    const f = fakeFetch();
    const api = new ChainApi("https://gw.example", { fetchImpl: f.fetch });
    f.script(`https://gw.example/upload?miner=${MINER}&offset=0`, json(202, { received: SHARD_CHUNK_BYTES }));
    f.script(`https://gw.example/upload?miner=${MINER}&offset=${SHARD_CHUNK_BYTES}&final=1`, json(201, { ok: 1 }));
    await uploadShardChunked(api, doc(SHARD_CHUNK_BYTES + 1), relayed, { auth });
    expect(f.calls).toHaveLength(2);
    expect(f.calls[1]!.headers).toMatchObject({ "X-Ostrel-Upload-Signature": `0x${"11".repeat(65)}`, "X-Ostrel-Upload-Nonce": "7", "X-Ostrel-Upload-Expiry": "1700000600" });
  });
});

describe("claims", () => {
  it("a second send of a shard in flight fails at once, and the claim is gone once the first settles", async () => {
    const gw = new FakeGateway();
    let release = () => {};
    const first = withShardUploadClaim(gw, doc(10), direct, () => new Promise<void>((r) => (release = r)));
    await expect(uploadShardWithRetry(gw, doc(10), { ...direct, endpoint: `${PUBLIC.toUpperCase()}//` }, { auth })).rejects.toBeInstanceOf(ShardUploadInProgressError);
    await expect(uploadShardWithRetry(gw, doc(10), direct, { auth })).rejects.toMatchObject({
      message: "shard upload already in progress: segment 0 shard 0",
      code: "shard_upload_in_progress",
      retryable: false,
    });
    expect(gw.sent).toHaveLength(0);
    await expect(uploadShardWithRetry(gw, doc(10, 1), direct, { auth })).resolves.toMatchObject({ attempts: 1 });
    await expect(uploadShardWithRetry(gw, doc(10), direct, { auth, retries: 0 })).rejects.toBeInstanceOf(ShardUploadInProgressError);
    release();
    await first;
    await expect(uploadShardWithRetry(gw, doc(10), direct, { auth })).resolves.toMatchObject({ transport: "minerDirect" });
  });

  it("the same shard on another gateway client is not claimed", async () => {
    const a = new FakeGateway();
    const b = new FakeGateway();
    let release = () => {};
    const first = withShardUploadClaim(a, doc(10), direct, () => new Promise<void>((r) => (release = r)));
    await expect(uploadShardWithRetry(b, doc(10), direct, { auth })).resolves.toMatchObject({ attempts: 1 });
    release();
    await first;
  });
});

describe("concurrency pool", () => {
  it("keeps at most `limit` tasks in flight and gives the outcomes in item order", async () => {
    let inFlight = 0;
    let most = 0;
    const out = await runWithConcurrency([5, 1, 3, 2, 4, 0], 2, async (n, i) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, n));
      inFlight--;
      if (i === 3) throw new Error("three");
      return n * 10;
    });
    expect(most).toBe(2);
    expect(out.map((r) => (r?.status === "fulfilled" ? r.value : (r?.reason as Error).message))).toEqual([50, 10, 30, "three", 40, 0]);
  });

  it("an abort stops the workers before their next item and is thrown; an empty list gives []", async () => {
    await expect(runWithConcurrency([], 4, async () => 1)).resolves.toEqual([]);
    const ctl = new AbortController();
    const started: number[] = [];
    const run = runWithConcurrency(
      [0, 1, 2, 3, 4, 5],
      2,
      async (_n, i) => {
        started.push(i);
        if (i === 1) {
          ctl.abort();
          const err = new Error("stop");
          err.name = "AbortError";
          throw err;
        }
        await new Promise((r) => setTimeout(r, 5));
        return i;
      },
      ctl.signal,
    );
    await expect(run).rejects.toMatchObject({ name: "AbortError" });
    expect(started).toEqual([0, 1]);
  });
});

describe("sidecar", () => {
  function bridge(answer: (payload: Record<string, unknown>) => Promise<unknown>) {
    const calls: Array<Record<string, unknown>> = [];
    const cancels: Array<string | null> = [];
    const b: DirectUploadBridge = {
      uploadDirect: (payload) => {
        calls.push(payload as Record<string, unknown>);
        return answer(payload as Record<string, unknown>);
      },
      cancelDirect: async (id) => {
        cancels.push(id);
        return true;
      },
    };
    return { b, calls, cancels };
  }

  it("a receipt from the sidecar ends the shard as p2pDirect, with the direct upload request", async () => {
    const gw = new FakeGateway();
    const s = bridge(async () => ({ ok: true, path: "p2p-direct", receipt: { shard_hash: "c".repeat(64) } }));
    const out = await uploadShardChunked(gw, doc(SHARD_CHUNK_BYTES * 2), direct, { auth, bridge: s.b });
    expect(out).toMatchObject({ transport: "p2pDirect", attempts: 1, receipt: { shard_hash: "c".repeat(64) } });
    expect(gw.sent).toHaveLength(0);
    const payload = s.calls[0]!;
    expect(Object.keys(payload)).toEqual(["gateway", "intent_id", "segment_id", "segment_root", "shard_index", "shard_hash", "shard_size", "data_base64", "request_id", "auth"]);
    expect(payload.gateway).toBe("https://gw.example");
    expect(payload.auth).toEqual({ signature: `0x${"11".repeat(65)}`, nonce: "7", expiry: 1_700_000_600 });
    expect(typeof payload.request_id).toBe("string");
  });

  it("a shard given as bytes reaches the bridge as those bytes, never as one text of the whole shard", async () => {
    const gw = new FakeGateway();
    const s = bridge(async () => ({ ok: true, path: "p2p-direct", receipt: { shard_hash: "c".repeat(64) } }));
    const data = shardBytes(SHARD_CHUNK_BYTES * 2);
    const out = await uploadShardChunked(gw, { ...doc(data.length), dataBase64: "" }, direct, { auth, bridge: s.b, data });
    expect(out).toMatchObject({ transport: "p2pDirect", attempts: 1 });
    const payload = s.calls[0]!;
    expect(payload.data).toBe(data);
    expect(payload).not.toHaveProperty("data_base64");
  });

  it("'no_p2p_route' stops sidecar attempts for that miner for 5 minutes while other miners still use it", async () => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const s = bridge(async () => ({ ok: false, code: "no_p2p_route", error: "no route" }));
    const other: ShardAssignment = { ...direct, minerAddress: "0x00000000000000000000000000000000000000b2" };
    await expect(uploadShardViaSidecar(gw, doc(10), direct, auth, null, s.b)).resolves.toBeNull();
    await expect(uploadShardViaSidecar(gw, doc(10), { ...direct, minerAddress: MINER.toUpperCase().replace("0X", "0x") }, auth, null, s.b)).resolves.toBeNull();
    expect(s.calls).toHaveLength(1);
    await uploadShardViaSidecar(gw, doc(10), other, auth, null, s.b);
    expect(s.calls).toHaveLength(2);
    vi.advanceTimersByTime(SIDECAR_COOLDOWN_MS + 1);
    await uploadShardViaSidecar(gw, doc(10), direct, auth, null, s.b);
    expect(s.calls).toHaveLength(3);
  });

  it.each(["sidecar_unavailable", "plan_unavailable"])("'%s' stops sidecar attempts for all miners", async (code) => {
    vi.useFakeTimers();
    const gw = new FakeGateway();
    const s = bridge(async () => ({ ok: false, code }));
    await uploadShardViaSidecar(gw, doc(10), direct, auth, null, s.b);
    await uploadShardViaSidecar(gw, doc(10), { ...direct, minerAddress: "0x00000000000000000000000000000000000000b2" }, auth, null, s.b);
    expect(s.calls).toHaveLength(1);
    vi.advanceTimersByTime(SIDECAR_COOLDOWN_MS + 1);
    await uploadShardViaSidecar(gw, doc(10), direct, auth, null, s.b);
    expect(s.calls).toHaveLength(2);
  });

  it("an undelivered sidecar answer or a failing bridge falls through to the miner in the same attempt", async () => {
    const gw = new FakeGateway();
    for (const answer of [async () => ({ ok: false, code: "upload_failed" }), async () => ({ ok: true, receipt: "text" }), () => Promise.reject(new Error("ipc down"))]) {
      const s = bridge(answer);
      const out = await uploadShardWithRetry(gw, doc(10), direct, { auth, bridge: s.b });
      expect(out).toMatchObject({ transport: "minerDirect", attempts: 1 });
    }
    expect(gw.sent).toHaveLength(3);
  });

  it("without a miner address or without authorisation the sidecar is not used", async () => {
    const gw = new FakeGateway();
    const s = bridge(async () => ({ ok: true, receipt: {} }));
    await expect(uploadShardViaSidecar(gw, doc(10), { ...direct, minerAddress: "" }, auth, null, s.b)).resolves.toBeNull();
    const noKey: ShardAuthSource = { authorize: () => Promise.reject(new Error("locked")), headers: auth.headers };
    await expect(uploadShardViaSidecar(gw, doc(10), direct, noKey, null, s.b)).resolves.toBeNull();
    expect(s.calls).toHaveLength(0);
  });

  it("aborting while the native upload runs cancels it by its request id and rejects with the abort error", async () => {
    const gw = new FakeGateway();
    const s = bridge(() => new Promise(() => {}));
    const ctl = new AbortController();
    const p = uploadShardChunked(gw, doc(10), direct, { auth, signal: ctl.signal, bridge: s.b });
    await vi.waitFor(() => expect(s.calls).toHaveLength(1));
    ctl.abort();
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    await vi.waitFor(() => expect(s.cancels).toContain(s.calls[0]!.request_id));
    expect(gw.sent).toHaveLength(0);
  });

  it("an 'aborted' answer while the signal is aborted ends in the abort error", async () => {
    const gw = new FakeGateway();
    const ctl = new AbortController();
    const s = bridge(async () => {
      ctl.abort();
      return { ok: false, code: "aborted" };
    });
    await expect(uploadShardViaSidecar(gw, doc(10), direct, auth, ctl.signal, s.b)).rejects.toMatchObject({ name: "AbortError" });
  });
});
