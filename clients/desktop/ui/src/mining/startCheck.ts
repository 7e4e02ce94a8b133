// The start action's checks, in the order the mining page applies them, over facts the page
// has gathered: the first refusal wins and names its text key with the values for its
// placeholders. The custom-program confirmation comes before and the `mining_start` call
// after; both are the page's.

import { formatTokenAmount } from "../format/amounts";
import { formatSize } from "../format/sizes";
import { miningMinFreeDiskBytes, miningStakeFloorWei, miningStartRequirement, effectiveMiningStakeWei } from "./startRequirements";
import type { DataDirInfo } from "./status";
import type { Locale } from "./texts";
import { localeDateTimeText } from "../format/localeTexts";

export interface MiningStartFacts {
  locale: Locale;
  hasBridge: boolean;
  walletUnlocked: boolean;
  walletAddress: string;
  cleanupRunning: boolean;
  minerRunning: boolean;
  // `minerAddress` of the running miner's status.
  runningMinerAddress: string;
  // The data directory answer; null when asking failed, which does not refuse the start.
  dataDir: DataDirInfo | null;
  // Unix second from which a redeeming stake is free; null when the stake is not redeeming.
  redeemAtUnix: number | null;
  nowUnix: number;
  network: string;
  // The free disk a start needs, when given in place of the network's floor.
  minFreeDiskBytes?: number;
  // Free bytes of the data directory's disk; null when they could not be read.
  diskFreeBytes: number | null;
  capacityBytes: number;
  enteredStakeWei: bigint;
  onChainStakeWei: bigint;
  chainMinStakeWei: bigint;
  // The wallet balance; null when it could not be read, which skips the balance check.
  balanceWei: bigint | null;
  registered: boolean;
  minerStatus: string | null;
}

export type MiningStartDecision = { ok: false; key: string; values: Record<string, string> } | { ok: true; capacityBytes: number; notice: { key: string; values: Record<string, string> } | null };

const refuse = (key: string, values: Record<string, string> = {}): MiningStartDecision => ({ ok: false, key, values });

function timeText(locale: Locale, unix: number): string {
  return localeDateTimeText(unix * 1000, locale === "zh" ? "zh-CN" : "en-US");
}

export function checkMiningStart(f: MiningStartFacts): MiningStartDecision {
  if (!f.hasBridge) return refuse("min_err_no_control");
  if (!f.walletUnlocked || f.walletAddress.trim() === "") return refuse("min_err_need_wallet");
  if (f.cleanupRunning) return refuse("min_cleanup_running");
  const owner = f.runningMinerAddress.trim();
  if (f.minerRunning && owner !== "" && owner.toLowerCase() !== f.walletAddress.trim().toLowerCase()) {
    return refuse("min_err_other_wallet_running", { owner });
  }
  if (f.dataDir?.blocked) {
    return f.dataDir.owner !== null ? refuse("min_err_datadir_foreign", { dir: f.dataDir.dir, owner: f.dataDir.owner }) : refuse("min_err_datadir_unowned", { dir: f.dataDir.dir });
  }
  if (f.redeemAtUnix !== null && Number.isFinite(f.redeemAtUnix) && f.redeemAtUnix > f.nowUnix) {
    return refuse("min_err_redeeming", { time: timeText(f.locale, f.redeemAtUnix) });
  }
  if (f.diskFreeBytes === null || !Number.isFinite(f.diskFreeBytes)) return refuse("min_err_disk_read");
  const minFree = f.minFreeDiskBytes ?? miningMinFreeDiskBytes(f.network);
  if (f.diskFreeBytes < minFree) {
    return refuse("min_err_disk_min", { free: formatSize(f.diskFreeBytes), min: formatSize(minFree) });
  }
  let capacityBytes = f.capacityBytes;
  let notice: { key: string; values: Record<string, string> } | null = null;
  if (capacityBytes > f.diskFreeBytes) {
    capacityBytes = Math.floor(f.diskFreeBytes);
    notice = { key: "min_capacity_clamped", values: { size: formatSize(capacityBytes) } };
  }
  const floor = miningStakeFloorWei(f.chainMinStakeWei);
  const effective = effectiveMiningStakeWei(f.enteredStakeWei, f.onChainStakeWei);
  if (effective < floor) {
    return refuse("min_err_stake_short", { min: formatTokenAmount(floor), current: formatTokenAmount(effective) });
  }
  if (f.balanceWei !== null) {
    const target = f.enteredStakeWei > floor ? f.enteredStakeWei : floor;
    const need = miningStartRequirement({
      balanceWei: f.balanceWei,
      targetStakeWei: target,
      onChainStakeWei: f.onChainStakeWei,
      minerStatus: f.registered ? f.minerStatus : null,
    });
    if (!need.ok) {
      return refuse(need.alreadyStaked ? "min_err_gas_short" : "min_err_balance_short", {
        stake: formatTokenAmount(target),
        need: formatTokenAmount(need.needWei),
        balance: formatTokenAmount(f.balanceWei),
      });
    }
  }
  return { ok: true, capacityBytes, notice };
}
