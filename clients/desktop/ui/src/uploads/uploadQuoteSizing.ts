// The sizes an upload page quotes for, the stored geometry of each, and the budgets derived from
// the quotes (a prepaid session's gas, an agent key's allowance).
import { CHAIN_MAX_SEGMENTS, DEFAULT_SEGMENT_SIZE, SEGMENT_TAG_BYTES } from "../lib/storageGeometry";

// The bundle archive's overhead: one header per file and the manifest.
const BUNDLE_BYTES_PER_FILE = 256;
const BUNDLE_BYTES_FIXED = 4_096;
const SESSION_GAS_RESERVE_WEI = 500_000_000_000_000_000n;

export function uploadQuoteSizes(files: ReadonlyArray<{ size: number }>, asBundle: boolean, textBytes?: number): number[] {
  const sizes = asBundle && files.length > 1 ? [files.reduce((n, f) => n + f.size, 0) + BUNDLE_BYTES_PER_FILE * files.length + BUNDLE_BYTES_FIXED] : files.map((f) => f.size);
  if (textBytes !== undefined && textBytes > 0) sizes.push(textBytes);
  return sizes;
}

// The first size that needs more than the chain's 150 segments, else −1.
export function oversizedUploadIndex(sizes: readonly number[], segmentSizes: ReadonlyArray<number | undefined>): number {
  return sizes.findIndex((size, i) => Math.ceil(size / (segmentSizes[i] || DEFAULT_SEGMENT_SIZE)) > CHAIN_MAX_SEGMENTS);
}

// The file size the chain records: a private file carries one tag per segment.
export function chainFileSizeOf(plainSize: number, encrypted: boolean, storedSegmentSize: number): number {
  if (!encrypted) return plainSize;
  const stored = storedSegmentSize > 0 ? storedSegmentSize : DEFAULT_SEGMENT_SIZE + SEGMENT_TAG_BYTES;
  return plainSize + SEGMENT_TAG_BYTES * Math.max(1, Math.ceil(plainSize / (stored - SEGMENT_TAG_BYTES)));
}

// The segment-size choice of the segment format for one file (its `resolveSegmentSizeForChain`).
export type ChainSegmentSizeResolver = (input: { fileSize: number; profile: string; device: string; network: string; encrypted: boolean }) => number;

export interface UploadQuoteGeometry {
  plainSize: number;
  plainSegmentSize: number;
  storedSize: number;
  storedSegmentSize: number;
}

export function resolveUploadQuoteGeometry(sizes: readonly number[], encrypted: boolean, resolveSegmentSize: ChainSegmentSizeResolver): UploadQuoteGeometry[] {
  return sizes.map((plainSize) => {
    const plainSegmentSize = resolveSegmentSize({ fileSize: plainSize, profile: "auto", device: "desktop", network: "wired", encrypted });
    const storedSegmentSize = encrypted ? plainSegmentSize + SEGMENT_TAG_BYTES : plainSegmentSize;
    return { plainSize, plainSegmentSize, storedSize: chainFileSizeOf(plainSize, encrypted, storedSegmentSize), storedSegmentSize };
  });
}

// A prepaid session's gas escrow: four times the estimate and half a token.
export function sessionGasBudgetWei(estimatedGas: bigint): bigint {
  return 4n * estimatedGas + SESSION_GAS_RESERVE_WEI;
}

// An agent key's limit as the gateway writes it; −1 means unlimited, anything unreadable 0.
export function agentLimitWei(value: unknown): bigint {
  if (typeof value !== "string") return 0n;
  const t = value.trim();
  return /^-?[0-9]+$/.test(t) ? BigInt(t) : 0n;
}

export interface AgentAllowance {
  totalLimit?: string;
  totalRemaining?: string;
  dailyLimit?: string;
  dailyRemaining?: string;
}

// Which of an agent key's allowances a cost would exceed, total before daily.
export function agentAllowanceShortfall(cost: bigint, allowance?: AgentAllowance | null): "allowance_total" | "allowance_daily" | null {
  if (!allowance) return null;
  if (agentLimitWei(allowance.totalLimit) !== -1n && agentLimitWei(allowance.totalRemaining) < cost) return "allowance_total";
  if (agentLimitWei(allowance.dailyLimit) !== -1n && agentLimitWei(allowance.dailyRemaining) < cost) return "allowance_daily";
  return null;
}
