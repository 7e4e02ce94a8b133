// Readers of the chain's parameter answer as the gateway serves it
// ({"params": {...}}), each tolerant of the number, text and coin forms the
// gateway has used.

import { OST_DECIMALS, weiToBigInt } from "./amounts";

// Gas limit of the miner's registration and deregistration transactions.
export const STAKE_GAS_LIMIT = 600_000;

// The least stake the mining logic accepts, whatever the chain says: 500 whole tokens.
export const MINING_STAKE_FLOOR_WEI = 500n * 10n ** BigInt(OST_DECIMALS);

const DEFAULT_REWARD_CAPACITY_BYTES_PER_OST = 1_000_000_000;

// The chain reads a voluntary cancellation fee of 0 (or none) as its default, 1000 bps.
const DEFAULT_VOLUNTARY_CANCELLATION_FEE_BPS = 1000;

// A parameter given as wei (number, decimal text, big integer) or as a coin
// ({"denom": ..., "amount": ...}).
export function paramWei(value: unknown): bigint {
  if (value !== null && typeof value === "object" && "amount" in value) {
    return weiToBigInt((value as { amount: unknown }).amount);
  }
  return weiToBigInt(value);
}

// A count given as a number or numeric text, rounded down; null for an empty,
// non-finite or negative value.
export function paramCount(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "string" && value.trim() === "") return null;
  if (typeof value !== "number" && typeof value !== "string") return null;
  const n = Number(value);
  if (!Number.isFinite(n) || n < 0) return null;
  return Math.floor(n);
}

function paramsOf(answer: unknown): Record<string, unknown> {
  if (answer === null || typeof answer !== "object") return {};
  const params = (answer as { params?: unknown }).params;
  return params !== null && typeof params === "object" ? (params as Record<string, unknown>) : {};
}

export function minMinerStakeWei(answer: unknown): bigint {
  const chain = paramWei(paramsOf(answer).min_miner_stake);
  return chain > MINING_STAKE_FLOOR_WEI ? chain : MINING_STAKE_FLOOR_WEI;
}

export function rewardCapacityBytesPerOstOf(answer: unknown): number {
  const n = paramCount(paramsOf(answer).reward_capacity_bytes_per_ost);
  return n === null || n === 0 ? DEFAULT_REWARD_CAPACITY_BYTES_PER_OST : n;
}

export function minMinerCapacityBytesOf(answer: unknown): number {
  return paramCount(paramsOf(answer).min_miner_capacity_bytes) ?? 0;
}

// The rate, in basis points, charged on the escrow when an unfinished upload is
// terminated or lets its deadline lapse.
export function voluntaryCancellationFeeBpsOf(answer: unknown): number {
  const n = paramCount(paramsOf(answer).voluntary_cancellation_fee_bps);
  return n === null || n === 0 ? DEFAULT_VOLUNTARY_CANCELLATION_FEE_BPS : n;
}

// A rate in basis points as the exact percent the texts show next to "%": 1050 bps is
// "10.5", 1 bp is "0.01", 2500 bps is "25" (no rounding, no trailing zeros).
export function percentTextOfBps(bps: number): string {
  if (!Number.isFinite(bps) || bps < 0) return "0";
  const whole = BigInt(Math.floor(bps));
  const cents = (whole % 100n).toString().padStart(2, "0").replace(/0+$/, "");
  const units = (whole / 100n).toString();
  return cents === "" ? units : `${units}.${cents}`;
}
