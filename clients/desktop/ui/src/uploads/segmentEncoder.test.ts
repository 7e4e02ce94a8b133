import { leafHashPath } from "./leafSha256";
import { PLAN_PIECE_BYTES, type SegmentEncodeResult, bufferBack, buffersBack, encodeSegmentSync, handleEncodeRequestAsync, shardChunkBase64 } from "./segmentEncode";
import { encodeShards } from "./erasure";
import { shardHash } from "./merkle";
import { SEGMENT_BYTES_PER_WORKER, WORKER_WARNING_PREFIX, answerBytes, encodeSegment, getWorker, resetSegmentEncoder, warmSegmentEncoder } from "./segmentEncoder";
import { handOverSegment, takeHandedOver } from "./segmentHandOver";
import { type SegmentWorkerReply, type SegmentWorkerRequest, type SegmentWorkerScope, answerEncodeMessage, serveSegmentRequests } from "./segmentWorkerProtocol";

// A stand-in for the browser's Worker that runs the worker's own message handler on a later
// turn, cloning messages as postMessage does and moving transferred buffers.
type Behaviour = "answer" | "empty" | "fail" | "throw-on-post";

class FakeWorker extends EventTarget {
  static behaviour: Behaviour = "answer";
  static started: FakeWorker[] = [];
  readonly url: string;
  terminated = false;
  received: SegmentWorkerRequest[] = [];

  constructor(url: URL | string) {
    super();
    this.url = String(url);
    FakeWorker.started.push(this);
  }

  postMessage(message: SegmentWorkerRequest, transfer: Transferable[] = []): void {
    if (FakeWorker.behaviour === "throw-on-post") throw new Error("DataCloneError: cannot post");
    const copy = structuredClone(message, { transfer });
    this.received.push(copy);
    setTimeout(() => {
      if (this.terminated) return;
      if (FakeWorker.behaviour === "fail") {
        this.dispatchEvent(new Event("error"));
        return;
      }
      void answerEncodeMessage(copy).then(({ reply, transfer: back }) => {
        if (this.terminated) return;
        const data = FakeWorker.behaviour === "empty" ? { id: copy.id } : structuredClone(reply, { transfer: back });
        this.dispatchEvent(new MessageEvent("message", { data }));
      });
    }, 0);
  }

  terminate(): void {
    this.terminated = true;
  }
}

// Results compared as hex texts: a structured clone's arrays come from another realm.
function plain(result: SegmentEncodeResult) {
  return { shards: result.shards.map((s) => Buffer.from(s).toString("hex")), hashes: result.hashes };
}

const segment = Uint8Array.from({ length: 3 * 4096 * 4 + 11 }, (_, i) => (i * 17 + 3) & 0xff);
const request = () => ({ data: segment, dataShards: 4, parityShards: 2 });

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetSegmentEncoder();
  // Two cores: one worker, unless a test gives more.
  vi.stubGlobal("navigator", { hardwareConcurrency: 2 });
  FakeWorker.behaviour = "answer";
  FakeWorker.started = [];
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  resetSegmentEncoder();
  vi.unstubAllGlobals();
});

