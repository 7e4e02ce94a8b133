// The rules of delegating to the chain's validators: the delegation minimum, the checks an
// amount passes before it is confirmed, the quick shares of a delegation, the authorisation
// fingerprints, the kinds of staking transactions, and the time left on an unbonding entry.
// Amounts are wei as big integers; the checks answer text keys, which the views translate.

import { parseOstToWei } from "../format/amounts";
import type { Locale } from "./texts";
import { redeemCountdownParts, writeUnits } from "./countdown";
import { WEI_PER_OST } from "./startRequirements";

export const MIN_DELEGATION_WEI = 1000n * WEI_PER_OST;
// What a delegation keeps back for its fee.
export const STAKING_FEE_RESERVE_WEI = WEI_PER_OST;

export type StakeAction = "delegate" | "undelegate";
export type StakingRecordKind = "delegate" | "undelegate" | "claim";

export function stakeMemo(action: StakeAction): string {
  return `ostrel-${action}`;
}
export const CLAIM_REWARD_MEMO = "zelk-claim-reward";

export function stakeFingerprint(action: StakeAction, validator: string, wei: bigint): string {
  return `stake:${action}:${validator}:${wei.toString()}`;
}

export function claimFingerprint(validator: string): string {
  return `claim-reward:${validator}`;
}

// A reward claim is checked first, as "withdrawdelegatorreward" holds "delegat"; an
// undelegation before a delegation for the same reason.
export function stakingRecordKind(txType: unknown): StakingRecordKind | null {
  if (typeof txType !== "string") return null;
  const type = txType.toLowerCase();
  if (type.includes("withdraw_rewards") || type.includes("withdrawdelegatorreward")) return "claim";
  if (type.includes("undelegate")) return "undelegate";
  if (type.includes("delegate")) return "delegate";
  return null;
}

export type AmountCheck = { ok: true; wei: bigint } | { ok: false; error: "wallet_err_amount" | "st_err_min" | "st_err_over" };

// What the confirmation of a delegation or an undelegation refuses, in the order it is checked:
// an amount that is not a positive token amount, a delegation below the minimum, an
// undelegation above what is delegated to that validator.
export function checkStakeAmount(action: StakeAction, text: string, delegatedWei: bigint): AmountCheck {
  const parsed = parseOstToWei(text);
  if (parsed === null) return { ok: false, error: "wallet_err_amount" };
  const wei = BigInt(parsed);
  if (action === "delegate" && wei < MIN_DELEGATION_WEI) return { ok: false, error: "st_err_min" };
  if (action === "undelegate" && wei > delegatedWei) return { ok: false, error: "st_err_over" };
  return { ok: true, wei };
}

// The quick share of a delegation: percent of it by integer division, the whole at 100.
export function delegationShareWei(delegatedWei: bigint, percent: number): bigint {
  if (delegatedWei <= 0n) return 0n;
  if (percent >= 100) return delegatedWei;
  return (delegatedWei * BigInt(Math.max(0, Math.trunc(percent)))) / 100n;
}

// The time left on an unbonding entry: none without a time, "ready" once it is due, else the
// two largest units without leading zeros ("2d 5h", "5h 7m", "7m 9s"; "2 天 5 小时" in Chinese).
export type UnbondingLeft = { state: "none" } | { state: "ready" } | { state: "left"; text: string };

export function unbondingLeft(maturesAtUnix: unknown, nowUnix: number, locale: Locale): UnbondingLeft {
  const at = typeof maturesAtUnix === "number" ? maturesAtUnix : Number(maturesAtUnix);
  if (maturesAtUnix === null || maturesAtUnix === undefined || maturesAtUnix === "" || !Number.isFinite(at) || at <= 0) return { state: "none" };
  const left = Math.floor(at - nowUnix);
  if (left <= 0) return { state: "ready" };
  return { state: "left", text: writeUnits(locale, redeemCountdownParts(left), 2, false) };
}
