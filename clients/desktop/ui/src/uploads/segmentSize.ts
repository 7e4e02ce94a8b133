// The plaintext segment size of an upload. A file of N bytes cut at S bytes has max(1, ceil(N/S))
// segments, segment i holding bytes [i*S, min((i+1)*S, N)); only the last may be shorter. S is
// one of 4, 8, 16, 32 or 64 MiB and a file has at most 150 segments; a private file stores each
// segment with its 16-byte tag, so the chain records S + 16 as its segment size.

export const MIB = 1_048_576;
export const SEGMENT_SIZE_MIB = [4, 8, 16, 32, 64] as const;
export const CHAIN_MAX_SEGMENT_SIZE = 64 * MIB;
export const MAX_SEGMENTS = 150;
export const DEFAULT_MEMORY_BUDGET_BYTES = 64 * MIB;
export const SEGMENT_TAG_BYTES = 16;

export type SegmentProfile = "legacy" | "manual" | "auto" | (string & {});
export type SegmentDevice = "desktop" | "mobile" | (string & {});
export type SegmentNetwork = "wired" | "constrained" | (string & {});

export interface SegmentSizeChoice {
  fileSize: number;
  device?: SegmentDevice;
  network?: SegmentNetwork;
  memoryBudgetBytes?: number;
  maxSegments?: number;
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
  const base = mobile ? (choice.network === "constrained" ? 4 : 8) * MIB : 16 * MIB;
  const needed = Math.ceil(fileSize / maxSegments);
  const target = Math.max(base, needed);
  const budget = choice.memoryBudgetBytes ?? DEFAULT_MEMORY_BUDGET_BYTES;
  const fit = ALLOWED_SIZES.find((size) => size >= target && size <= budget);
  if (fit !== undefined) return fit;
  if (target > CHAIN_MAX_SEGMENT_SIZE) {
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
    }),
    "auto segment size",
  );
}

export function resolveSegmentSizeForChain(request: SegmentSizeRequest): number {
  const size = resolveSegmentSize(request);
  if (size > CHAIN_MAX_SEGMENT_SIZE) throw new Error("segment size exceeds the chain MaxSegmentSize (64 MiB)");
  return size;
}

// The segment count of a file of `fileSize` plaintext bytes cut at `segmentSize`.
export function segmentCountOf(fileSize: number, segmentSize: number): number {
  return Math.max(1, Math.ceil(fileSize / segmentSize));
}