describe("encodeSegment", () => {
  it("with Worker removed encodes on the page's thread, the same result, with one warning", async () => {
    vi.stubGlobal("Worker", undefined);
    const want = encodeSegmentSync(request());
    expect(plain(await encodeSegment(request()))).toEqual(plain(want));
    expect(await encodeSegment({ ...request(), withShards: false })).toEqual({ shards: [], hashes: want.hashes });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toBe(WORKER_WARNING_PREFIX + "Worker is not available");
  });

  it("hashes the shards with the WebAssembly SHA-256 on the page's thread, the platform's unasked", async () => {
    vi.stubGlobal("Worker", undefined);
    const digest = vi.spyOn(globalThis.crypto.subtle, "digest");
    const got = await encodeSegment(request());
    expect(leafHashPath()).toBe("wasm-simd");
    expect(digest).not.toHaveBeenCalled();
    expect(got.hashes).toEqual(encodeSegmentSync(request()).hashes);
  });

  it("hashes the shards with the platform's SHA-256, one digest per 4096-byte leaf, where WebAssembly is refused", async () => {
    const want = encodeSegmentSync(request()).hashes;
    vi.stubGlobal("Worker", undefined);
    vi.stubGlobal("WebAssembly", undefined);
    vi.resetModules();
    const fresh = await import("./segmentEncoder");
    const digest = vi.spyOn(globalThis.crypto.subtle, "digest");
    const got = await fresh.encodeSegment(request());
    const leaves = got.shards.reduce((n, shard) => n + Math.ceil(shard.length / 4096), 0);
    expect(digest).toHaveBeenCalledTimes(leaves);
    expect(got.hashes).toEqual(want);
    fresh.resetSegmentEncoder();
  });

  it("gives the worker's output, equal to the synchronous encoder's, and leaves the caller its bytes", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const before = segment.slice();
    const got = await encodeSegment(request());
    expect(plain(got)).toEqual(plain(encodeSegmentSync(request())));
    expect(got.shards).toHaveLength(6);
    expect(got.hashes).toHaveLength(6);
    expect(Buffer.from(segment).equals(Buffer.from(before))).toBe(true);
    const worker = FakeWorker.started[0]!;
    expect(worker.url).toMatch(/segmentWorker\.ts/);
    expect(worker.received[0]).toMatchObject({ id: 1, dataShards: 4, parityShards: 2 });
    expect(warn).not.toHaveBeenCalled();
  });

  it("asks hashes only without shards and reuses the one worker for every request", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const [a, b] = await Promise.all([encodeSegment({ ...request(), withShards: false }), encodeSegment(request())]);
    expect(a).toEqual({ shards: [], hashes: encodeSegmentSync(request()).hashes });
    expect(b.shards).toHaveLength(6);
    expect(FakeWorker.started).toHaveLength(1);
    expect(FakeWorker.started[0]!.received.map((m) => m.id)).toEqual([1, 2]);
    expect(FakeWorker.started[0]!.received[0]!.withShards).toBe(false);
  });

  it("gives the shards without hashing them when asked for shards only, in the worker and on the page", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const want = plain(encodeSegmentSync(request())).shards;
    const got = await encodeSegment({ ...request(), withHashes: false });
    expect(plain(got)).toEqual({ shards: want, hashes: [] });
    expect(FakeWorker.started[0]!.received[0]!.withHashes).toBe(false);
    resetSegmentEncoder();
    vi.stubGlobal("Worker", undefined);
    expect(plain(await encodeSegment({ ...request(), withHashes: false }))).toEqual({ shards: want, hashes: [] });
  });

  it("writes each shard's chunks in base64 as ASCII bytes when asked, in the worker and on the page, and nothing unasked", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    // Shards of 12,291 bytes: chunks of 5,000 bytes (the last 2,291), each its own base64 text.
    const want = encodeSegmentSync(request()).shards.map((shard) => {
      let texts = "";
      for (let at = 0; at < shard.length; at += 5000) texts += Buffer.from(shard.subarray(at, at + 5000)).toString("base64");
      return texts;
    });
    const ascii = (result: SegmentEncodeResult) => result.chunkBase64?.map((b) => Buffer.from(b).toString("latin1"));
    const got = await encodeSegment({ ...request(), withHashes: false, base64Chunks: 5000 });
    expect(ascii(got)).toEqual(want);
    expect(FakeWorker.started[0]!.received[0]!.base64Chunks).toBe(5000);
    expect(ascii(await encodeSegment({ ...request(), withHashes: false }))).toBeUndefined();
    expect(ascii(await encodeSegment({ ...request(), withShards: false, base64Chunks: 5000 }))).toBeUndefined();
    resetSegmentEncoder();
    vi.stubGlobal("Worker", undefined);
    expect(ascii(await encodeSegment({ ...request(), withHashes: false, base64Chunks: 5000 }))).toEqual(want);
  });

  it.each([
    ["a whole number of chunks", 3000, 1000],
    ["a short last chunk", 2500, 1000],
    ["one short chunk", 2, 1000],
    ["chunks of one byte", 5, 1],
    ["no bytes", 0, 1000],
  ])("lays out the chunks' base64 of %s one after the other", (_name, size, chunk) => {
    const shard = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
    let want = "";
    for (let at = 0; at < size; at += chunk) want += Buffer.from(shard.subarray(at, at + chunk)).toString("base64");
    expect(Buffer.from(shardChunkBase64(shard, chunk)).toString("latin1")).toBe(want);
  });

  it("with more cores spreads segments asked for together over one worker fewer than the cores, and reuses a free one", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("navigator", { hardwareConcurrency: 5 });
    const want = plain(encodeSegmentSync(request()));
    const got = await Promise.all(Array.from({ length: 6 }, () => encodeSegment(request())));
    expect(got.map(plain)).toEqual(Array(6).fill(want));
    expect(FakeWorker.started).toHaveLength(4);
    expect(FakeWorker.started.map((w) => w.received.length)).toEqual([2, 2, 1, 1]);
    await encodeSegment(request());
    await encodeSegment(request());
    expect(FakeWorker.started).toHaveLength(4);
    expect(FakeWorker.started[0]!.received).toHaveLength(4);
  });

  it("warms one worker per segment, at most one fewer than the cores, each on a small segment, and the segments then use them", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("navigator", { hardwareConcurrency: 5 });
    warmSegmentEncoder(4, 2, 2);
    expect(FakeWorker.started).toHaveLength(2);
    warmSegmentEncoder(4, 2, 64);
    expect(FakeWorker.started).toHaveLength(4);
    for (const worker of FakeWorker.started) {
      expect(worker.received).toHaveLength(1);
      expect(worker.received[0]).toMatchObject({ dataShards: 4, parityShards: 2, withShards: false });
    }
    const want = plain(encodeSegmentSync(request()));
    const got = await Promise.all(Array.from({ length: 4 }, () => encodeSegment(request())));
    expect(got.map(plain)).toEqual(Array(4).fill(want));
    expect(FakeWorker.started).toHaveLength(4);
    expect(FakeWorker.started.map((w) => w.received.length)).toEqual([2, 2, 2, 2]);
    expect(warn).not.toHaveBeenCalled();
  });

  it("warms nothing where workers cannot be had, and says nothing of it", () => {
    vi.stubGlobal("Worker", undefined);
    warmSegmentEncoder(4, 2, 8);
    vi.stubGlobal("Worker", FakeWorker);
    warmSegmentEncoder(4, 2, 0);
    expect(FakeWorker.started).toHaveLength(0);
    expect(warn).not.toHaveBeenCalled();
  });

  it("copies the segment into the caller's spare buffer, which the worker hands back with the hashes", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const want = encodeSegmentSync({ ...request(), withShards: false }).hashes;
    // Longer than the segment and full of other bytes: only the segment's length is read.
    const into = new Uint8Array(segment.length + 4096).fill(0xee);
    const got = await encodeSegment({ ...request(), withShards: false, into });
    expect(got.hashes).toEqual(want);
    expect(into.length).toBe(0);
    expect(got.data?.length).toBe(segment.length);
    expect(Buffer.from(got.data!).equals(Buffer.from(segment))).toBe(true);
    expect(got.data!.buffer.byteLength).toBe(segment.length + 4096);
    expect(FakeWorker.started[0]!.received[0]!.returnData).toBe(true);
    // A view into a larger buffer, or one too short, is not taken: the segment is copied afresh.
    const whole = new Uint8Array(2 * segment.length);
    const view = whole.subarray(1, 1 + segment.length);
    expect((await encodeSegment({ ...request(), withShards: false, into: whole.subarray(0, segment.length) })).data).toBeUndefined();
    expect((await encodeSegment({ ...request(), withShards: false, into: new Uint8Array(10) })).data).toBeUndefined();
    expect(view.length).toBe(segment.length);
    expect(whole.length).toBe(2 * segment.length);
  });

  // The sending offers the buffers of shards it sent before, still holding their bytes: those a
  // shard long move to the worker and come back as the new shards' buffers; one of another length,
  // one offered twice or the segment's own buffer stay where they are, and their shards are made
  // anew. The shards are those of a fresh encoding, in the worker and on the page.
  it("writes the shards over the caller's buffers that fit, in the worker and on the page", async () => {
    const want = plain(encodeSegmentSync({ ...request(), withHashes: false }));
    const shardLength = Math.ceil(segment.length / 4);
    for (const worker of [FakeWorker, undefined]) {
      vi.stubGlobal("Worker", worker);
      const used = Array.from({ length: 6 }, () => new Uint8Array(shardLength).fill(0x5a));
      const tooLong = new Uint8Array(shardLength + 1);
      const data = segment.slice();
      const offered = [used[0]!, used[1]!, tooLong, used[1]!, used[4]!, new Uint8Array(data.buffer)];
      const got = await encodeSegment({ data, dataShards: 4, parityShards: 2, withHashes: false, shardsInto: offered });
      expect(plain(got).shards).toEqual(want.shards);
      const lengths = [used[0]!, used[1]!, tooLong, used[4]!].map((b) => b.length);
      if (worker) {
        // Moved: the caller's views are empty, the shards own the moved buffers' memory.
        expect(lengths).toEqual([0, 0, shardLength + 1, 0]);
        expect(got.shards.map((shard) => shard.buffer.byteLength)).toEqual([shardLength, shardLength, shardLength, shardLength, shardLength, shardLength]);
        expect(FakeWorker.started[0]!.received[0]!.shardsInto?.map((b) => b !== null)).toEqual([true, true, false, false, true, false]);
      } else {
        expect(got.shards.map((shard, s) => shard.buffer === offered[s]!.buffer)).toEqual([true, true, false, false, true, false]);
      }
      expect(Buffer.from(data).equals(Buffer.from(segment))).toBe(true);
    }
  });

  // Planning makes and hashes each segment's shards a piece at a time; segments planned at once on
  // one thread, or of other lengths, still get the hashes of their whole shards.
  it("plans segments one after another, side by side and of other lengths with the hashes of fresh parity", async () => {
    const sized = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 29 + n) & 0xff);
    // Shards of several pieces, one piece and a short last one among them, and none.
    const lengths = [segment.length, segment.length, 4096 * 4 * 5 + 3, 17, segment.length, 4 * (2 * PLAN_PIECE_BYTES + 4096) + 5, 4 * PLAN_PIECE_BYTES * 3 - 4097, 0];
    const want = lengths.map((n) => encodeShards(sized(n), 4, 2).map((shard) => shardHash(shard)));
    const one = async (n: number) => (await handleEncodeRequestAsync({ data: sized(n), dataShards: 4, parityShards: 2, withShards: false })).result.hashes;
    const inTurn: string[][] = [];
    for (const n of lengths) inTurn.push(await one(n));
    expect(inTurn).toEqual(want);
    expect(await Promise.all(lengths.map(one))).toEqual(want);
  });

  it("offers back the buffer the worker returned, the caller's own one that never left, and none that was lost", () => {
    const returned = new Uint8Array(64);
    expect(bufferBack({ data: returned.subarray(0, 10) }, undefined)?.buffer).toBe(returned.buffer);
    expect(bufferBack({ data: returned.subarray(0, 10) }, undefined)?.length).toBe(64);
    const own = new Uint8Array(32);
    expect(bufferBack({}, own)).toBe(own);
    const moved = new Uint8Array(32);
    structuredClone(moved, { transfer: [moved.buffer] });
    expect(bufferBack({}, moved)).toBeUndefined();
    expect(bufferBack(undefined, undefined)).toBeUndefined();
  });

  it("moves a segment its reader handed over to the worker as it is, with no copy and no spare buffer, and gives its buffer back", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const want = plain(encodeSegmentSync(request()));
    const reread = vi.fn(async () => segment.slice());
    const given = handOverSegment(segment.slice(), reread);
    const into = new Uint8Array(segment.length);
    const got = await encodeSegment({ ...request(), data: given, into });
    expect(plain(got)).toEqual(want);
    expect(given.byteLength).toBe(0);
    expect(into.length).toBe(segment.length);
    expect(got.data?.buffer.byteLength).toBe(segment.length);
    expect(Buffer.from(got.data!).equals(Buffer.from(segment))).toBe(true);
    expect(buffersBack(got, into).map((b) => b.buffer)).toEqual([got.data!.buffer, into.buffer]);
    expect(reread).not.toHaveBeenCalled();
  });

  // Whatever the worker was moved comes back with its answer, so its heap keeps no segment; the
  // caller gets a buffer back where it gave a spare one or its reader handed the segment over,
  // never the copy made of its own bytes.
  it.each([
    ["handed over", () => handOverSegment(segment.slice(), async () => segment.slice()), true],
    ["copied afresh", () => segment, false],
  ])("has the worker hand back a segment %s", async (_name, data, back) => {
    vi.stubGlobal("Worker", FakeWorker);
    const got = await encodeSegment({ ...request(), data: data(), withShards: false });
    expect(got.hashes).toEqual(encodeSegmentSync({ ...request(), withShards: false }).hashes);
    expect(FakeWorker.started[0]!.received[0]!.returnData).toBe(true);
    expect(got.data?.length).toBe(back ? segment.length : undefined);
  });

  it("keeps one worker for segment after segment until their bytes reach its budget, however small they are", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    for (let i = 0; i < 6; i++) await encodeSegment(request());
    expect(FakeWorker.started).toHaveLength(1);
    expect(FakeWorker.started[0]!.terminated).toBe(false);
    expect(answerBytes({ shards: [new Uint8Array(3), new Uint8Array(4)], hashes: [], chunkBase64: [new Uint8Array(8)], data: new Uint8Array(16) })).toBe(31);
    expect(SEGMENT_BYTES_PER_WORKER).toBeGreaterThanOrEqual(4 * 16 * 1_048_576);
  });

  it("copies a handed-over view of a larger buffer, and takes a buffer's mark once", () => {
    const whole = segment.slice();
    handOverSegment(whole.subarray(0, 10), async () => whole);
    expect(takeHandedOver(whole)).toBeUndefined();
    handOverSegment(whole, async () => whole);
    expect(takeHandedOver(whole.subarray(1))).toBeUndefined();
    handOverSegment(whole, async () => whole);
    expect(takeHandedOver(whole)).toBeDefined();
    expect(takeHandedOver(whole)).toBeUndefined();
  });

  it.each([
    ["fails after taking it", "fail" as const, 1],
    ["gives an empty reply", "empty" as const, 1],
    ["cannot be posted to", "throw-on-post" as const, 0],
  ])("encodes a handed-over segment on the page's thread when the worker %s, reading it again only once it was taken", async (_name, behaviour, rereads) => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.behaviour = behaviour;
    const want = plain(encodeSegmentSync(request()));
    const reread = vi.fn(async () => segment.slice());
    const got = await encodeSegment({ ...request(), data: handOverSegment(segment.slice(), reread) });
    expect(plain(got)).toEqual(want);
    expect(reread).toHaveBeenCalledTimes(rereads);
  });

  it("leaves the spare buffer with the caller when the page's thread encodes", async () => {
    vi.stubGlobal("Worker", undefined);
    const into = new Uint8Array(segment.length);
    const got = await encodeSegment({ ...request(), withShards: false, into });
    expect(got).toEqual({ shards: [], hashes: encodeSegmentSync({ ...request(), withShards: false }).hashes });
    expect(into.length).toBe(segment.length);
  });

  it("falls back for a reply without result and error", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.behaviour = "empty";
    expect(plain(await encodeSegment(request()))).toEqual(plain(encodeSegmentSync(request())));
  });

  it("answers both requests in flight from the page's thread when the worker fails, then starts a new worker", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.behaviour = "fail";
    const want = encodeSegmentSync(request());
    const [a, b] = await Promise.all([encodeSegment(request()), encodeSegment(request())]);
    expect(plain(a)).toEqual(plain(want));
    expect(plain(b)).toEqual(plain(want));
    expect(FakeWorker.started[0]!.terminated).toBe(true);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toBe(WORKER_WARNING_PREFIX + "worker error");
    FakeWorker.behaviour = "answer";
    expect(plain(await encodeSegment(request()))).toEqual(plain(want));
    expect(FakeWorker.started).toHaveLength(2);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("encodes on the page's thread when the message cannot be posted", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.behaviour = "throw-on-post";
    expect(plain(await encodeSegment(request()))).toEqual(plain(encodeSegmentSync(request())));
    expect(String(warn.mock.calls[0]![0])).toBe(WORKER_WARNING_PREFIX + "DataCloneError: cannot post");
  });

  it("warns once when the worker cannot be started", () => {
    vi.stubGlobal(
      "Worker",
      class {
        constructor() {
          throw new Error("blocked by policy");
        }
      },
    );
    expect(getWorker()).toBeNull();
    expect(getWorker()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toBe(WORKER_WARNING_PREFIX + "blocked by policy");
  });

  it("passes an encoding error of the page's thread on", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    await expect(encodeSegment({ data: segment, dataShards: 0, parityShards: 2 })).rejects.toThrow("invalid erasure geometry");
  });
});

