// How stake, declared capacity and the data disk relate: every whole staked token covers
// the chain's `reward_capacity_bytes_per_ost` bytes, the capacity is bounded by the free
// disk and the stake from above and by the chain minimum and the stored bytes from below.
// Stakes are wei as big integers; byte figures are whole numbers held as doubles, capped at
// the largest integer a double holds exactly. Products and quotients of the two are worked
// out in big integers so that large figures neither overflow nor round.

import { WEI_PER_OST } from "./startRequirements";

export { WEI_PER_OST };
export const DEFAULT_REWARD_CAPACITY_BYTES_PER_OST = 1_000_000_000;
export const MAX_SAFE_BYTES = Number.MAX_SAFE_INTEGER;

// A byte figure as a whole, non-negative, safe number; anything else is 0.
export function sanitizeBytes(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return 0;
  return Math.min(Math.floor(value), MAX_SAFE_BYTES);
}

// The rate as whole bytes per token, or null when it is not usable.
function wholeRate(rate: number): number | null {
  if (typeof rate !== "number" || !Number.isFinite(rate)) return null;
  const r = Math.floor(rate);
  return r > 0 ? Math.min(r, MAX_SAFE_BYTES) : null;
}

function wholeTokens(stakeWei: bigint): bigint {
  return stakeWei > 0n ? stakeWei / WEI_PER_OST : 0n;
}

function capBytes(value: bigint): number {
  return value > BigInt(MAX_SAFE_BYTES) ? MAX_SAFE_BYTES : Number(value);
}

export function stakeCapacityBytes(stakeWei: bigint, rate: number): number | null {
  const r = wholeRate(rate);
  if (r === null) return null;
  return capBytes(wholeTokens(stakeWei) * BigInt(r));
}

// The stake in whole tokens, as wei, that covers the capacity.
export function stakeWeiForCapacity(capacityBytes: number, rate: number): bigint {
  const r = wholeRate(rate);
  if (r === null) return 0n;
  const c = sanitizeBytes(capacityBytes);
  if (c === 0) return 0n;
  const big = BigInt(r);
  return ((BigInt(c) + big - 1n) / big) * WEI_PER_OST;
}

export type ClampReason = "disk" | "stake" | null;

export interface CapacityClampInput {
  capacityBytes: number;
  diskFreeBytes: number | null | undefined;
  stakeWei: bigint;
  rewardCapacityBytesPerOst: number;
}

// The capacity lowered to the free disk, then to what the stake covers; the reason names
// the limit applied last.
export function miningCapacityClamp(input: CapacityClampInput): { capacityBytes: number; clampedBy: ClampReason } {
  let cap = sanitizeBytes(input.capacityBytes);
  let clampedBy: ClampReason = null;
  if (typeof input.diskFreeBytes === "number" && Number.isFinite(input.diskFreeBytes)) {
    const free = sanitizeBytes(input.diskFreeBytes);
    if (free < cap) {
      cap = free;
      clampedBy = "disk";
    }
  }
  const covered = stakeCapacityBytes(input.stakeWei, input.rewardCapacityBytesPerOst);
  if (covered !== null && covered < cap) {
    cap = covered;
    clampedBy = "stake";
  }
  return { capacityBytes: cap, clampedBy };
}

export interface CapacityBounds {
  min: number;
  max: number | null;
}

export interface CapacityBoundsInput {
  diskFreeBytes: number | null | undefined;
  stakeWei: bigint;
  rewardCapacityBytesPerOst: number;
  minCapacityBytes: number;
  usedBytes: number;
}

// The free disk when it is a finite number above 0, as whole bytes, else null.
function usableFree(diskFreeBytes: number | null | undefined): number | null {
  if (typeof diskFreeBytes !== "number" || !Number.isFinite(diskFreeBytes) || diskFreeBytes <= 0) return null;
  return sanitizeBytes(diskFreeBytes);
}

function smallest(values: readonly (number | null)[]): number | null {
  const present = values.filter((v): v is number => v !== null);
  return present.length === 0 ? null : Math.min(...present);
}

export function capacityBounds(input: CapacityBoundsInput): CapacityBounds {
  const min = Math.max(sanitizeBytes(input.minCapacityBytes), sanitizeBytes(input.usedBytes));
  const covered = stakeCapacityBytes(input.stakeWei, input.rewardCapacityBytesPerOst);
  return { min, max: smallest([usableFree(input.diskFreeBytes), covered]) };
}

// Within the bounds; when the upper bound lies below the lower one the upper one wins. A
// capacity that is not a positive number stays unset (0).
export function clampCapacityToBounds(capacity: number, bounds: CapacityBounds): number {
  if (typeof capacity !== "number" || !Number.isFinite(capacity) || capacity <= 0) return 0;
  let value = Math.max(Math.floor(capacity), bounds.min);
  if (bounds.max !== null) value = Math.min(value, bounds.max);
  return value;
}

export type PairingBind = "min" | "disk" | "stake" | null;

export interface MiningPairingInput extends CapacityBoundsInput {
  capacityBytes: number;
  minStakeWei: bigint;
}

export interface MiningPairing {
  targetBytes: number;
  requiredStakeWei: bigint;
  coveredBytes: number | null;
  effectiveBytes: number;
  shortfallWei: bigint;
  bind: PairingBind;
  coveragePct: number | null;
  idleStakeWei: bigint;
  idleCoverageBytes: number;
}

export function miningPairing(input: MiningPairingInput): MiningPairing {
  const rate = input.rewardCapacityBytesPerOst;
  const covered = stakeCapacityBytes(input.stakeWei, rate);
  const free = usableFree(input.diskFreeBytes);
  let target = sanitizeBytes(input.capacityBytes);
  if (target === 0) target = smallest([free, covered]) ?? 0;

  const forTarget = stakeWeiForCapacity(target, rate);
  const required = forTarget > input.minStakeWei ? forTarget : input.minStakeWei;
  const shortfall = required > input.stakeWei ? required - input.stakeWei : 0n;

  const bounds = capacityBounds(input);
  const effective = clampCapacityToBounds(target, bounds);

  let bind: PairingBind = null;
  if (target > 0 && target < bounds.min) bind = "min";
  else if (effective < target) bind = free !== null && (covered === null || free <= covered) ? "disk" : "stake";

  const staked = wholeTokens(input.stakeWei) * WEI_PER_OST;
  const idleStakeWei = staked > required ? staked - required : 0n;
  const idleCoverageBytes = covered !== null && covered > target ? covered - target : 0;

  let coveragePct: number | null;
  if (target === 0) coveragePct = null;
  else if (covered === null) coveragePct = 100;
  else coveragePct = Math.min(100, Math.floor((covered / target) * 1000) / 10);

  return {
    targetBytes: target,
    requiredStakeWei: required,
    coveredBytes: covered,
    effectiveBytes: effective,
    shortfallWei: shortfall,
    bind,
    coveragePct,
    idleStakeWei,
    idleCoverageBytes,
  };
}

// A finite, non-negative number (fractions kept), else 0.
function nonNegative(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// The capacity still open to new assignments: the gateway's own figure when it gives one,
// else what the announced capacity leaves beside the used and reserved bytes.
export function routableCapacityBytes(input: { routableBytes?: number | null; announcedBytes: number; usedBytes: number; reservedBytes: number }): number {
  if (typeof input.routableBytes === "number" && Number.isFinite(input.routableBytes)) {
    return sanitizeBytes(input.routableBytes);
  }
  const open = sanitizeBytes(input.announcedBytes) - (nonNegative(input.usedBytes) + nonNegative(input.reservedBytes));
  return Math.max(0, open);
}
