// The plan of one file before anything is paid for: every segment read in order, encrypted for
// a private file, erasure-coded for its six shard hashes, and the roots over them. Only the
// hashes stay, so a file of any size holds one segment in memory at a time. The segment format
// and the erasure code are the caller's to give (`PlanSegmentFormat`).
import { abortError } from "../lib/async";
import { boundedMap } from "../lib/boundedMap";
import { keyHashHex } from "./segmentCrypto";
import { buffersBack } from "./segmentEncode";
import { handOverSegment } from "./segmentHandOver";
import { MIB } from "../format/sizes";
import { DEFAULT_SEGMENT_SIZE, SEGMENT_TAG_BYTES } from "../lib/storageGeometry";

// What planning needs of the segment format and the erasure code.
export interface PlanSegmentFormat {
  // The allowed plaintext segment sizes in MiB (4, 8, 16, 32, 64).
  segmentSizeMib: readonly number[];
  merkleRoot(hashes: string[]): string | Promise<string>;
  segmentPlanHashHex(keyHash: string, nonceBase: Uint8Array, fileSize: number, segmentSize: number, segmentCount: number): Promise<string>;
  encryptSegment(plain: Uint8Array, dataKey: Uint8Array, nonceBase: Uint8Array, keyHash: string, index: number, planHash: string, previousChain: Uint8Array): Promise<Uint8Array>;
  segmentChainNext(stored: Uint8Array, index: number): Promise<Uint8Array>;
  // The six shard hashes of one stored segment, without keeping the shards. `into` is a spare
  // buffer the encoder may copy the segment into and hand back as `data` (or keep: a buffer it
  // moved away and did not return is empty afterwards).
  encodeSegment(request: {
    data: Uint8Array;
    dataShards: number;
    parityShards: number;
    withShards: false;
    into?: Uint8Array<ArrayBuffer>;
  }): Promise<{ hashes: string[]; data?: Uint8Array<ArrayBuffer> }>;
}

export interface SegmentEncryption {
  dataKey: Uint8Array;
  nonceBase: Uint8Array;
}

// Segment `index`'s bytes. `into`, when given, is a buffer of the caller's that the reader may
// fill and answer (a view of it, or the whole of it) instead of a buffer of its own.
export type SegmentReader = (index: number, segmentSize: number, into?: Uint8Array<ArrayBuffer>) => Promise<Uint8Array>;

// The k + m shard hashes of plaintext segment `index`, planned where the file is (the desktop
// program reads and encodes it there), so that planning a public file reads none of its bytes
// into the page. They must be the hashes `encodeSegment` gives the same bytes.
export type SegmentHasher = (index: number, segmentSize: number) => Promise<readonly string[]>;

export interface PlanUploadOptions {
  data?: Uint8Array;
  readSegment?: SegmentReader;
  // Used in place of reading and encoding for a file planned without encryption.
  hashSegment?: SegmentHasher;
  fileSize?: number;
  segmentSize?: number;
  encryption?: SegmentEncryption | null;
  dataShards: number;
  parityShards: number;
  signal?: AbortSignal | null;
  format: PlanSegmentFormat;
}

export interface UploadPlan {
  plainSegments: number;
  // Stored segment size: the plaintext size, plus the tag for a private file.
  segmentSize: number;
  // Sum of the stored segment lengths: the file size the intent declares.
  cipherLength: number;
  keyHash: string;
  planHash: string;
  fileRoot: string;
  segmentRoots: string[];
  shardHashes: string[][];
}

export function assertPlainSegmentLength(bytes: Uint8Array, index: number, segmentSize: number, fileSize: number): void {
  const expected = Math.min(segmentSize, fileSize - index * segmentSize);
  if (bytes.length !== expected) {
    throw new Error(`streamed plaintext segment ${index} has ${bytes.length} bytes; expected ${expected}`);
  }
}

