// What the stake and storage configuration shows, worked out from the page's inputs on every
// render with the mining logic's rules: the stake floor and the stake field's checks, the
// capacity bounds and errors, the chips and presets, the pairing of stake and capacity, and the
// TiB/GiB capacity field. Amounts are wei as big integers, sizes whole bytes.
import { formatWeiOst, parseOstToWei, weiToBigInt } from "../../format/amounts";
import { minMinerCapacityBytesOf, paramWei, rewardCapacityBytesPerOstOf } from "../../format/chainParams";
import { type CapacityBounds, type MiningPairing, capacityBounds, clampCapacityToBounds, miningPairing, sanitizeBytes, stakeCapacityBytes, stakeWeiForCapacity } from "../../mining/stakeCapacity";
import {
  MIN_MINING_STAKE_WEI,
  WEI_PER_OST,
  capacityPendingForStart,
  isHttpEndpoint,
  isListenAddr,
  isMultiaddr,
  isPeerList,
  isStakeText,
  miningDataDirLocked,
  miningStakeFloorWei,
} from "../../mining/startRequirements";
import type { CapacityUnit } from "../../app/store/types";

export const UNIT_BYTES: Readonly<Record<CapacityUnit, number>> = { TiB: 2 ** 40, GiB: 2 ** 30 };

// The capacity field's text: the bytes in the unit, rounded to four decimals.
export function capacityFieldText(bytes: number, unit: CapacityUnit): string {
  const value = Math.round((sanitizeBytes(bytes) / UNIT_BYTES[unit]) * 10_000) / 10_000;
  return String(value);
}

// The bytes a typed capacity stands for; null for text that is no number or is negative, and
// for a field left empty (a number field also reads empty while it holds an unfinished "-" or
// "1e"): the field then keeps what was stored.
export function capacityFromField(text: string, unit: CapacityUnit): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value < 0) return null;
  return Math.round(value * UNIT_BYTES[unit]);
}

// A stake as the full-precision token text the stake field holds.
export function stakeText(wei: bigint): string {
  return formatWeiOst(wei, 18);
}

export interface StakeConfigInput {
  config: { stake: string; capacity: number };
  chainStatus: unknown;
  minerStats: { miner_address?: string; stake?: string; used_bytes?: number; capacity_bytes?: number } | null;
  stakeRequiredWei: bigint;
  balanceWei: bigint | null;
  diskFreeBytes: number;
}

export type StakeHint = "min_stake_invalid" | "min_stake_min_hint" | "min_stake_over_balance" | null;
export type CapacityError = "min_capacity_below_used" | "min_capacity_over_disk" | "min_capacity_over_stake" | "min_capacity_below_min";

export interface Chip {
  key: string;
  wei: bigint;
}

export interface Preset {
  key: "min_pair_preset_min" | "min_pair_preset_full" | "min_pair_preset_allin";
  stakeWei: bigint;
  capacityBytes: number | null;
  enabled: boolean;
  note: string;
}

export interface StakeConfigModel {
  chainParamWei: bigint;
  floorWei: bigint;
  chainFloorNotice: boolean;
  registered: boolean;
  hasStake: boolean;
  onChainStakeWei: bigint;
  enteredWei: bigint;
  stakeHint: StakeHint;
  stakeBlocked: "min_stake_need_amount" | Exclude<StakeHint, null> | null;
  perTokenBytes: number;
  minCapacityBytes: number;
  usedBytes: number;
  plannedStakeWei: bigint;
  bounds: CapacityBounds;
  boundsInverted: boolean;
  coveredBytes: number | null;
  capacityErrors: CapacityError[];
  targetBytes: number;
  stakeForTargetWei: bigint;
  stakeChips: Chip[];
  dataDirLocked: boolean;
  capacityPending: boolean;
  pairing: MiningPairing;
  presets: Preset[];
}

const bigMax = (a: bigint, b: bigint) => (a > b ? a : b);

function paramsOf(status: unknown): Record<string, unknown> {
  const params = status !== null && typeof status === "object" ? (status as { params?: unknown }).params : undefined;
  return params !== null && typeof params === "object" ? (params as Record<string, unknown>) : {};
}

