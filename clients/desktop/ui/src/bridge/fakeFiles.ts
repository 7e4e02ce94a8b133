// The fake shell's files: a file dialog that answers with the files a test chose, the upload
// source reads over them, and the download side's two roads kept in memory: the shard session
// (the page writes plain segments, the finished file is kept under "downloads/<name>") and the
// ranged download (the whole file fetched from the gateway's download route in ranged chunks).
// Everything lives in this page's memory; nothing here reaches a disk.
import { exchange } from "../chain/http/exchange";
import { base64ToBytes, bytesToBase64 } from "../encoding/base64";
import { encodeSegmentSync } from "../uploads/segmentEncode";
import type { FakeHandlers } from "./fakeHandlers";

export interface FakeFile {
  name: string;
  bytes: Uint8Array;
}

export interface FakeFileStore {
  // The next native file dialog answers with these files (each kept under "picked/<name>").
  chooseFiles(files: readonly FakeFile[]): void;
  // A file the page saved (a finished download), by its path.
  saved(path: string): Uint8Array | null;
  handlers(emit: (event: "downloads:progress" | "downloads:shardProgress", payload: unknown) => void): FakeHandlers;
}

const RANGE_CHUNK = 1 << 20;

interface ShardRun {
  fileName: string;
  fileSize: number;
  segmentSize: number;
  totalSegments: number;
  bytes: Uint8Array;
  done: Set<number>;
  status: string;
  path: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const whole = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);
const record = (v: unknown): Record<string, unknown> => (v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {});