describe("the worker's answer", () => {
  it("repeats the id and carries the thrown message", async () => {
    const { reply, transfer } = await answerEncodeMessage({ id: 9, data: segment, dataShards: 0, parityShards: 2 });
    expect(reply).toEqual({ id: 9, error: "invalid erasure geometry: 0+2" });
    expect(transfer).toEqual([]);
  });

  it("transfers each shard's own buffer, none for hashes only, and hashes as the page thread does", async () => {
    const full = await answerEncodeMessage({ id: 1, data: segment, dataShards: 4, parityShards: 2 });
    expect(full.transfer).toHaveLength(6);
    expect(new Set(full.transfer).size).toBe(6);
    expect("result" in full.reply && full.reply.result.hashes).toEqual(encodeSegmentSync(request()).hashes);
    expect((await answerEncodeMessage({ id: 2, data: segment, dataShards: 4, parityShards: 2, withShards: false })).transfer).toEqual([]);
  });
});

describe("the worker's message loop", () => {
  // A worker scope whose postMessage refuses the replies `refuse` picks, as a failed clone or
  // transfer does.
  function scopeRefusing(refuse: (reply: SegmentWorkerReply, n: number) => boolean) {
    const posted: SegmentWorkerReply[] = [];
    let calls = 0;
    const scope: SegmentWorkerScope = {
      onmessage: null,
      postMessage(message) {
        const reply = message as SegmentWorkerReply;
        if (refuse(reply, ++calls)) throw new Error("DataCloneError: cannot post");
        posted.push(reply);
      },
    };
    serveSegmentRequests(scope);
    const send = (message: unknown) => scope.onmessage!(new MessageEvent("message", { data: message }) as MessageEvent<SegmentWorkerRequest>);
    return { posted, send };
  }

  const cases: { name: string; refuse: (reply: SegmentWorkerReply, n: number) => boolean; messages: unknown[]; outcome: string[] }[] = [
    {
      name: "a reply that cannot be posted fails its own request and the later ones are answered",
      refuse: (_reply, n) => n === 1,
      messages: [1, 2, 3],
      outcome: ["1 error segment worker could not send its reply: DataCloneError: cannot post", "2 result", "3 result"],
    },
    {
      name: "a request whose error reply cannot be posted either is dropped alone",
      refuse: (reply) => reply.id === 2,
      messages: [1, 2, 3],
      outcome: ["1 result", "3 result"],
    },
    {
      name: "a message that is no request gets an error and does not stop the loop",
      refuse: () => false,
      messages: [1, null, 3],
      outcome: ["1 result", "-1 error", "3 result"],
    },
  ];

  it.each(cases)("$name", async ({ refuse, messages, outcome }) => {
    const { posted, send } = scopeRefusing(refuse);
    for (const m of messages) send(typeof m === "number" ? { id: m, data: segment, dataShards: 4, parityShards: 2 } : m);
    const last = messages[messages.length - 1] as number;
    await vi.waitFor(() => expect(posted.some((r) => r.id === last)).toBe(true));
    const summary = posted.map((r) => ("error" in r ? `${r.id} error${r.id === -1 ? "" : " " + r.error}` : `${r.id} result`));
    expect(summary).toEqual(outcome);
    const answered = posted.find((r) => r.id === last);
    expect(answered && "result" in answered && answered.result.hashes).toEqual(encodeSegmentSync(request()).hashes);
  });
});