// The smaller of two sizes, either alone when the other is unknown.
function smaller(a: number | null, b: number | null): number | null {
  if (a === null) return b;
  if (b === null) return a;
  return Math.min(a, b);
}

function presetsOf(m: Pick<StakeConfigModel, "floorWei" | "perTokenBytes" | "minCapacityBytes" | "usedBytes">, free: number | null, balanceWei: bigint | null): Preset[] {
  const capacityFor = (stakeWei: bigint): number | null => {
    const cap = smaller(free, stakeCapacityBytes(stakeWei, m.perTokenBytes));
    if (cap === null) return null;
    const bounds = capacityBounds({ diskFreeBytes: free, stakeWei, rewardCapacityBytesPerOst: m.perTokenBytes, minCapacityBytes: m.minCapacityBytes, usedBytes: m.usedBytes });
    return clampCapacityToBounds(cap, bounds);
  };
  const minimum: Preset = {
    key: "min_pair_preset_min",
    stakeWei: m.floorWei,
    capacityBytes: capacityFor(m.floorWei),
    enabled: false,
    note: "min_pair_preset_min_note",
  };
  minimum.enabled = minimum.capacityBytes !== null && m.floorWei > 0n;

  const wholeBalance = balanceWei === null ? null : (balanceWei / WEI_PER_OST) * WEI_PER_OST;
  const fullCap = smaller(free, wholeBalance === null ? null : stakeCapacityBytes(wholeBalance, m.perTokenBytes));
  const fullStake = bigMax(m.floorWei, fullCap === null ? 0n : stakeWeiForCapacity(fullCap, m.perTokenBytes));
  const covers = balanceWei === null || balanceWei >= fullStake;
  const full: Preset = {
    key: "min_pair_preset_full",
    stakeWei: fullStake,
    capacityBytes: fullCap === null ? null : capacityFor(fullStake),
    enabled: fullCap !== null && covers,
    note: covers ? "min_pair_preset_full_note" : "min_pair_preset_full_short",
  };

  const allInStake = wholeBalance ?? 0n;
  const allIn: Preset = {
    key: "min_pair_preset_allin",
    stakeWei: allInStake,
    capacityBytes: full.capacityBytes === null ? null : capacityFor(allInStake),
    enabled: allInStake > 0n && allInStake >= m.floorWei && fullCap !== null,
    note: "min_pair_preset_allin_note",
  };
  return [minimum, full, allIn];
}