// Plaintext segment `index` of the file, from memory or from the caller's reader (checked), which
// may fill `into`.
export async function readPlainSegment(
  source: { data?: Uint8Array; readSegment?: SegmentReader },
  index: number,
  segmentSize: number,
  fileSize: number,
  into?: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array> {
  if (source.data) return source.data.subarray(index * segmentSize, Math.min(fileSize, (index + 1) * segmentSize));
  const bytes = await (into ? source.readSegment!(index, segmentSize, into) : source.readSegment!(index, segmentSize));
  assertPlainSegmentLength(bytes, index, segmentSize, fileSize);
  return bytes;
}

export function planSegmentCount(fileSize: number, segmentSize: number): number {
  return Math.max(1, Math.ceil(fileSize / segmentSize));
}

export async function planUpload(options: PlanUploadOptions): Promise<UploadPlan> {
  const { data, readSegment, encryption, dataShards, parityShards, signal, format } = options;
  if (!data && !readSegment) throw new Error("planUpload requires data or readSegment");
  let size: number;
  if (data) {
    size = data.length;
  } else {
    size = Number(options.fileSize);
    if (!(size > 0)) throw new Error("readSegment requires a positive fileSize");
  }
  const segmentSize = options.segmentSize ?? DEFAULT_SEGMENT_SIZE;
  if (!Number.isSafeInteger(segmentSize) || segmentSize <= 0 || !format.segmentSizeMib.some((mib) => mib * MIB === segmentSize)) {
    throw new Error("segment size must be a positive safe integer and one of 4, 8, 16, 32, or 64 MiB");
  }
  const count = planSegmentCount(size, segmentSize);
  let keyHash = "";
  let planHash = "";
  if (encryption) {
    keyHash = await keyHashHex(encryption.dataKey);
    planHash = await format.segmentPlanHashHex(keyHash, encryption.nonceBase, size, segmentSize, count);
  }
  const segmentRoots: string[] = [];
  const shardHashes: string[][] = [];
  const planned = async (cipherLength: number): Promise<UploadPlan> => ({
    plainSegments: count,
    segmentSize: encryption ? segmentSize + SEGMENT_TAG_BYTES : segmentSize,
    cipherLength,
    keyHash,
    planHash,
    fileRoot: await format.merkleRoot(segmentRoots),
    segmentRoots,
    shardHashes,
  });
  if (!encryption && options.hashSegment) {
    for (const hashes of await hashedSegments(options.hashSegment, count, segmentSize, dataShards + parityShards, signal)) {
      shardHashes.push(hashes);
      segmentRoots.push(await format.merkleRoot([...hashes]));
    }
    return planned(size);
  }
  let chain: Uint8Array = new Uint8Array(32);
  let cipherLength = 0;
  // Segments are read ahead and taken, encrypted and encoded in order; their encodings (hashes
  // only) run several at a time, so the encoder's workers plan them in parallel, and are taken
  // back in order. A window of segments is encoded at once, and the next few are read meanwhile
  // (a fresh segment read costs about what its encoding does), a few reads at a time, so that
  // the first segments arrive first rather than all together.
  const window = planWindow(segmentSize);
  const held = window + planReadAhead(segmentSize);
  const reading: Promise<Uint8Array>[] = [];
  // Buffers segments were read into or copied into for the encoder, back from it, for the next
  // segments' reads and copies: at most one per segment held, dropped with the plan.
  const spare: Uint8Array<ArrayBuffer>[] = [];
  const ours = new WeakSet<ArrayBufferLike>();
  const sealed = new WeakSet<ArrayBufferLike>();
  const keep = (buffers: Uint8Array<ArrayBuffer>[]) => {
    for (const buffer of buffers) {
      if (spare.length >= held) return;
      ours.add(buffer.buffer);
      spare.push(buffer);
    }
  };
  let issued = 0;
  let readsInFlight = 0;
  const encoding: Array<{ result: Promise<{ hashes: string[]; data?: Uint8Array<ArrayBuffer> }>; into: Uint8Array<ArrayBuffer> | undefined }> = [];
  const takeOldest = async () => {
    // Still counted as held while it is awaited, so a read that ends meanwhile does not start
    // one more than the window and its read-ahead.
    const { result, into } = encoding[0]!;
    const answer = await result;
    encoding.shift();
    const { hashes } = answer;
    // A sealed segment's buffer, back from the encoder, is too long for a read: left to the
    // collector.
    keep(buffersBack(answer, into).filter((buffer) => !sealed.has(buffer.buffer)));
    shardHashes.push([...hashes]);
    segmentRoots.push(await format.merkleRoot([...hashes]));
  };
  const readAhead = () => {
    while (issued < count && readsInFlight < PLAN_READS_AT_ONCE && reading.length + encoding.length < held && !signal?.aborted) {
      const into = data ? undefined : spare.pop();
      const read = readPlainSegment({ data, readSegment }, issued++, segmentSize, size, into);
      readsInFlight++;
      // A buffer the reader did not fill stays free.
      if (into)
        void read.then(
          (bytes) => bytes.buffer !== into.buffer && keep([into]),
          () => keep([into]),
        );
      // Taken in order below; a run that stops before must not leave it unhandled. A read that
      // ends makes way for the next.
      read
        .finally(() => {
          readsInFlight--;
          readAhead();
        })
        .catch(() => undefined);
      reading.push(read);
    }
  };
  try {
    for (let i = 0; i < count; i++) {
      if (signal?.aborted) throw abortError();
      readAhead();
      // Taken off the list only once read, so that while it is awaited it still counts.
      const read = reading[0];
      if (!read) throw abortError();
      const plain = await read;
      reading.shift();
      let stored = plain;
      if (encryption) {
        const index = i;
        const previous = chain;
        const seal = (bytes: Uint8Array) => format.encryptSegment(bytes, encryption.dataKey, encryption.nonceBase, keyHash, index, planHash, previous);
        stored = await seal(plain);
        chain = await format.segmentChainNext(stored, i);
        // The plaintext's buffer, once encrypted, serves a later read.
        if (ours.has(plain.buffer)) keep([new Uint8Array(plain.buffer as ArrayBuffer)]);
        // The sealed segment is the platform's fresh buffer, which nothing else holds: the encoder
        // moves it to its worker as it is instead of copying it (it is a tag longer than the spare
        // buffers), and should the worker fail after taking it the segment is read and sealed
        // again, the same bytes.
        sealed.add(stored.buffer);
        stored = handOverSegment(stored, async () => seal(await readPlainSegment({ data, readSegment }, index, segmentSize, size)));
      }
      cipherLength += stored.length;
      // A segment read into a buffer of the plan's, or sealed, goes to the encoder as it is; any
      // other is copied into a spare one.
      const into = ours.has(stored.buffer) || sealed.has(stored.buffer) ? undefined : spare.pop();
      const next = format.encodeSegment({ data: stored, dataShards, parityShards, withShards: false, ...(into ? { into } : {}) });
      next.catch(() => undefined);
      encoding.push({ result: next, into });
      if (encoding.length >= window) await takeOldest();
    }
    while (encoding.length > 0) await takeOldest();
  } finally {
    encoding.length = 0;
    reading.length = 0;
  }
  return planned(cipherLength);
}

const SHARD_HASH_TEXT = /^[0-9a-f]{64}$/;

// Every segment's shard hashes from `hash`, a few segments at a time, in segment order; an
// answer that is not `shards` hash texts fails the plan, and no segment is asked after it.
async function hashedSegments(hash: SegmentHasher, count: number, segmentSize: number, shards: number, signal?: AbortSignal | null): Promise<string[][]> {
  const segments = Array.from({ length: count }, (_, index) => index);
  const out = await boundedMap(
    segments,
    PLAN_HASHES_AT_ONCE,
    async (index) => {
      const answer = await hash(index, segmentSize);
      if (!Array.isArray(answer) || answer.length !== shards || !answer.every((h) => typeof h === "string" && SHARD_HASH_TEXT.test(h))) {
        throw new Error(`segment ${index}'s planned shard hashes are not ${shards} hash texts`);
      }
      return [...answer];
    },
    signal,
  );
  if (signal?.aborted) throw abortError();
  return out;
}

// Segments being encoded at once while planning: about 64 MiB of them, one to eight (each in
// a worker with its parity, so planning holds about twice this).
export const PLAN_WINDOW_BYTES = 64 * MIB;

export function planWindow(segmentSize: number): number {
  return Math.max(1, Math.min(8, Math.floor(PLAN_WINDOW_BYTES / segmentSize)));
}

// Segment reads under way at once while planning.
export const PLAN_READS_AT_ONCE = 3;

// Segments planned where the file is at once: each holds a strip of its shards there.
export const PLAN_HASHES_AT_ONCE = 3;

// Segments read ahead of the window being encoded: about 16 MiB of them, one or two.
export const PLAN_READ_AHEAD_BYTES = 16 * MIB;

export function planReadAhead(segmentSize: number): number {
  return Math.max(1, Math.min(2, Math.floor(PLAN_READ_AHEAD_BYTES / segmentSize)));
}

// Bytes of all shards of a run: per segment c of the stored file (size L, segment size S), its
// shard length ceil(max(0, min(S, L − S·c)) / k) times the n shards.
export function expectedShardBytes(fileSize: number, segmentSize: number, segmentCount: number, shardsPerSegment: number, dataShards: number): number {
  let total = 0;
  for (let c = 0; c < segmentCount; c++) {
    total += Math.ceil(Math.max(0, Math.min(segmentSize, fileSize - segmentSize * c)) / dataShards) * shardsPerSegment;
  }
  return total;
}
