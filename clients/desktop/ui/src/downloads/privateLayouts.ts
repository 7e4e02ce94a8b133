// The plaintext layout of a private file, which the manifest may not state, and decryption of a
// whole ciphertext held in memory under one layout.
import { MIB } from "../format/sizes";
import { SEGMENT_SIZE_MIB, SEGMENT_TAG_BYTES } from "../lib/storageGeometry";
import type { SegmentCipher } from "./codec";
import type { EncryptionBlock } from "./privateKey";
import { pickNum, type PlanObject } from "./planFields";

export interface PrivateLayout {
  plaintextSize: number;
  plaintextSegmentSize: number;
  totalSegments: number;
}

export interface LayoutOverrides {
  plaintextSize?: number;
  plaintextSegmentSize?: number;
}

export function privateSegmentLayouts(plan: PlanObject, block: EncryptionBlock, overrides: LayoutOverrides = {}): PrivateLayout[] {
  const size = overrides.plaintextSize || block.plaintextSize || 0;
  const nominal = overrides.plaintextSegmentSize || block.plaintextSegmentSize || 0;
  if (size > 0 && nominal > 0) return [{ plaintextSize: size, plaintextSegmentSize: nominal, totalSegments: Math.ceil(size / nominal) }];
  const L = pickNum(plan, "fileSize", "file_size");
  const S = pickNum(plan, "segmentSize", "segment_size");
  if (!/segment-v2/i.test(block.algorithm) || S <= SEGMENT_TAG_BYTES || L <= SEGMENT_TAG_BYTES) throw new Error("manifest is missing the plaintext layout");
  const d = Math.ceil(L / S);
  if (d > 1) {
    const plain = L - SEGMENT_TAG_BYTES * d;
    if (plain <= 0) throw new Error("manifest ciphertext layout is inconsistent");
    return [{ plaintextSize: plain, plaintextSegmentSize: S - SEGMENT_TAG_BYTES, totalSegments: d }];
  }
  const p = L - SEGMENT_TAG_BYTES;
  const out = SEGMENT_SIZE_MIB.map((mib) => mib * MIB)
    .filter((n) => n >= p)
    .map((n) => ({ plaintextSize: p, plaintextSegmentSize: n, totalSegments: 1 }));
  if (out.length === 0) throw new Error("manifest ciphertext layout is inconsistent");
  return out;
}

// A tag that did not verify: the platform reports it as an "OperationError".
export function isSegmentAuthFailure(err: unknown): boolean {
  return typeof err === "object" && err !== null && (err as { name?: unknown }).name === "OperationError";
}

export async function decryptAcrossLayouts<T>(layouts: readonly PrivateLayout[], decrypt: (layout: PrivateLayout) => Promise<T>): Promise<{ layout: PrivateLayout; plaintext: T }> {
  let last: unknown;
  for (const layout of layouts) {
    try {
      return { layout, plaintext: await decrypt(layout) };
    } catch (err) {
      if (!isSegmentAuthFailure(err)) throw err;
      last = err;
    }
  }
  const tried = layouts.map((l) => `${l.plaintextSegmentSize / MIB} MiB`).join(", ");
  throw new Error(`private download failed: no allowed nominal segment size authenticates the ciphertext (tried ${tried})`, { cause: last });
}

export interface SegmentKeys {
  key: Uint8Array;
  nonceBase: Uint8Array;
  keyHash: string;
}

export function plainLengthOf(layout: PrivateLayout, index: number): number {
  return Math.max(0, Math.min(layout.plaintextSegmentSize, layout.plaintextSize - index * layout.plaintextSegmentSize));
}

// A ciphertext cut into a different number of segments than the layout has, or a segment that
// decrypts to another length than its place, is refused rather than copied around.
export async function decryptWholeWithLayout(cipher: SegmentCipher, ciphertext: Uint8Array, keys: SegmentKeys, layout: PrivateLayout): Promise<Uint8Array> {
  const planHash = await cipher.segmentPlanHashHex(keys.keyHash, keys.nonceBase, layout.plaintextSize, layout.plaintextSegmentSize, layout.totalSegments);
  const pieceSize = layout.plaintextSegmentSize + SEGMENT_TAG_BYTES;
  const pieces = Math.ceil(ciphertext.length / pieceSize);
  if (pieces !== Math.max(1, layout.totalSegments)) throw new Error("decrypted segment length mismatch");
  const out = new Uint8Array(layout.plaintextSize);
  let chain: Uint8Array = new Uint8Array(32);
  for (let i = 0; i < pieces; i += 1) {
    const piece = ciphertext.subarray(i * pieceSize, (i + 1) * pieceSize);
    const plain = await cipher.decryptSegment(piece, keys.key, keys.nonceBase, keys.keyHash, i, planHash, chain);
    if (plain.length !== plainLengthOf(layout, i)) throw new Error("decrypted segment length mismatch");
    chain = await cipher.segmentChainNext(piece, i);
    out.set(plain, i * layout.plaintextSegmentSize);
  }
  return out;
}

export async function decryptWholePrivateCiphertext(
  cipher: SegmentCipher,
  ciphertext: Uint8Array,
  keys: SegmentKeys,
  layouts: readonly PrivateLayout[],
): Promise<{ layout: PrivateLayout; plaintext: Uint8Array }> {
  return decryptAcrossLayouts(layouts, (layout) => decryptWholeWithLayout(cipher, ciphertext, keys, layout));
}
