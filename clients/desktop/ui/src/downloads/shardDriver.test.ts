import { getDesktopDownloads } from "../bridge/install";
import { useFakeBridge, commandsSent } from "../testing/fakeBridge";
import { base64ToBytes } from "../encoding/base64";
import { segmentLengthFor } from "./segmentGeometry";
import { desktopShardSession, runShardDownload, shardProgressOf, shardSnapshot, type SegmentBytes, type ShardDownloadRequest, type ShardProgress } from "./shardDriver";

const REQUEST: ShardDownloadRequest = {
  intentId: "cd".repeat(32),
  fileName: "film.mkv",
  fileSize: 9 * 1000 + 10,
  fileRoot: "ee".repeat(32),
  segmentSize: 1000,
  totalSegments: 10,
  segmentRoots: ["aa", "bb"],
  visibility: "public",
};

const segmentBytes = (i: number) => new Uint8Array(segmentLengthFor(REQUEST.fileSize, REQUEST.segmentSize, i)).fill(i + 1);

// A fake shell whose shard session starts with `done` written and keeps what it is sent.
function shardShell(done: number[]) {
  const written = new Map<number, Uint8Array>();
  const shell = useFakeBridge({
    downloads_shard_start: ({ options }) => ({ ...(options as object), completedSegments: done, startedAt: 1 }),
    downloads_shard_write: ({ segment_index, piece_offset, data_base64 }) => {
      const piece = base64ToBytes(data_base64 ?? "");
      const before = written.get(segment_index ?? 0) ?? new Uint8Array(0);
      const at = piece_offset ?? 0;
      const segment = new Uint8Array(Math.max(before.length, at + piece.length));
      segment.set(before);
      segment.set(piece, at);
      written.set(segment_index ?? 0, segment);
      const completed = new Set([...done, ...written.keys()]);
      const p = shardProgressOf(REQUEST, completed);
      return { completedSegments: p.completedSegments, totalSegments: 10, bytesDone: p.bytesDone, percent: p.percent };
    },
    downloads_shard_finish: () => ({ intentId: REQUEST.intentId, path: "/home/u/Downloads/film.mkv", size: REQUEST.fileSize }),
    downloads_shard_cancel: () => null,
  });
  const session = desktopShardSession(getDesktopDownloads()!);
  return { shell, written, session };
}

describe("runShardDownload", () => {
  it("resumes after the segments the session holds and writes the rest through the native commands", async () => {
    const { shell, written, session } = shardShell([0, 1, 2, 3, 4]);
    const fetched: number[] = [];
    const progress: ShardProgress[] = [];
    const out = await runShardDownload({
      session,
      request: REQUEST,
      fetchSegment: async (i) => (fetched.push(i), segmentBytes(i)),
      onProgress: (p) => progress.push(p),
    });
    expect(out.path).toBe("/home/u/Downloads/film.mkv");
    expect(fetched).toEqual([5, 6, 7, 8, 9]);
    expect(progress[0]).toEqual({ completedSegments: 5, totalSegments: 10, bytesDone: 5000, totalBytes: REQUEST.fileSize, percent: 55 });
    expect(progress.at(-1)).toEqual({ completedSegments: 10, totalSegments: 10, bytesDone: REQUEST.fileSize, totalBytes: REQUEST.fileSize, percent: 100 });
    expect(commandsSent(shell)).toEqual(["downloads_shard_start", ...Array(5).fill("downloads_shard_write"), "downloads_shard_finish"]);
    expect(shell.calls[0]!.args.options).toEqual(REQUEST);
    expect(shell.calls.slice(1, 6).map((c) => [c.args.intent_id, c.args.segment_index])).toEqual([5, 6, 7, 8, 9].map((i) => [REQUEST.intentId, i]));
    expect(written.get(9)).toEqual(segmentBytes(9));
  });

  it("fails on a segment one byte short before writing it, and leaves the session for a later run", async () => {
    const { shell, session } = shardShell([]);
    const run = runShardDownload({ session, request: REQUEST, fetchSegment: async (i) => segmentBytes(i).subarray(i === 2 ? 1 : 0) });
    await expect(run).rejects.toThrow("segment 2 decoded to 999 bytes, expected 1000");
    expect(commandsSent(shell)).toEqual(["downloads_shard_start", "downloads_shard_write", "downloads_shard_write"]);
  });

  it("passes a fetch failure on without cancelling the session", async () => {
    const { shell, session } = shardShell([]);
    const run = runShardDownload({
      session,
      request: REQUEST,
      fetchSegment: async () => {
        throw new Error("not enough verified shards for segment 0");
      },
    });
    await expect(run).rejects.toThrow("not enough verified shards for segment 0");
    expect(commandsSent(shell)).toEqual(["downloads_shard_start"]);
  });

  it("writes the segment being fetched when paused, holds before the next, and ends promptly on abort", async () => {
    const { shell, session } = shardShell([]);
    let paused = false;
    const controller = new AbortController();
    const fetched: number[] = [];
    const run = runShardDownload({
      session,
      request: REQUEST,
      isPaused: () => paused,
      signal: controller.signal,
      fetchSegment: async (i) => {
        fetched.push(i);
        if (i === 3) paused = true;
        return segmentBytes(i);
      },
    });
    const outcome = run.catch((err: unknown) => err);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === "downloads_shard_write")).toHaveLength(4));
    await new Promise((r) => setTimeout(r, 150));
    expect(fetched).toEqual([0, 1, 2, 3]);
    const at = Date.now();
    controller.abort();
    expect(await outcome).toMatchObject({ name: "AbortError", message: "shard download aborted" });
    expect(Date.now() - at).toBeLessThan(1000);
    expect(commandsSent(shell)).not.toContain("downloads_shard_cancel");
  });
});

