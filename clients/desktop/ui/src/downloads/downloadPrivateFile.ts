// A private file read back whole: each encrypted segment fetched from its shards and decrypted
// in order with the chain value of the one before, the gateway's whole ciphertext as the
// fall-back, and the sealed file name opened. The file comes back as its decrypted segments in
// order, never copied into one array here (as a public file's parts, downloadFile.ts).
import { downloadAborted, downloadedFile, type DownloadedFile } from "./downloadFile";
import { privateFileName } from "./privateKey";
import { SEGMENT_TAG_BYTES } from "../lib/storageGeometry";
import { decryptWholePrivateCiphertext, decryptWholeWithLayout, plainLengthOf, type PrivateLayout } from "./privateLayouts";
import { readPrivatePlan, type PrivateApi, type PrivateDownloadOptions, type PrivatePlan } from "./privatePlan";
import { decodeSegment, downloadSegmentShards, notEnoughShards } from "./segmentShards";

export interface DownloadPrivateFileOptions extends PrivateDownloadOptions {
  onProgress?: (done: number, total: number) => void;
}

async function segmentPath(api: PrivateApi, intentId: string, p: PrivatePlan, layout: PrivateLayout, options: DownloadPrivateFileOptions): Promise<Uint8Array[]> {
  const { cipher, codec } = options;
  const { keys } = p;
  const planHash = await cipher.segmentPlanHashHex(keys.keyHash, keys.nonceBase, layout.plaintextSize, layout.plaintextSegmentSize, layout.totalSegments);
  const out: Uint8Array[] = [];
  let chain: Uint8Array = new Uint8Array(32);
  for (let i = 0; i < layout.totalSegments; i += 1) {
    const shards = await downloadSegmentShards(api, intentId, p.plan, i, p.k, p.m, options);
    const plainLength = plainLengthOf(layout, i);
    const stored = decodeSegment(codec, shards, p.k, p.m, plainLength + SEGMENT_TAG_BYTES);
    if (stored === null) throw notEnoughShards(i, shards, p.k);
    const plain = await cipher.decryptSegment(stored, keys.key, keys.nonceBase, keys.keyHash, i, planHash, chain);
    if (plain.length !== plainLength) throw new Error("decrypted segment length mismatch");
    chain = await cipher.segmentChainNext(stored, i);
    out.push(plain);
    options.onProgress?.(Math.min((i + 1) * layout.plaintextSegmentSize, layout.plaintextSize), layout.plaintextSize);
    if (options.signal?.aborted) throw downloadAborted();
  }
  return out;
}

// The gateway's whole ciphertext, the fall-back once the shards failed with `shardFailure`. When
// the gateway fails too, the shards' failure is the one reported: the gateway's would hide why
// the file could not be read from the network (an abort stays an abort).
async function gatewayCiphertext(api: PrivateApi, intentId: string, options: PrivateDownloadOptions, shardFailure: unknown): Promise<Uint8Array> {
  try {
    return await api.downloadIntentBinary(intentId, options.signal ?? null);
  } catch (err) {
    if (options.signal?.aborted) throw err;
    throw shardFailure;
  }
}

export async function downloadPrivateFile(api: PrivateApi, intentId: string, options: DownloadPrivateFileOptions): Promise<DownloadedFile> {
  const p = await readPrivatePlan(api, intentId, options);
  const parts = p.layouts.length === 1 ? await oneLayout(api, intentId, p, p.layouts[0]!, options) : [await layoutTrial(api, intentId, p, options)];
  return downloadedFile(await privateFileName(p.plan, p.key, intentId), parts);
}

async function oneLayout(api: PrivateApi, intentId: string, p: PrivatePlan, layout: PrivateLayout, options: DownloadPrivateFileOptions): Promise<Uint8Array[]> {
  try {
    return await segmentPath(api, intentId, p, layout, options);
  } catch (err) {
    if (options.signal?.aborted) throw err;
    const whole = await gatewayCiphertext(api, intentId, options, err);
    if (whole.length !== p.storedSize) throw err;
    const data = await decryptWholeWithLayout(options.cipher, whole, p.keys, layout);
    options.onProgress?.(layout.plaintextSize, layout.plaintextSize);
    return [data];
  }
}

// A one-segment file whose nominal segment size the manifest does not state: segment 0 is got
// once, from its shards or else from the gateway, and each candidate size is tried on it.
async function layoutTrial(api: PrivateApi, intentId: string, p: PrivatePlan, options: DownloadPrivateFileOptions): Promise<Uint8Array> {
  const size = p.layouts[0]!.plaintextSize;
  let stored: Uint8Array | null = null;
  let shardFailure: unknown = notEnoughShards(0);
  try {
    stored = decodeSegment(options.codec, await downloadSegmentShards(api, intentId, p.plan, 0, p.k, p.m, options), p.k, p.m, size + SEGMENT_TAG_BYTES);
  } catch (err) {
    if (options.signal?.aborted) throw err;
    shardFailure = err;
  }
  if (stored === null) {
    stored = await gatewayCiphertext(api, intentId, options, shardFailure);
    if (stored.length !== p.storedSize) throw new Error("gateway ciphertext size changed");
  }
  const { plaintext } = await decryptWholePrivateCiphertext(options.cipher, stored, p.keys, p.layouts);
  options.onProgress?.(size, size);
  return plaintext;
}
