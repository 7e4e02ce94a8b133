// The plaintext segment size of an upload. A file of N bytes cut at S bytes has max(1, ceil(N/S))
// segments, segment i holding bytes [i*S, min((i+1)*S, N)); only the last may be shorter. S is
// one of 4, 8, 16, 32 or 64 MiB and a file has at most 150 segments; a private file stores each
// segment with its 16-byte tag, so the chain records S + 16 as its segment size.
//
// The chain's storage keeper takes a stored segment of at most 16 MiB, so an upload to the chain
// keeps within it: a public file is cut at 16 MiB at most (150 × 16 MiB = 2,400 MiB per file)
// and a private one at 8 MiB at most, its 8 MiB + 16 stored segment being the largest that fits
// (150 × 8 MiB = 1,200 MiB per file). The larger sizes stay readable for intents that hold them.

import { MIB } from "../format/sizes";
import { CHAIN_MAX_SEGMENTS as MAX_SEGMENTS, CHAIN_MAX_SEGMENT_SIZE, FORMAT_MAX_SEGMENT_SIZE, SEGMENT_SIZE_MIB, SEGMENT_TAG_BYTES } from "../lib/storageGeometry";
import { localeNumberText } from "../format/localeTexts";

export const DEFAULT_MEMORY_BUDGET_BYTES = 64 * MIB;

export type SegmentProfile = "legacy" | "manual" | "auto" | (string & {});
export type SegmentDevice = "desktop" | "mobile" | (string & {});
export type SegmentNetwork = "wired" | "constrained" | (string & {});

export interface SegmentSizeChoice {
  fileSize: number;
  device?: SegmentDevice;
  network?: SegmentNetwork;
  memoryBudgetBytes?: number;
  maxSegments?: number;
  // The largest plaintext segment size to pick; the format's largest when absent.
  maxSegmentSize?: number;
}

export interface SegmentSizeRequest extends SegmentSizeChoice {
  profile?: SegmentProfile;
  segmentSize?: number;
  // The stored segment size of an intent being resumed (tag included when `encrypted`).
  resumeStoredSegmentSize?: number;
  encrypted?: boolean;
}

const ALLOWED_SIZES: readonly number[] = SEGMENT_SIZE_MIB.map((m) => m * MIB);

export function assertFileSize(fileSize: number): void {
  if (!Number.isSafeInteger(fileSize) || fileSize <= 0) throw new Error("fileSize must be a positive safe integer");
}

export function assertMaxSegments(maxSegments: number): void {
  if (!Number.isSafeInteger(maxSegments) || maxSegments < 1 || maxSegments > MAX_SEGMENTS) {
    throw new Error("maxSegments must be a safe integer in 1..150");
  }
}

export function chooseSegmentSize(choice: SegmentSizeChoice): number {
  const { fileSize } = choice;
  const maxSegments = choice.maxSegments ?? MAX_SEGMENTS;
  assertFileSize(fileSize);
  assertMaxSegments(maxSegments);
  const mobile = choice.device === "mobile";
  const largest = choice.maxSegmentSize ?? FORMAT_MAX_SEGMENT_SIZE;
  const base = Math.min(mobile ? (choice.network === "constrained" ? 4 : 8) * MIB : 16 * MIB, largest);
  const needed = Math.ceil(fileSize / maxSegments);
  const target = Math.max(base, needed);
  const budget = choice.memoryBudgetBytes ?? DEFAULT_MEMORY_BUDGET_BYTES;
  const fit = ALLOWED_SIZES.find((size) => size >= target && size <= budget && size <= largest);
  if (fit !== undefined) return fit;
  if (target > largest) {
    throw new Error(`file needs at least ${needed} bytes per segment to stay within ${maxSegments} segments`);
  }
  throw new Error("memory budget cannot satisfy the required segment size");
}