export function createFakeFileStore(): FakeFileStore {
  const files = new Map<string, Uint8Array>();
  let chosen: string[] = [];
  const shards = new Map<string, ShardRun>();
  const ranged = new Map<string, Record<string, unknown>>();

  const savePath = (name: string) => {
    const clean = name.replace(/[/\\]/g, "_") || "download.bin";
    let path = `downloads/${clean}`;
    for (let n = 1; files.has(path); n += 1) path = `downloads/${n}-${clean}`;
    return path;
  };

  const shardProgress = (id: string, run: ShardRun) => {
    let bytesDone = 0;
    for (const i of run.done) bytesDone += Math.max(0, Math.min(run.segmentSize, run.fileSize - i * run.segmentSize));
    const percent = run.fileSize === 0 ? 100 : Math.floor((bytesDone * 100) / run.fileSize);
    return { intentId: id, fileName: run.fileName, completedSegments: run.done.size, totalSegments: run.totalSegments, bytesDone, percent, status: run.status, path: run.path };
  };

  async function rangedDownload(options: Record<string, unknown>, emit: (payload: unknown) => void): Promise<Record<string, unknown>> {
    const intentId = text(options.intentId);
    const size = whole(options.fileSize);
    const base = text(options.gatewayUrl).replace(/\/+$/, "");
    const snapshot: Record<string, unknown> = {
      intentId,
      fileName: text(options.fileName),
      totalBytes: size,
      bytesDone: 0,
      percent: 0,
      status: "running",
      source: "gateway",
      sources: ["gateway"],
      endpoints: [base],
      startedAt: Date.now(),
      path: "",
      error: "",
    };
    ranged.set(intentId, snapshot);
    const out = new Uint8Array(size);
    try {
      for (let offset = 0; offset < size; offset += RANGE_CHUNK) {
        const end = Math.min(size, offset + RANGE_CHUNK) - 1;
        const answer = await exchange(
          `${base}/download/${encodeURIComponent(intentId)}`,
          { headers: { range: `bytes=${offset}-${end}`, accept: "application/octet-stream" } },
          {},
          async (response) => {
            if (response.status !== 206 && response.status !== 200) throw new Error(`GET /download/${intentId} returned HTTP ${response.status}`);
            return { status: response.status, bytes: new Uint8Array(await response.arrayBuffer()) };
          },
        );
        let chunk = answer.bytes;
        if (answer.status === 200) chunk = chunk.subarray(offset, end + 1);
        if (chunk.length !== end - offset + 1) throw new Error(`range ${offset}-${end} answered ${chunk.length} bytes`);
        out.set(chunk, offset);
        Object.assign(snapshot, { bytesDone: end + 1, percent: Math.floor(((end + 1) * 100) / Math.max(1, size)) });
        emit({ ...snapshot });
      }
      const path = savePath(text(options.fileName) || `${intentId}.bin`);
      files.set(path, out);
      Object.assign(snapshot, { status: "completed", path, percent: 100, bytesDone: size });
    } catch (err) {
      Object.assign(snapshot, { status: "error", error: err instanceof Error ? err.message : String(err) });
    }
    emit({ ...snapshot });
    return { ...snapshot };
  }

  return {
    chooseFiles(list) {
      chosen = list.map((f) => {
        const path = `picked/${f.name}`;
        files.set(path, f.bytes);
        return path;
      });
    },
    saved: (path) => files.get(path) ?? null,
    handlers(emit) {
      return {
        uploads_pick_files: () => {
          const answer = chosen.map((path) => ({ name: path.slice("picked/".length), path, size: files.get(path)?.length ?? 0 }));
          chosen = [];
          return answer;
        },
        uploads_stat: ({ file_path }) => {
          const bytes = files.get(file_path);
          if (!bytes) throw `failed to read upload source metadata: no such file ${file_path}`;
          return { size: bytes.length };
        },
        uploads_read_range: ({ file_path, offset, length }) => {
          const bytes = files.get(file_path);
          if (!bytes) throw `failed to open upload source: no such file ${file_path}`;
          return bytesToBase64(bytes.subarray(offset, offset + length));
        },
        // The program plans a public segment with the same 4 + 2 code and shard hashes.
        uploads_segment_hashes: ({ file_path, offset, length }) => {
          const bytes = files.get(file_path);
          if (!bytes) throw `open upload source: no such file ${file_path}`;
          if (offset + length > bytes.length) throw "read upload source: the file ends before the segment";
          return encodeSegmentSync({ data: bytes.subarray(offset, offset + length), dataShards: 4, parityShards: 2, withShards: false }).hashes;
        },
        uploads_remove: ({ file_path }) => files.delete(file_path),
        downloads_shard_start: ({ options }) => {
          const o = record(options);
          const id = text(o.intentId);
          const existing = shards.get(id);
          // An unfinished session goes on; a finished or cancelled one leaves nothing to resume
          // (the native side removes its manifest), so a new start begins afresh.
          if (existing && existing.status !== "cancelled" && existing.status !== "completed") {
            existing.status = "running";
            return { completedSegments: [...existing.done] };
          }
          const run: ShardRun = {
            fileName: text(o.fileName),
            fileSize: whole(o.fileSize),
            segmentSize: whole(o.segmentSize),
            totalSegments: whole(o.totalSegments),
            bytes: new Uint8Array(whole(o.fileSize)),
            done: new Set(),
            status: "running",
            path: "",
          };
          shards.set(id, run);
          return { completedSegments: [] };
        },
        downloads_shard_write: ({ intent_id, segment_index, piece_offset, data_base64 }) => {
          const run = shards.get(intent_id ?? "");
          if (!run || segment_index === null) throw "no shard session for this download";
          const piece = base64ToBytes(data_base64 ?? "");
          const at = piece_offset ?? 0;
          run.bytes.set(piece, segment_index * run.segmentSize + at);
          const length = Math.min(run.segmentSize, run.fileSize - segment_index * run.segmentSize);
          if (at + piece.length >= length) run.done.add(segment_index);
          const progress = shardProgress(intent_id ?? "", run);
          emit("downloads:shardProgress", progress);
          return progress;
        },
        downloads_shard_finish: ({ intent_id }) => {
          const run = shards.get(intent_id ?? "");
          if (!run || run.done.size !== run.totalSegments) throw "shard download is not complete";
          run.path = savePath(run.fileName);
          run.status = "completed";
          files.set(run.path, run.bytes);
          return { path: run.path };
        },
        downloads_shard_cancel: ({ intent_id }) => {
          const run = shards.get(intent_id ?? "");
          if (run) run.status = "cancelled";
          return true;
        },
        downloads_shard_status: ({ intent_id }) => {
          const run = shards.get(intent_id ?? "");
          return run ? shardProgress(intent_id ?? "", run) : null;
        },
        downloads_start: ({ options }) => rangedDownload(record(options), (payload) => emit("downloads:progress", payload)),
        downloads_status: ({ intent_id }) => ranged.get(intent_id ?? "") ?? null,
        downloads_active: () => [...ranged.values()].filter((s) => s.status === "running" || s.status === "paused"),
      };
    },
  };
}
