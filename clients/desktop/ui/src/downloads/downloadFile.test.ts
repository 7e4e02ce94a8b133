import { shardHash, testCodec, DIGITS } from "../../test/segmentCodec";
import { INTENT, body, minerUrl, shardCalls, shardUrl, slowParity, storedFile } from "../../test/shardPlan";
import { downloadFile, joinParts } from "./downloadFile";
import { downloadEndpointAllowed } from "./endpointFilter";
import { segmentLengthFor } from "./segmentGeometry";
import { LATE_SHARD_MIN_MS, type ShardReport } from "./segmentShards";
import { fetchVerifiedSource } from "./shardFetch";
import { downloadBinary } from "../chain/http/binaryReader";

// One round per segment: these files' missing shards stay missing.
const LOCAL = { codec: testCodec, allowLocalEndpoints: true, rounds: 1 };

function bytes(n: number, seed = 1): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed * 7) & 0xff);
}

function twoSegmentFile() {
  const whole = bytes(10_000);
  return { whole, file: storedFile([whole.slice(0, 8192), whole.slice(8192)], whole.length, 8192) };
}

describe("downloadFile", () => {
  it("keeps the four data shards and never asks for parity while they all verify", async () => {
    const { whole, file } = twoSegmentFile();
    const parity = slowParity(file);
    file.serve(parity);
    const progress: Array<[number, number]> = [];
    const out = await downloadFile(file.api, INTENT, "0xowner", { ...LOCAL, onProgress: (d, t) => progress.push([d, t]) });
    expect(out.fileName).toBe("report.bin");
    expect(joinParts(out.parts)).toEqual(whole);
    expect(progress).toEqual([
      [8192, 10_000],
      [10_000, 10_000],
    ]);
    expect(shardCalls(file.net).filter((u) => Object.keys(parity).includes(u))).toEqual([]);
    expect(shardCalls(file.net)).toHaveLength(8);
  });

  it("gives the file as its data shards' own bytes in order, no copy of the file made", async () => {
    const { whole, file } = twoSegmentFile();
    file.serve();
    // A codec that hashes where the bytes move (a worker) and hands back arrays of its own.
    const handed: Uint8Array[] = [];
    const moving = {
      ...testCodec,
      hashShard: async (data: Uint8Array) => {
        const copy = data.slice();
        handed.push(copy);
        return { hash: shardHash(copy), data: copy };
      },
    };
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, codec: moving });
    expect(out.parts.map((p) => p.length)).toEqual([2048, 2048, 2048, 2048, 452, 452, 452, 452]);
    for (const part of out.parts) expect(handed.some((h) => h.buffer === part.buffer)).toBe(true);
    expect(joinParts(out.parts)).toEqual(whole);
    // The whole file as one array for a caller that asks for it: joined once, when first read.
    expect(out.data).toEqual(whole);
    expect(out.data).toBe(out.data);
  });

  it("asks for parity once a data shard is late, and aborts the late fetch when four shards are in", async () => {
    const file = storedFile([DIGITS], DIGITS.length, 4_194_304);
    const late = shardUrl(minerUrl(2), file.hashes[0]![2]!);
    file.serve({ [late]: { ...body(file.shards[0]![2]!), delayMs: 20_000 } });
    const reports: ShardReport[] = [];
    const t0 = Date.now();
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, onShard: (r) => reports.push(r) });
    expect(joinParts(out.parts)).toEqual(DIGITS);
    expect(Date.now() - t0).toBeGreaterThanOrEqual(LATE_SHARD_MIN_MS - 50);
    expect(Date.now() - t0).toBeLessThan(10_000);
    expect(shardCalls(file.net)).toEqual(expect.arrayContaining([4, 5].map((r) => shardUrl(minerUrl(r), file.hashes[0]![r]!))));
    expect(file.signals.get(late)?.aborted).toBe(true);
    expect(reports.filter((r) => r.outcome === "verified").map((r) => r.shard)).toEqual(expect.arrayContaining([0, 1, 3]));
    await vi.waitFor(() => expect(reports.filter((r) => r.shard === 2).map((r) => r.outcome)).toEqual(["failed"]));
  });

  it("refuses a data shard whose hash is not the plan's with the same report, and rebuilds from parity", async () => {
    const file = storedFile([DIGITS], DIGITS.length, 4_194_304);
    const bad = file.shards[0]![1]!.slice();
    bad[0]! ^= 1;
    file.serve({ [shardUrl(minerUrl(1), file.hashes[0]![1]!)]: body(bad) });
    // A codec that hashes where the bytes move (a worker) and hands back a fresh array.
    const moving = { ...testCodec, hashShard: async (data: Uint8Array) => ({ hash: shardHash(data), data: data.slice() }) };
    const reports: ShardReport[] = [];
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, codec: moving, onShard: (r) => reports.push(r) });
    expect(joinParts(out.parts)).toEqual(DIGITS);
    expect(reports.filter((r) => r.shard === 1).map((r) => r.outcome)).toEqual(["mismatch"]);
    expect(shardCalls(file.net)).toContain(shardUrl(minerUrl(4), file.hashes[0]![4]!));
    await expect(fetchVerifiedSource(file.api, { endpoint: minerUrl(1), transport: "http-shard", shardHash: file.hashes[0]![1]! }, file.hashes[0]![1]!, null, INTENT, moving)).rejects.toThrow(
      /^shard hash mismatch$/,
    );
  });

  it("has the codec fetch and hash shards where it can, refuses a mismatching one, and fetches itself where the codec cannot", async () => {
    const file = storedFile([DIGITS], DIGITS.length, 4_194_304);
    const bad = file.shards[0]![1]!.slice();
    bad[0]! ^= 1;
    file.serve({ [shardUrl(minerUrl(1), file.hashes[0]![1]!)]: body(bad) });
    // A codec that fetches elsewhere (a worker) at the location the client names, except for
    // shard 3, which it cannot take.
    const asked: string[] = [];
    const elsewhere = {
      ...testCodec,
      fetchShard: (where: { base: string; path: string }, signal: AbortSignal) => {
        asked.push(where.base + where.path);
        if (where.base === minerUrl(3)) return null;
        return downloadBinary(where.base, where.path, signal, file.net.fetch).then(({ bytes: data }) => ({ hash: shardHash(data), data }));
      },
    };
    const reports: ShardReport[] = [];
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, codec: elsewhere, onShard: (r) => reports.push(r) });
    expect(joinParts(out.parts)).toEqual(DIGITS);
    expect(asked).toEqual(expect.arrayContaining([0, 1, 2, 3].map((r) => shardUrl(minerUrl(r), file.hashes[0]![r]!))));
    expect(reports.filter((r) => r.shard === 1).map((r) => r.outcome)).toEqual(["mismatch"]);
    // Shard 3 was fetched through the client once the codec declined it; the others only by the codec.
    expect(file.signals.has(shardUrl(minerUrl(3), file.hashes[0]![3]!))).toBe(true);
    expect(file.signals.has(shardUrl(minerUrl(0), file.hashes[0]![0]!))).toBe(false);
  });

  it("ignores a shard whose hash is not the plan's, even when its receipt states that hash, and uses another source", async () => {
    const { whole, file } = twoSegmentFile();
    const good = file.shards[0]![1]!;
    const bad = good.slice();
    bad[0]! ^= 1;
    const hash = file.hashes[0]![1]!;
    const liar = "http://127.0.0.1:9201";
    const honest = "http://127.0.0.1:9202";
    file.plan.receipts = [
      { segment_id: 0, shard_index: 1, miner_endpoint: liar, shard_hash: shardHash(bad) },
      { segment_id: 0, shard_index: 1, miner_endpoint: honest },
    ];
    file.serve({ ...slowParity(file), [shardUrl(minerUrl(1), hash)]: body(bad) });
    file.net.script(shardUrl(liar, shardHash(bad)), body(bad));
    file.net.script(shardUrl(honest, hash), { ...body(good), delayMs: 20 });
    const reports: ShardReport[] = [];
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, onShard: (r) => reports.push(r) });
    expect(joinParts(out.parts)).toEqual(whole);
    expect(shardCalls(file.net)).toContain(shardUrl(honest, hash));
    // Each source of shard 1 is heard: the assigned miner's and the liar's bytes do not verify,
    // the honest miner's do.
    const shard1 = reports.filter((r) => r.segment === 0 && r.shard === 1).map((r) => [r.endpoint, r.transport, r.outcome]);
    expect(shard1).toEqual(
      expect.arrayContaining([
        [minerUrl(1), "http-shard", "mismatch"],
        [liar, "http-shard", "mismatch"],
        [honest, "http-shard", "verified"],
      ]),
    );
    expect(shard1).toHaveLength(3);
    // Four shards of each segment verified; every report names a planned shard.
    for (const segment of [0, 1]) {
      const verified = new Set(reports.filter((r) => r.segment === segment && r.outcome === "verified").map((r) => r.shard));
      expect(verified.size).toBe(4);
    }
  });

  it("asks a miner for a shard by content identifier first and by hash when that route is not served", async () => {
    const { whole, file } = twoSegmentFile();
    for (const a of file.plan.assignments as Array<Record<string, unknown>>) a.shard_cid = `bafy${String(a.shard_index)}`;
    file.serve(slowParity(file));
    expect(joinParts((await downloadFile(file.api, INTENT, "", LOCAL)).parts)).toEqual(whole);
    const urls = file.net.calls.map((c) => c.url);
    expect(urls).toContain(`${minerUrl(0)}/blocks/bafy0`);
    expect(urls.indexOf(`${minerUrl(0)}/blocks/bafy0`)).toBeLessThan(urls.indexOf(shardUrl(minerUrl(0), file.hashes[0]![0]!)));
  });

  // Miners that do not answer for a while: the segment is asked again after a wait, and the
  // download finishes once they answer; when they never do, it fails naming the counts.
  it("asks a segment short of shards again after a wait, and takes the shards that come back", async () => {
    const { whole, file } = twoSegmentFile();
    const down = Object.fromEntries([2, 3, 4, 5].map((r) => [shardUrl(minerUrl(r), file.hashes[0]![r]!), { status: 503 }]));
    file.serve(down);
    let rounds = 0;
    const out = await downloadFile(file.api, INTENT, "", {
      ...LOCAL,
      rounds: 3,
      roundDelaysMs: [1, 1],
      onShard: (r) => {
        // The miners come back once the first round has failed them all.
        if (r.segment === 0 && r.shard === 5 && r.outcome === "failed" && ++rounds === 1) file.serve();
      },
    });
    expect(joinParts(out.parts)).toEqual(whole);
    expect(rounds).toBe(1);
  });

  it("fails naming how many shards it had of how many it needed once the rounds are spent", async () => {
    const { file } = twoSegmentFile();
    const gone = Object.fromEntries([1, 2, 3, 4, 5].map((r) => [shardUrl(minerUrl(r), file.hashes[0]![r]!), { status: 503 }]));
    file.serve(gone);
    const err = await downloadFile(file.api, INTENT, "", { ...LOCAL, rounds: 3, roundDelaysMs: [1, 1] }).catch((e: unknown) => e);
    expect(err).toMatchObject({
      name: "TooFewShardsError",
      message: "not enough verified shards for segment 0",
      got: 1,
      needed: 4,
      fault: { id: "too_few_shards", values: { segment: 1, got: 1, needed: 4 } },
    });
    expect(shardCalls(file.net).filter((u) => u === shardUrl(minerUrl(5), file.hashes[0]![5]!))).toHaveLength(3);
  });

  it("fails with the segment's index when three of its shards are gone", async () => {
    const { file } = twoSegmentFile();
    const gone = Object.fromEntries([3, 4, 5].map((r) => [shardUrl(minerUrl(r), file.hashes[0]![r]!), { status: 404 }]));
    file.serve(gone);
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow(/^not enough verified shards for segment 0$/);
  });

  it("rebuilds a segment from parity when two data shards are gone", async () => {
    const file = storedFile([DIGITS], DIGITS.length, 4_194_304);
    file.serve({ [shardUrl(minerUrl(0), file.hashes[0]![0]!)]: { status: 500 }, [shardUrl(minerUrl(1), file.hashes[0]![1]!)]: { fail: "network" } });
    expect(joinParts((await downloadFile(file.api, INTENT, "", LOCAL)).parts)).toEqual(DIGITS);
  });

  it.each([
    ["missing", undefined],
    ["zero data shards", { data_shards: 0, parity_shards: 2 }],
    ["negative parity", { data_shards: 4, parity_shards: -1 }],
    ["a fraction", { data_shards: 4.5, parity_shards: 2 }],
    ["more shards than the field has rows", { dataShards: 200, parityShards: 100 }],
  ])("refuses an erasure layout that is %s before fetching a shard", async (_name, erasure) => {
    const { file } = twoSegmentFile();
    file.plan.erasure = erasure;
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow("manifest erasure layout is invalid");
    expect(shardCalls(file.net)).toEqual([]);
  });

  it("never fetches from local miner endpoints unless the network allows them", async () => {
    const { file } = twoSegmentFile();
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", { codec: testCodec, rounds: 1 })).rejects.toThrow("not enough verified shards for segment 0");
    expect(shardCalls(file.net)).toEqual([]);
  });

  it("checks the plan's roots before fetching anything", async () => {
    const { file } = twoSegmentFile();
    file.plan.file_root = "00".repeat(32);
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow("manifest file root does not match its segment roots");
    (file.plan.segments as Array<Record<string, unknown>>)[1]!.segment_root = "11".repeat(32);
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow("manifest segment root does not match its shard hashes");
    expect(shardCalls(file.net)).toEqual([]);
  });

  it("refuses a plan whose segments do not cover its file size", async () => {
    const { file } = twoSegmentFile();
    file.plan.file_size = 30_000;
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow("segment count does not match file size");
  });

  it("does not pad a segment with zeros when the plan's size exceeds what its shards hold", async () => {
    const six = bytes(6);
    const file = storedFile([six], 10, 4_194_304);
    file.serve();
    await expect(downloadFile(file.api, INTENT, "", LOCAL)).rejects.toThrow("not enough verified shards for segment 0");
  });

  it("gives an empty file for a plan of size 0 without segments", async () => {
    const file = storedFile([], 0, 0, { file_name: "" });
    file.serve();
    const out = await downloadFile(file.api, INTENT, "", LOCAL);
    expect([out.fileName, out.parts, out.data]).toEqual([INTENT, [], new Uint8Array(0)]);
  });

  it("stops between segments when the caller aborts", async () => {
    const { file } = twoSegmentFile();
    // Segment 1's shards are still on the wire when segment 0 is done.
    file.serve(Object.fromEntries(file.hashes[1]!.map((h, r) => [shardUrl(minerUrl(r), h), { ...body(file.shards[1]![r]!), delayMs: 5_000 }])));
    const t0 = Date.now();
    const controller = new AbortController();
    const run = downloadFile(file.api, INTENT, "", { ...LOCAL, signal: controller.signal, onProgress: () => controller.abort() });
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "download aborted" });
    // Segment 1 was being fetched ahead: every one of its requests is aborted with the run.
    expect(Date.now() - t0).toBeLessThan(4_000);
    const ahead = shardCalls(file.net).filter((u) => !file.hashes[0]!.some((h) => u.includes(h)));
    for (const url of ahead) expect(file.signals.get(url)?.aborted).toBe(true);
  });

  it("fetches the next segment while one is decoded and still delivers them in order", async () => {
    const segments = [0, 1, 2].map((i) => bytes(8192, i + 1));
    const file = storedFile(segments, 3 * 8192, 8192);
    // Segment 0's shards answer late: segment 1 and 2 are asked for before segment 0 is in.
    const slow = Object.fromEntries([0, 1, 2, 3].map((r) => [shardUrl(minerUrl(r), file.hashes[0]![r]!), { ...body(file.shards[0]![r]!), delayMs: 200 }]));
    file.serve(slow);
    const progress: number[] = [];
    const out = await downloadFile(file.api, INTENT, "", { ...LOCAL, onProgress: (d) => progress.push(d) });
    expect(joinParts(out.parts)).toEqual(new Uint8Array([...segments[0]!, ...segments[1]!, ...segments[2]!]));
    expect(progress).toEqual([8192, 16_384, 24_576]);
    const calls = shardCalls(file.net);
    expect(calls.indexOf(shardUrl(minerUrl(0), file.hashes[2]![0]!))).toBeLessThan(calls.length);
    expect(calls.slice(0, 12).filter((u) => file.hashes[2]!.some((h) => u.includes(h)))).toHaveLength(4);
  });
});