describe("runShardDownload with segments fetched ahead", () => {
  it("fetches up to two segments ahead and writes every segment in order, however the fetches end", async () => {
    const { shell, written, session } = shardShell([0, 1]);
    const started: number[] = [];
    let inFlight = 0;
    let most = 0;
    await runShardDownload({
      session,
      request: REQUEST,
      ahead: 2,
      // Later segments come back sooner, so the fetches end out of order.
      fetchSegment: async (i) => {
        started.push(i);
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, (10 - i) * 3));
        inFlight -= 1;
        return segmentBytes(i);
      },
    });
    expect(started).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
    expect(most).toBe(3);
    expect(shell.calls.filter((c) => c.command === "downloads_shard_write").map((c) => c.args.segment_index)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
    for (let i = 2; i < 10; i += 1) expect(written.get(i)).toEqual(segmentBytes(i));
  });

  it("starts no fetch while paused, and aborts the fetches ahead when a segment fails", async () => {
    const { shell, session } = shardShell([]);
    let paused = false;
    const started: number[] = [];
    const signals = new Map<number, AbortSignal | undefined>();
    const run = runShardDownload({
      session,
      request: REQUEST,
      ahead: 1,
      isPaused: () => paused,
      fetchSegment: async (i, signal) => {
        started.push(i);
        signals.set(i, signal);
        if (i === 2) paused = true;
        if (i === 3) throw new Error("not enough verified shards for segment 3");
        if (i === 4) await new Promise((r) => setTimeout(r, 5_000));
        return segmentBytes(i);
      },
    });
    const outcome = run.catch((err: unknown) => err);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === "downloads_shard_write")).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 150));
    // Segment 2, fetched ahead, asked for the pause: segment 1 is written, nothing more starts.
    expect(started).toEqual([0, 1, 2]);
    paused = false;
    expect(await outcome).toMatchObject({ message: "not enough verified shards for segment 3" });
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(signals.get(4)?.aborted).toBe(true);
    expect(commandsSent(shell)).toEqual(["downloads_shard_start", ...Array(3).fill("downloads_shard_write")]);
  });
});

