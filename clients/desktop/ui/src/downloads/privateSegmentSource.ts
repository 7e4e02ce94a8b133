// A private file as a source of plain segments, one at a time, for the desktop's segment-by-
// segment download. It keeps the chain values it has seen, so segments asked for in order need
// no extra fetch, and once the shards failed and the gateway's whole ciphertext was fetched it
// cuts every later segment from that.
import { isAbortError } from "../lib/async";
import { releaseBuffers } from "../lib/releaseBuffers";
import { downloadAborted } from "./downloadFile";
import { privateFileName } from "./privateKey";
import { SEGMENT_TAG_BYTES } from "../lib/storageGeometry";
import { decryptAcrossLayouts, plainLengthOf, type PrivateLayout } from "./privateLayouts";
import { readPrivatePlan, type PrivateApi, type PrivateDownloadOptions } from "./privatePlan";
import { pickStr, planSegmentRoots } from "./planFields";
import { decodeSegment, downloadSegmentShards, notEnoughShards } from "./segmentShards";
import type { ShardDownloadRequest } from "./shardDriver";

export interface PrivateSegmentSourceOptions extends PrivateDownloadOptions {
  fetchShards?: (segment: number) => Promise<Array<Uint8Array | null>>;
  fetchWholeCiphertext?: () => Promise<Uint8Array>;
}

export interface PrivateSegmentSource {
  intentId: string;
  fileName: string;
  fileRoot: string;
  segmentRoots: string[];
  plaintextSize: number;
  plaintextSegmentSize: number;
  totalSegments: number;
  // The plain segment, in an array made for this call alone: the caller's to release.
  fetchSegment(index: number): Promise<Uint8Array>;
}