describe("segmentLengthFor", () => {
  it.each([
    [10, 4, 0, 4],
    [10, 4, 2, 2],
    [10, 4, 3, 0],
    [10, 4, -1, 0],
    [0, 4, 0, 0],
  ])("file %i, segment %i, index %i has %i bytes", (file, segment, index, want) => {
    expect(segmentLengthFor(file, segment, index)).toBe(want);
  });

  it.each([
    [10, 0],
    [10.5, 4],
    [10, Number.NaN],
  ])("refuses file %s with segment %s", (file, segment) => {
    expect(() => segmentLengthFor(file, segment, 0)).toThrow("invalid segment geometry");
  });
});

describe("downloadEndpointAllowed", () => {
  it.each([
    ["https://miner.example.org:9000", false, true],
    ["http://8.8.8.8:80", false, true],
    ["http://127.0.0.1:9000", false, false],
    ["http://127.0.0.1:9000", true, true],
    ["http://localhost:9000", false, false],
    ["http://10.2.3.4", false, false],
    ["http://192.168.0.2", false, false],
    ["http://169.254.169.254/latest", false, false],
    ["http://[::1]:80", false, false],
    ["http://[fe80::1]", false, false],
    ["http://[::ffff:7f00:1]", false, false],
    ["http://0x7f.1", false, false],
    ["http://100.64.1.1", false, false],
    ["http://198.18.0.1", false, false],
    ["http://203.0.113.9", false, false],
    ["http://224.0.0.1", false, false],
    ["http://255.255.255.255", false, false],
    ["http://[2001:db8::1]", false, false],
    ["ftp://miner.example.org", true, false],
    ["miner.example.org:9000", true, false],
    ["", true, false],
  ])("%s (local allowed: %s) is %s", (endpoint, allowLocalEndpoints, want) => {
    expect(downloadEndpointAllowed(endpoint, { allowLocalEndpoints })).toBe(want);
  });
});