// A segment the source says is the download's own is released (its buffers detached) once it is
// written, once its write failed, and once a fetch ahead of a download that stopped brings it;
// a segment given as plain arrays is never touched, as others may hold it.
describe("runShardDownload releasing what it was handed", () => {
  const owned = (i: number) => {
    const bytes = segmentBytes(i);
    return { parts: [bytes.subarray(0, 400), bytes.subarray(400)], owned: [bytes] };
  };
  const allOf = (segments: Map<number, SegmentBytes>) =>
    [...segments.values()].flatMap((s) => (s instanceof Uint8Array ? [s] : "owned" in s ? s.owned.filter((b): b is Uint8Array => b !== null) : [...(s as Uint8Array[])]));

  it("releases each owned segment after its write, never before, and leaves plain ones whole", async () => {
    const { written, session } = shardShell([]);
    const given = new Map<number, SegmentBytes>();
    // Even segments owned, odd ones plain arrays that the source keeps.
    await runShardDownload({ session, request: REQUEST, ahead: 2, fetchSegment: async (i) => (given.set(i, i % 2 === 0 ? owned(i) : [segmentBytes(i)]), given.get(i)!) });
    for (let i = 0; i < 10; i += 1) expect(written.get(i)).toEqual(segmentBytes(i));
    for (const [i, segment] of given) {
      const lengths = allOf(new Map([[i, segment]])).map((b) => b.byteLength);
      expect(lengths).toEqual(i % 2 === 0 ? [0] : [segmentBytes(i).length]);
    }
  });

  it("releases a segment whose write failed and those fetched ahead that the stop left untaken", async () => {
    const { shell, session } = shardShell([]);
    shell.handle("downloads_shard_write", ({ segment_index }) => {
      if (segment_index === 1) throw "No space left on device";
      return { completedSegments: 1, totalSegments: 10, bytesDone: 1000, percent: 11 };
    });
    const given = new Map<number, SegmentBytes>();
    const run = runShardDownload({ session, request: REQUEST, ahead: 2, fetchSegment: async (i) => (given.set(i, owned(i)), given.get(i)!) });
    await expect(run).rejects.toThrow("No space left on device");
    await vi.waitFor(() => expect([...given.keys()]).toEqual([0, 1, 2, 3]));
    await vi.waitFor(() => expect(allOf(given).map((b) => b.byteLength)).toEqual([0, 0, 0, 0]));
  });
});

describe("getDesktopDownloads", () => {
  it("is null outside the desktop and the bridge's downloads inside it", () => {
    expect(getDesktopDownloads()).toBeNull();
    useFakeBridge();
    expect(getDesktopDownloads()).toBe(window.zelkDesktop!.downloads);
  });
});

describe("shardProgressOf and shardSnapshot", () => {
  it.each([
    [[0, 0, 9], 2, 1010, 11],
    [[], 0, 0, 0],
    [[...Array(10).keys()], 10, 9010, 100],
  ])("done %j gives %i segments, %i bytes, %i %%", (done, segments, bytes, percent) => {
    expect(shardProgressOf(REQUEST, done)).toEqual({ completedSegments: segments, totalSegments: 10, bytesDone: bytes, totalBytes: REQUEST.fileSize, percent });
  });

  it("gives 100 % for an empty file", () => {
    expect(shardProgressOf({ fileSize: 0, segmentSize: 10, totalSegments: 0 }, []).percent).toBe(100);
  });

  it("has the native record's keys in order, the optional ones only when given", () => {
    const p = shardProgressOf(REQUEST, [0]);
    expect(Object.keys(shardSnapshot(REQUEST, p, "running"))).toEqual([
      "intentId",
      "fileName",
      "fileSize",
      "totalBytes",
      "bytesDone",
      "percent",
      "completedChunks",
      "totalChunks",
      "bytesPerSecond",
      "etaSeconds",
      "source",
      "sources",
      "status",
      "path",
      "error",
    ]);
    const snap = shardSnapshot(REQUEST, p, "error", "boom", { endpoints: [], startedAt: 5, visibility: "private" });
    expect(Object.keys(snap).slice(12)).toEqual(["endpoints", "startedAt", "visibility", "status", "path", "error"]);
    expect(snap).toMatchObject({ completedChunks: 1, totalChunks: 10, bytesDone: 1000, source: "shards", sources: ["shards"], status: "error", path: "", error: "boom" });
  });
});