export async function createPrivateSegmentSource(api: PrivateApi, intentId: string, options: PrivateSegmentSourceOptions): Promise<PrivateSegmentSource> {
  const p = await readPrivatePlan(api, intentId, options);
  const { cipher, codec, signal } = options;
  const { keys } = p;
  const fetchShards = options.fetchShards ?? ((e: number) => downloadSegmentShards(api, intentId, p.plan, e, p.k, p.m, options));
  const fetchWhole = options.fetchWholeCiphertext ?? (() => api.downloadIntentBinary(intentId, signal ?? null));

  let layout: PrivateLayout = p.layouts[0]!;
  let whole: Uint8Array | null = null;
  let firstPlain: Uint8Array | null = null;
  const chains = new Map<number, Uint8Array>([[0, new Uint8Array(32)]]);
  const pieceSize = () => layout.plaintextSegmentSize + SEGMENT_TAG_BYTES;

  // Shards this source fetched itself are its own: once decoded into the segment's ciphertext
  // (a copy of their bytes) they are released. Shards a caller's fetcher gave may be held
  // elsewhere and are left alone.
  const ownShards = options.fetchShards === undefined;
  const ciphertextFromShards = async (e: number): Promise<Uint8Array> => {
    const shards = await fetchShards(e);
    const stored = decodeSegment(codec, shards, p.k, p.m, plainLengthOf(layout, e) + SEGMENT_TAG_BYTES);
    if (stored === null) {
      const failure = notEnoughShards(e, shards, p.k);
      if (ownShards) releaseBuffers(shards);
      throw failure;
    }
    if (ownShards && !shards.some((s) => s?.buffer === stored.buffer)) releaseBuffers(shards);
    return stored;
  };
  // The whole ciphertext once the shards failed with `shardFailure`; when the gateway fails too,
  // the shards' failure is the one reported (an abort stays an abort).
  const loadWhole = async (shardFailure: unknown): Promise<void> => {
    if (whole !== null) return;
    let bytes: Uint8Array;
    try {
      bytes = await fetchWhole();
    } catch (err) {
      if (isAbortError(err) || signal?.aborted) throw err;
      throw shardFailure;
    }
    if (bytes.length !== p.storedSize) throw new Error("gateway ciphertext size changed");
    let sum = 0;
    for (let e = 0; e < layout.totalSegments; e += 1) sum += Math.max(0, Math.min(pieceSize(), bytes.length - e * pieceSize()));
    if (sum !== bytes.length) throw new Error("manifest ciphertext layout is inconsistent");
    whole = bytes;
  };
  const slice = (e: number): Uint8Array => {
    if (whole === null) throw new Error("gateway ciphertext is not loaded");
    return whole.subarray(e * pieceSize(), Math.min((e + 1) * pieceSize(), whole.length));
  };
  // The segment's ciphertext from its shards, else (unless aborted) from the whole ciphertext;
  // `own` when it is a copy made for this call alone (from shards), which its user releases.
  const ciphertextOf = async (e: number): Promise<{ bytes: Uint8Array; own: boolean }> => {
    if (whole !== null) return { bytes: slice(e), own: false };
    try {
      return { bytes: await ciphertextFromShards(e), own: true };
    } catch (err) {
      if (isAbortError(err) || signal?.aborted) throw err;
      await loadWhole(err);
      return { bytes: slice(e), own: false };
    }
  };
  const chainOf = async (e: number): Promise<Uint8Array> => {
    if (e <= 0) return new Uint8Array(32);
    const kept = chains.get(e);
    if (kept) return kept;
    const before = await ciphertextOf(e - 1);
    const next = await cipher.segmentChainNext(before.bytes, e - 1);
    if (before.own) releaseBuffers([before.bytes]);
    chains.set(e, next);
    return next;
  };

  if (p.layouts.length > 1) {
    let stored: Uint8Array | null = null;
    let shardFailure: unknown = notEnoughShards(0);
    try {
      stored = await ciphertextFromShards(0);
    } catch (err) {
      if (isAbortError(err) || signal?.aborted) throw err;
      shardFailure = err;
    }
    if (stored === null) {
      await loadWhole(shardFailure);
      stored = slice(0);
    }
    const first = stored;
    const chosen = await decryptAcrossLayouts(p.layouts, async (candidate) => {
      const planHash = await cipher.segmentPlanHashHex(keys.keyHash, keys.nonceBase, candidate.plaintextSize, candidate.plaintextSegmentSize, candidate.totalSegments);
      return cipher.decryptSegment(first, keys.key, keys.nonceBase, keys.keyHash, 0, planHash, new Uint8Array(32));
    });
    layout = chosen.layout;
    firstPlain = chosen.plaintext;
  }
  const planHash = await cipher.segmentPlanHashHex(keys.keyHash, keys.nonceBase, layout.plaintextSize, layout.plaintextSegmentSize, layout.totalSegments);

  const fetchSegment = async (index: number): Promise<Uint8Array> => {
    if (!Number.isSafeInteger(index) || index < 0 || index >= layout.totalSegments) throw new Error("segment index out of range");
    if (signal?.aborted) throw downloadAborted();
    const plainLength = plainLengthOf(layout, index);
    if (index === 0 && firstPlain !== null) {
      // Handed over once: the caller may release it, and a later ask decrypts afresh.
      const first = firstPlain;
      firstPlain = null;
      if (first.length !== plainLength) throw new Error("decrypted segment length mismatch");
      return first;
    }
    // The chain value first: asked out of order, the segment before is fetched before this one.
    const chain = await chainOf(index);
    const { bytes: stored, own } = await ciphertextOf(index);
    if (stored.length !== plainLength + SEGMENT_TAG_BYTES) throw new Error("decrypted segment length mismatch");
    const plain = await cipher.decryptSegment(stored, keys.key, keys.nonceBase, keys.keyHash, index, planHash, chain);
    if (plain.length !== plainLength) throw new Error("decrypted segment length mismatch");
    chains.set(index + 1, await cipher.segmentChainNext(stored, index));
    if (own && plain.buffer !== stored.buffer) releaseBuffers([stored]);
    return plain;
  };

  return {
    intentId,
    fileName: await privateFileName(p.plan, p.key, intentId),
    fileRoot: pickStr(p.plan, "fileRoot", "file_root"),
    segmentRoots: planSegmentRoots(p.plan),
    plaintextSize: layout.plaintextSize,
    plaintextSegmentSize: layout.plaintextSegmentSize,
    totalSegments: layout.totalSegments,
    fetchSegment,
  };
}

// What the native shard session is asked to write for a private file: the plaintext's name,
// size and segments, checked against the stored roots.
export function privateShardRequest(source: PrivateSegmentSource): ShardDownloadRequest {
  return {
    intentId: source.intentId,
    fileName: source.fileName,
    fileSize: source.plaintextSize,
    fileRoot: source.fileRoot,
    segmentSize: source.plaintextSegmentSize,
    totalSegments: source.totalSegments,
    segmentRoots: source.segmentRoots,
    visibility: "private",
  };
}