export function resolveSegmentSize(request: SegmentSizeRequest): number {
  const { fileSize } = request;
  const maxSegments = request.maxSegments ?? MAX_SEGMENTS;
  assertFileSize(fileSize);
  assertMaxSegments(maxSegments);
  const budgetMib = request.memoryBudgetBytes === undefined ? 64 : Math.floor(request.memoryBudgetBytes / MIB);
  const checked = (size: number, label: string): number => {
    if (size > budgetMib * MIB) throw new Error(`${label} exceeds the memory budget`);
    if (Math.ceil(fileSize / size) > maxSegments) throw new Error(`${label} exceeds the 150-segment cap`);
    return size;
  };
  if (request.resumeStoredSegmentSize !== undefined) {
    const stored = request.resumeStoredSegmentSize;
    if (!(stored > 0)) throw new Error("resume segment size must be positive");
    const plain = request.encrypted ? stored - SEGMENT_TAG_BYTES : stored;
    if (!ALLOWED_SIZES.includes(plain)) throw new Error("resume segment size is not supported");
    // The intent already exists with this size: the budget and the cap were the creator's
    // concern, and a resume must continue with the size the chain holds.
    return plain;
  }
  if (request.profile === "legacy") return checked(4 * MIB, "legacy segment size");
  if (request.profile === "manual") {
    const size = request.segmentSize ?? 0;
    if (!ALLOWED_SIZES.includes(size)) {
      throw new Error("manual segment size must be an allowed segment size: 4, 8, 16, 32, or 64 MiB");
    }
    return checked(size, "manual segment size");
  }
  return checked(
    chooseSegmentSize({
      fileSize,
      device: request.device ?? "desktop",
      network: request.network ?? "wired",
      memoryBudgetBytes: budgetMib * MIB,
      maxSegments,
      ...(request.maxSegmentSize !== undefined ? { maxSegmentSize: request.maxSegmentSize } : {}),
    }),
    "auto segment size",
  );
}

// The stored size of a segment of `plainSize` bytes: a private segment carries its tag.
export function storedSegmentSizeOf(plainSize: number, encrypted: boolean): number {
  return encrypted ? plainSize + SEGMENT_TAG_BYTES : plainSize;
}

// The largest plaintext segment size whose stored segment the chain accepts: 16 MiB for a public
// file, 8 MiB for a private one.
export function chainMaxPlainSegmentSize(encrypted: boolean): number {
  const fitting = ALLOWED_SIZES.filter((size) => storedSegmentSizeOf(size, encrypted) <= CHAIN_MAX_SEGMENT_SIZE);
  return fitting[fitting.length - 1]!;
}

// The largest plaintext file an upload to the chain takes: 150 segments of that size.
export function chainMaxUploadBytes(encrypted: boolean): number {
  return MAX_SEGMENTS * chainMaxPlainSegmentSize(encrypted);
}

function mibText(bytes: number): string {
  return `${localeNumberText(bytes / MIB, "en-US")} MiB`;
}

// The plaintext segment size of an upload to the chain. A new intent's stored segment stays within
// the chain's 16 MiB: the automatic choice keeps below that bound, and a file too large for 150
// such segments, or a manual size above it, is refused before anything is planned or paid. A
// resume continues with the size the chain already holds.
export function resolveSegmentSizeForChain(request: SegmentSizeRequest): number {
  if (request.resumeStoredSegmentSize !== undefined) return resolveSegmentSize(request);
  const maxSegments = request.maxSegments ?? MAX_SEGMENTS;
  assertFileSize(request.fileSize);
  assertMaxSegments(maxSegments);
  const encrypted = request.encrypted === true;
  const largest = chainMaxPlainSegmentSize(encrypted);
  const kind = encrypted ? "a private file" : "a public file";
  if (request.profile === "manual" && request.segmentSize !== undefined && ALLOWED_SIZES.includes(request.segmentSize) && request.segmentSize > largest) {
    throw new Error(
      `segment size ${mibText(request.segmentSize)} is above the chain's limit: the chain stores segments of at most ${mibText(CHAIN_MAX_SEGMENT_SIZE)}, so ${kind} takes segments of at most ${mibText(largest)}`,
    );
  }
  const limit = maxSegments * largest;
  const manualOrLegacy = request.profile === "manual" || request.profile === "legacy";
  if (!manualOrLegacy && request.fileSize > limit) {
    throw new Error(`file of ${request.fileSize} bytes is above the chain's upload limit of ${mibText(limit)} for ${kind} (${maxSegments} segments of ${mibText(largest)})`);
  }
  const size = resolveSegmentSize({ ...request, maxSegmentSize: largest });
  if (storedSegmentSizeOf(size, encrypted) > CHAIN_MAX_SEGMENT_SIZE) {
    throw new Error(`segment size ${mibText(size)} is above the chain's limit of ${mibText(CHAIN_MAX_SEGMENT_SIZE)} per stored segment`);
  }
  return size;
}

// The segment count of a file of `fileSize` plaintext bytes cut at `segmentSize`.
export function segmentCountOf(fileSize: number, segmentSize: number): number {
  return Math.max(1, Math.ceil(fileSize / segmentSize));
}