export function stakeConfigModel(input: StakeConfigInput): StakeConfigModel {
  const chainParamWei = paramWei(paramsOf(input.chainStatus).min_miner_stake);
  const floorWei = miningStakeFloorWei(chainParamWei);
  const stats = input.minerStats;
  const registered = typeof stats?.miner_address === "string" && stats.miner_address !== "";
  const onChainStakeWei = typeof stats?.stake === "string" && /^\d+$/.test(stats.stake) ? BigInt(stats.stake) : 0n;
  const hasStake = onChainStakeWei > 0n;
  const enteredWei = BigInt(parseOstToWei(input.config.stake ?? "") ?? "0");

  const invalid = !isStakeText(input.config.stake ?? "");
  const belowFloor = !registered && floorWei > 0n && enteredWei < floorWei;
  const overBalance = input.balanceWei !== null && enteredWei > input.balanceWei;
  const stakeHint: StakeHint = invalid ? "min_stake_invalid" : belowFloor ? "min_stake_min_hint" : overBalance ? "min_stake_over_balance" : null;
  const stakeBlocked = enteredWei === 0n ? "min_stake_need_amount" : stakeHint;

  const perTokenBytes = rewardCapacityBytesPerOstOf(input.chainStatus);
  const minCapacityBytes = minMinerCapacityBytesOf(input.chainStatus);
  const usedBytes = sanitizeBytes(stats?.used_bytes ?? 0);
  const plannedStakeWei = registered ? onChainStakeWei + enteredWei : enteredWei > floorWei ? enteredWei : floorWei;
  const free = input.diskFreeBytes > 0 ? sanitizeBytes(input.diskFreeBytes) : null;
  const bounds = capacityBounds({ diskFreeBytes: free, stakeWei: plannedStakeWei, rewardCapacityBytesPerOst: perTokenBytes, minCapacityBytes, usedBytes });
  const boundsInverted = bounds.max !== null && bounds.max < bounds.min;
  const coveredBytes = stakeCapacityBytes(hasStake ? onChainStakeWei : input.stakeRequiredWei, perTokenBytes);

  const capacity = sanitizeBytes(input.config.capacity);
  const capacityErrors: CapacityError[] = [];
  if (usedBytes > capacity) capacityErrors.push("min_capacity_below_used");
  if (free !== null && capacity > free) capacityErrors.push("min_capacity_over_disk");
  if (coveredBytes !== null && capacity > coveredBytes) capacityErrors.push("min_capacity_over_stake");
  if (capacity > 0 && capacity < minCapacityBytes) capacityErrors.push("min_capacity_below_min");

  const targetBytes = capacity > 0 ? capacity : (free ?? 0);
  const stakeForTargetWei = stakeWeiForCapacity(targetBytes, perTokenBytes);
  const stakeChips: Chip[] = [];
  if (!hasStake) {
    if (floorWei > 0n) stakeChips.push({ key: "min_stake_chip_min", wei: floorWei });
    if (targetBytes > 0 && stakeForTargetWei > floorWei) stakeChips.push({ key: capacity > 0 ? "min_stake_chip_cover" : "min_stake_chip_disk", wei: stakeForTargetWei });
  } else {
    if (registered && onChainStakeWei < floorWei) stakeChips.push({ key: "min_stake_chip_floor_gap", wei: floorWei - onChainStakeWei });
    if (stakeForTargetWei > onChainStakeWei) stakeChips.push({ key: capacity > 0 ? "min_stake_chip_gap" : "min_stake_chip_disk_gap", wei: stakeForTargetWei - onChainStakeWei });
  }

  const pairing = miningPairing({
    capacityBytes: capacity,
    diskFreeBytes: free,
    stakeWei: plannedStakeWei,
    minStakeWei: floorWei,
    rewardCapacityBytesPerOst: perTokenBytes,
    minCapacityBytes,
    usedBytes,
  });
  const base = { floorWei, perTokenBytes, minCapacityBytes, usedBytes };
  return {
    chainParamWei,
    floorWei,
    chainFloorNotice: chainParamWei > MIN_MINING_STAKE_WEI,
    registered,
    hasStake,
    onChainStakeWei,
    enteredWei,
    stakeHint,
    stakeBlocked,
    perTokenBytes,
    minCapacityBytes,
    usedBytes,
    plannedStakeWei,
    bounds,
    boundsInverted,
    coveredBytes,
    capacityErrors,
    targetBytes,
    stakeForTargetWei,
    stakeChips,
    dataDirLocked: miningDataDirLocked(registered, usedBytes),
    capacityPending: capacityPendingForStart(registered, capacity, sanitizeBytes(stats?.capacity_bytes ?? 0)),
    pairing,
    presets: registered ? [] : presetsOf(base, free, input.balanceWei),
  };
}

// The wallet balance of an account answer as an integer, or null.
export function balanceOf(account: unknown): bigint | null {
  if (account === null || typeof account !== "object") return null;
  const balance = (account as { balance?: unknown }).balance;
  if (balance === undefined || balance === null) return null;
  return weiToBigInt(balance);
}

export type AdvancedField = "addr" | "endpoint" | "minerBin" | "p2pListen" | "p2pPeers" | "chainRpc";

// The hint an advanced field's entry earns, or null when it passes (or is not checked).
export function advancedFieldError(field: AdvancedField, value: string): string | null {
  const filled = value.trim() !== "";
  switch (field) {
    case "addr":
      return isListenAddr(value) ? null : "min_err_listen_format";
    case "endpoint":
      return isHttpEndpoint(value) ? null : "min_err_endpoint_format";
    case "p2pListen":
      return !filled || isMultiaddr(value) ? null : "min_err_multiaddr";
    case "p2pPeers":
      return isPeerList(value) ? null : "min_err_peers";
    case "chainRpc":
      return isHttpEndpoint(value) ? null : "min_err_chain_rpc";
    default:
      return null;
  }
}
