// What the mining page's sections compute from their inputs: other-wallet mining, the miner's
// standing on the chain, the redemption's state and the start button's blockers.
import { weiToOstNumber } from "../../format/amounts";
import { shortAddress } from "../../format/address";
import { redeemRemainingSeconds } from "../../mining/countdown";
import { capacityPendingForStart, isHttpEndpoint } from "../../mining/startRequirements";
import type { MiningViewProps } from "./miningViewTypes";

const bigOf = (value: unknown): bigint => (typeof value === "string" && /^\d+$/.test(value.trim()) ? BigInt(value.trim()) : 0n);
export const countOf = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface MiningDerived {
  otherWallet: boolean;
  registered: boolean;
  onChainStakeWei: bigint;
  stakeMet: boolean;
  redeemPending: boolean;
  redeemSettling: boolean;
  capacityPending: boolean;
  chainRpcInvalid: boolean;
  rewardsTotal: number;
  storageRewards: number;
  // Whether the record splits its rewards into storage, repair and retrieval. A chain that keeps
  // only the total answers every kind with 0 while the total grows: those zeros are not earnings.
  rewardKindsReported: boolean;
  proofOk: number;
  proofBad: number;
  announcedCapacity: number;
  freeDisk: number;
  ownerShort: string;
}

export function deriveMining(view: MiningViewProps, nowMs: number): MiningDerived {
  const stats = view.minerStats;
  const runtime = view.runtime;
  const selected = view.selectedWallet?.address ?? "";
  const otherWallet = runtime.running && runtime.minerAddress !== "" && selected !== "" && runtime.minerAddress.toLowerCase() !== selected.toLowerCase();
  const registered = typeof stats?.miner_address === "string" && stats.miner_address !== "";
  const onChainStakeWei = bigOf(stats?.stake);
  const redeemAt = countOf(stats?.redeem_at_unix);
  const remaining = redeemAt > 0 ? redeemRemainingSeconds(redeemAt, Math.floor(nowMs / 1000)) : 0;
  const capacityOnChain = countOf(stats?.capacity_bytes);
  return {
    otherWallet,
    registered,
    onChainStakeWei,
    stakeMet: view.stakeRequiredWei <= 0n || onChainStakeWei >= view.stakeRequiredWei,
    redeemPending: redeemAt > 0 && remaining > 0,
    redeemSettling: redeemAt > 0 && remaining <= 0,
    capacityPending: capacityPendingForStart(registered, view.config.capacity, capacityOnChain),
    chainRpcInvalid: view.config.chainRpc.trim() !== "" && !isHttpEndpoint(view.config.chainRpc),
    rewardsTotal: weiToOstNumber(stats?.rewards),
    storageRewards: weiToOstNumber(stats?.storage_rewards),
    rewardKindsReported: bigOf(stats?.rewards) === 0n || [stats?.storage_rewards, stats?.repair_rewards, stats?.retrieval_rewards].some((kind) => bigOf(kind) > 0n),
    proofOk: countOf(stats?.proof_success),
    proofBad: countOf(stats?.proof_failure),
    announcedCapacity: typeof stats?.capacity_bytes === "number" ? stats.capacity_bytes : view.config.capacity,
    freeDisk: view.diskInfo?.freeBytes ?? 0,
    ownerShort: shortAddress(runtime.minerAddress),
  };
}

// The start button's tooltip key and values: the first reason that applies, or null.
export function startBlockReason(view: MiningViewProps, d: MiningDerived): { key: string; values?: Record<string, string> } | null {
  if (view.cleanup.running) return { key: "min_cleanup_running" };
  if (d.otherWallet) return { key: "min_start_blocked_other_wallet", values: { owner: d.ownerShort } };
  if (d.redeemPending || d.redeemSettling) return { key: "min_start_blocked_redeeming" };
  if (d.capacityPending) return { key: "min_start_blocked_capacity" };
  if (d.chainRpcInvalid) return { key: "min_err_chain_rpc" };
  if (!d.stakeMet) return { key: "min_stake_need_first" };
  return null;
}

export function startDisabled(view: MiningViewProps, d: MiningDerived): boolean {
  return (
    !view.bridgePresent ||
    view.runtime.running ||
    view.runtime.stopping ||
    view.busy === "mining" ||
    view.cleanup.running ||
    !d.stakeMet ||
    d.redeemPending ||
    d.redeemSettling ||
    d.capacityPending ||
    d.chainRpcInvalid
  );
}

// `canStop` is read from the native status with the running flag standing in when absent.
export function stopDisabled(view: MiningViewProps): boolean {
  return !view.bridgePresent || !view.runtime.canStop || view.busy === "mining-stop" || view.runtime.stopping;
}
