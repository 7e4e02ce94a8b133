// @vitest-environment node
import { sha256HexSync as hexSha256, merkleRoot as merkleRootOf } from "./merkle";
import { recordingFormat } from "../testing/planTestFormat";
import { keyHashHex } from "./segmentCrypto";
import { MIB } from "../format/sizes";
import { PLAN_READS_AT_ONCE, assertPlainSegmentLength, expectedShardBytes, planReadAhead, planUpload, planWindow } from "./uploadPlan";

function fileBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 7 + (i >> 16)) & 0xff;
  return out;
}

const keys = { dataKey: new Uint8Array(32).fill(9), nonceBase: new Uint8Array(32).fill(4) };

// Planning 48 and 80 MiB through the recording encoder twice takes seconds on a quiet machine and
// much longer on a loaded one; the time-out only guards against a hang.
const HEAVY = 180_000;

describe("planUpload", () => {
  it("a 1-byte public file: one segment of the chosen size and a cipher length of 1", async () => {
    const format = recordingFormat();
    const plan = await planUpload({ data: new Uint8Array([42]), segmentSize: 16 * MIB, dataShards: 4, parityShards: 2, format });
    expect(plan).toMatchObject({ plainSegments: 1, segmentSize: 16 * MIB, cipherLength: 1, keyHash: "", planHash: "" });
    expect(plan.shardHashes).toHaveLength(1);
    expect(plan.segmentRoots).toEqual([merkleRootOf(plan.shardHashes[0]!)]);
    // A list of one root is its own root.
    expect(plan.fileRoot).toBe(plan.segmentRoots[0]);
    expect(format.encrypted).toEqual([]);
  });

  it("a private 10 MiB file with 4 MiB segments: 3 segments, stored segments 16 bytes longer, chained in order", async () => {
    const format = recordingFormat();
    const data = fileBytes(10 * MIB);
    const plan = await planUpload({ data, segmentSize: 4 * MIB, encryption: keys, dataShards: 4, parityShards: 2, format });
    expect(plan.plainSegments).toBe(3);
    expect(plan.segmentSize).toBe(4 * MIB + 16);
    expect(plan.cipherLength).toBe(10 * MIB + 48);
    expect(plan.keyHash).toBe(hexSha256(keys.dataKey));
    expect(format.planHashes).toEqual([[plan.keyHash, 10 * MIB, 4 * MIB, 3]]);
    expect(format.encrypted.map((e) => [e.index, e.length, e.planHash])).toEqual([
      [0, 4 * MIB, plan.planHash],
      [1, 4 * MIB, plan.planHash],
      [2, 2 * MIB, plan.planHash],
    ]);
    // Segment 0 starts from 32 zero bytes, each later one from its predecessor's chain value.
    expect(format.encrypted[0]!.previousChain).toBe("00".repeat(32));
    const stored0 = await format.encryptSegment(data.subarray(0, 4 * MIB), keys.dataKey, keys.nonceBase, plan.keyHash, 0, plan.planHash, new Uint8Array(32));
    expect(format.encrypted[1]!.previousChain).toBe(Buffer.from(await format.segmentChainNext(stored0, 0)).toString("hex"));
    expect(plan.fileRoot).toBe(merkleRootOf(plan.segmentRoots));
    expect(plan.segmentRoots).toEqual(plan.shardHashes.map(merkleRootOf));
  });

  it("a reader gives the same plan as the bytes in memory, reading each segment once in order", async () => {
    const data = fileBytes(9 * MIB + 5);
    const asked: Array<[number, number]> = [];
    const fromMemory = await planUpload({ data, segmentSize: 4 * MIB, encryption: keys, dataShards: 4, parityShards: 2, format: recordingFormat() });
    const streamed = await planUpload({
      readSegment: async (i, size) => {
        asked.push([i, size]);
        return data.slice(i * size, Math.min(data.length, (i + 1) * size));
      },
      fileSize: data.length,
      segmentSize: 4 * MIB,
      encryption: keys,
      dataShards: 4,
      parityShards: 2,
      format: recordingFormat(),
    });
    expect(streamed).toEqual(fromMemory);
    expect(asked).toEqual([
      [0, 4 * MIB],
      [1, 4 * MIB],
      [2, 4 * MIB],
    ]);
  });

  it("a public file whose segments are hashed where it is gives the plan of its bytes, reading none of them", async () => {
    const data = fileBytes(9 * MIB + 5);
    const format = recordingFormat();
    const fromMemory = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format });
    const asked: Array<[number, number]> = [];
    let inFlight = 0;
    let most = 0;
    const options = {
      readSegment: async () => {
        throw new Error("a segment read while its hashes come from where the file is");
      },
      hashSegment: async (i: number, size: number) => {
        asked.push([i, size]);
        most = Math.max(most, ++inFlight);
        const { hashes } = await format.encodeSegment({ data: data.slice(i * size, Math.min(data.length, (i + 1) * size)), dataShards: 4, parityShards: 2, withShards: false });
        inFlight--;
        return hashes;
      },
      fileSize: data.length,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      format,
    };
    expect(await planUpload(options)).toEqual(fromMemory);
    expect(asked.sort()).toEqual([
      [0, 4 * MIB],
      [1, 4 * MIB],
      [2, 4 * MIB],
    ]);
    expect(most).toBeGreaterThan(1);
    // A private file is encrypted here first: its segments are read, the hasher never asked.
    asked.length = 0;
    const reader = { ...options, readSegment: async (i: number, size: number) => data.slice(i * size, Math.min(data.length, (i + 1) * size)) };
    expect(await planUpload({ ...reader, encryption: keys })).toEqual(await planUpload({ data, segmentSize: 4 * MIB, encryption: keys, dataShards: 4, parityShards: 2, format }));
    expect(asked).toEqual([]);
  });

  it.each([
    ["five hashes", (h: string[]) => h.slice(1)],
    ["an upper-case hash", (h: string[]) => [h[0]!.toUpperCase(), ...h.slice(1)]],
    ["a hash that is not text", (h: string[]) => [7, ...h.slice(1)]],
    ["no list", () => ({ hashes: [] })],
  ])("planned hashes with %s fail the plan", async (_name, spoil) => {
    const good = Array.from({ length: 6 }, (_, s) => hexSha256(new Uint8Array([s])));
    const plan = planUpload({
      readSegment: async () => new Uint8Array(0),
      hashSegment: async (i) => (i === 1 ? (spoil(good) as unknown as string[]) : good),
      fileSize: 9 * MIB,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      format: recordingFormat(),
    });
    await expect(plan).rejects.toThrow("segment 1's planned shard hashes are not 6 hash texts");
  });

  it("a segment whose hashes are refused ends the planning's asks where the file is", async () => {
    const good = Array.from({ length: 6 }, (_, s) => hexSha256(new Uint8Array([s])));
    const asked: number[] = [];
    const plan = planUpload({
      readSegment: async () => new Uint8Array(0),
      hashSegment: async (i) => {
        asked.push(i);
        if (i === 1) throw new Error("segment 1 could not be read where the file is");
        await new Promise((resolve) => setTimeout(resolve, 5));
        return good;
      },
      fileSize: 40 * MIB,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      format: recordingFormat(),
    });
    await expect(plan).rejects.toThrow("segment 1 could not be read where the file is");
    await new Promise((resolve) => setTimeout(resolve, 50));
    // The asks under way when segment 1 failed end; none of the other seven is made.
    expect(asked).toEqual([0, 1, 2]);
  });

  it("a reader that returns one byte too few for segment 2 fails with the streamed-segment message", async () => {
    const data = fileBytes(10 * MIB);
    const short = planUpload({
      readSegment: async (i, size) => data.slice(i * size, Math.min(data.length, (i + 1) * size) - (i === 2 ? 1 : 0)),
      fileSize: data.length,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      format: recordingFormat(),
    });
    await expect(short).rejects.toThrow(`streamed plaintext segment 2 has ${2 * MIB - 1} bytes; expected ${2 * MIB}`);
  });

  it.each([
    ["neither data nor reader", {}, "planUpload requires data or readSegment"],
    ["a reader without a file size", { readSegment: async () => new Uint8Array(0) }, "readSegment requires a positive fileSize"],
    ["a reader with size 0", { readSegment: async () => new Uint8Array(0), fileSize: 0 }, "readSegment requires a positive fileSize"],
    ["segment size 3 MiB", { data: new Uint8Array(1), segmentSize: 3 * MIB }, "segment size must be a positive safe integer and one of 4, 8, 16, 32, or 64 MiB"],
    ["segment size 4 MiB + 16", { data: new Uint8Array(1), segmentSize: 4 * MIB + 16 }, "one of 4, 8, 16, 32, or 64 MiB"],
    ["segment size 128 MiB", { data: new Uint8Array(1), segmentSize: 128 * MIB }, "one of 4, 8, 16, 32, or 64 MiB"],
    ["segment size 0", { data: new Uint8Array(1), segmentSize: 0 }, "one of 4, 8, 16, 32, or 64 MiB"],
    ["fractional segment size", { data: new Uint8Array(1), segmentSize: 4 * MIB + 0.5 }, "one of 4, 8, 16, 32, or 64 MiB"],
  ])("%s is refused", async (_name, extra, message) => {
    await expect(planUpload({ dataShards: 4, parityShards: 2, format: recordingFormat(), ...extra })).rejects.toThrow(message);
  });

  it(
    "offers the encoder the buffers it handed back for later segments, one per segment in flight",
    async () => {
      const data = fileBytes(12 * 4 * MIB + 7);
      const offered: Array<number | null> = [];
      const handedBack = new Set<ArrayBufferLike>();
      const base = recordingFormat();
      // An encoder that copies each segment into the offered buffer (or a new one) and hands it
      // back, as the worker does.
      const format = {
        ...base,
        encodeSegment: async (request: Parameters<typeof base.encodeSegment>[0]) => {
          offered.push(request.into ? request.into.length : null);
          if (request.into) expect(handedBack.has(request.into.buffer)).toBe(true);
          const buffer = request.into && request.into.length >= request.data.length ? request.into : new Uint8Array(request.data.length);
          buffer.set(request.data);
          const { hashes } = await base.encodeSegment({ ...request, data: buffer.subarray(0, request.data.length) });
          handedBack.add(buffer.buffer);
          return { hashes, data: buffer };
        },
      };
      const recycled = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format });
      const fresh = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() });
      expect(recycled.shardHashes).toEqual(fresh.shardHashes);
      expect(recycled.fileRoot).toBe(fresh.fileRoot);
      // 4 MiB segments go eight at a time: the first eight get none, the rest the ones back.
      const window = planWindow(4 * MIB);
      expect(offered.slice(0, window)).toEqual(new Array(window).fill(null));
      expect(offered.slice(window)).toEqual(new Array(13 - window).fill(4 * MIB));
    },
    HEAVY,
  );

  it(
    "reads later segments into the buffers earlier ones came back in, never holding more segment buffers than segments at once",
    async () => {
      const segments = 14;
      const data = fileBytes(segments * 4 * MIB - 3);
      const base = recordingFormat();
      const buffers = new Set<ArrayBufferLike>();
      let filled = 0;
      // The encoder of a worker: a segment of a whole buffer of its own goes as it is and comes
      // back with the answer; any other is copied.
      const format = {
        ...base,
        encodeSegment: async (request: Parameters<typeof base.encodeSegment>[0]) => {
          const whole = request.data.byteOffset === 0 && request.data.byteLength === request.data.buffer.byteLength;
          const buffer = (whole ? request.data : request.data.slice()) as Uint8Array<ArrayBuffer>;
          await new Promise((r) => setTimeout(r, 1));
          const { hashes } = await base.encodeSegment({ ...request, data: buffer });
          return whole ? { hashes, data: buffer } : { hashes };
        },
      };
      const plan = await planUpload({
        readSegment: async (i, size, into) => {
          const length = Math.min(size, data.length - i * size);
          const out = into && into.length === length ? into : new Uint8Array(length);
          if (out === into) filled++;
          out.set(data.subarray(i * size, i * size + length));
          buffers.add(out.buffer);
          return out;
        },
        fileSize: data.length,
        segmentSize: 4 * MIB,
        dataShards: 4,
        parityShards: 2,
        format,
      });
      const fresh = await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() });
      expect(plan.shardHashes).toEqual(fresh.shardHashes);
      expect(plan.fileRoot).toBe(fresh.fileRoot);
      // One buffer per segment held at once, and the last segment's, shorter, of its own.
      const held = planWindow(4 * MIB) + planReadAhead(4 * MIB);
      expect(buffers.size).toBeLessThanOrEqual(held + 1);
      expect(filled).toBeGreaterThanOrEqual(segments - held - 1);
    },
    HEAVY,
  );

  it(
    "reads segments ahead while earlier ones are encoded, a few reads at a time, never holding more than the window and its read-ahead",
    async () => {
      const data = fileBytes(20 * 4 * MIB);
      // 4 MiB segments: eight encoded at once and two more read meanwhile.
      const window = planWindow(4 * MIB) + planReadAhead(4 * MIB);
      expect(window).toBe(10);
      let held = 0;
      let most = 0;
      let reads = 0;
      let mostReads = 0;
      const asked: number[] = [];
      // Reads and encodings end when the test lets them, one at a time, each once the planner
      // can do nothing more without it: a waiting read first, so reads always run ahead of the
      // encoder, which is the case the limits are for.
      const readsWaiting: Array<() => void> = [];
      const encodingsWaiting: Array<() => void> = [];
      const base = recordingFormat();
      const format = {
        ...base,
        encodeSegment: async (request: Parameters<typeof base.encodeSegment>[0]) => {
          const result = await base.encodeSegment(request);
          await new Promise<void>((resolve) => encodingsWaiting.push(resolve));
          held--;
          return result;
        },
      };
      let planned = false;
      const planning = planUpload({
        readSegment: async (i, size) => {
          asked.push(i);
          most = Math.max(most, ++held);
          mostReads = Math.max(mostReads, ++reads);
          await new Promise<void>((resolve) => readsWaiting.push(resolve));
          reads--;
          return data.slice(i * size, (i + 1) * size);
        },
        fileSize: data.length,
        segmentSize: 4 * MIB,
        dataShards: 4,
        parityShards: 2,
        format,
      }).finally(() => {
        planned = true;
      });
      // The planner's own steps are promise continuations, all run by the next turn of the event
      // loop; an encoding is waiting a few turns later (the test encoder takes one per hash).
      for (let idle = 0; !planned;) {
        await new Promise((resolve) => setImmediate(resolve));
        const next = readsWaiting.shift() ?? encodingsWaiting.shift();
        if (next) {
          next();
          idle = 0;
        } else if (!planned && ++idle > 100) {
          throw new Error("the planner waits on neither a read nor an encoding");
        }
      }
      const plan = await planning;
      expect(mostReads).toBe(PLAN_READS_AT_ONCE);
      expect(most).toBe(window);
      expect(asked).toEqual(Array.from({ length: 20 }, (_, i) => i));
      expect(plan).toEqual(await planUpload({ data, segmentSize: 4 * MIB, dataShards: 4, parityShards: 2, format: recordingFormat() }));
    },
    HEAVY,
  );

  it("the default segment size is 4 MiB", async () => {
    const plan = await planUpload({ data: fileBytes(5 * MIB), dataShards: 4, parityShards: 2, format: recordingFormat() });
    expect([plan.plainSegments, plan.segmentSize]).toEqual([2, 4 * MIB]);
  });

  it("an aborted run stops before the next segment", async () => {
    const ctl = new AbortController();
    let reads = 0;
    const p = planUpload({
      readSegment: async (i, size) => {
        reads++;
        if (i === 0) ctl.abort();
        return new Uint8Array(Math.min(size, 6 * MIB - i * size));
      },
      fileSize: 6 * MIB,
      segmentSize: 4 * MIB,
      dataShards: 4,
      parityShards: 2,
      signal: ctl.signal,
      format: recordingFormat(),
    });
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    expect(reads).toBe(1);
  });

  it("the key hash is the hex SHA-256 of the data key", async () => {
    expect(await keyHashHex(new Uint8Array(32))).toBe("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  });
});

describe("assertPlainSegmentLength", () => {
  it.each([
    [4, 0, 4, 10, true],
    [2, 2, 4, 10, true],
    [4, 2, 4, 10, false],
    [3, 1, 4, 10, false],
  ])("%i bytes for segment %i of size %i in a %i-byte file: %s", (n, index, size, file, ok) => {
    const check = () => assertPlainSegmentLength(new Uint8Array(n), index, size, file);
    if (ok) expect(check).not.toThrow();
    else expect(check).toThrow(`streamed plaintext segment ${index} has ${n} bytes; expected ${Math.min(size, file - index * size)}`);
  });
});

describe("expectedShardBytes", () => {
  it.each([
    ["1 byte", 1, 4 * MIB, 1, 6, 4, 6],
    ["one full segment", 4 * MIB, 4 * MIB, 1, 6, 4, 6 * MIB],
    ["private 10 MiB in 4 MiB + 16 segments", 10 * MIB + 48, 4 * MIB + 16, 3, 6, 4, 2 * 1_048_580 * 6 + 524_292 * 6],
    ["a count above the file's segments adds nothing", 10, 4, 5, 6, 4, 6 + 6 + 6],
    ["no segments", 100, 10, 0, 6, 4, 0],
    ["odd lengths round up per shard", 4 * MIB + 3, 4 * MIB, 2, 6, 4, 6 * MIB + 6],
  ])("%s", (_name, L, S, count, n, k, expected) => {
    expect(expectedShardBytes(L, S, count, n, k)).toBe(expected);
  });
});

describe("planWindow", () => {
  it.each([
    [1 * MIB, 8],
    [8 * MIB, 8],
    [16 * MIB, 4],
    [32 * MIB, 2],
    [100 * MIB, 1],
    [512 * MIB, 1],
  ])("plans segments of %i bytes %i at a time (about 64 MiB of them, one to eight)", (segmentSize, want) => {
    expect(planWindow(segmentSize)).toBe(want);
  });

  it.each([
    [4 * MIB, 2],
    [8 * MIB, 2],
    [16 * MIB, 1],
    [32 * MIB, 1],
    [64 * MIB, 1],
  ])("reads segments of %i bytes %i ahead of them (about 16 MiB, one or two)", (segmentSize, want) => {
    expect(planReadAhead(segmentSize)).toBe(want);
  });
});
