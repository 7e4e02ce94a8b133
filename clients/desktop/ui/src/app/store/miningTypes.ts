// The root's mining values beside the runtime and the miner record of the frame: the clean-up
// run, the rewards, the delete tasks, the event log, the disk, the current session and the
// busy tag of the stake actions. Only the event log is kept across starts (in its own key).
import type { RewardDay, RewardSplit } from "../../mining/rewards";
import { toCleanupStatus, type CleanupStatus, type DiskSpace } from "../../mining/status";
import type { MiningEventEntry as MiningEvent } from "../../mining/monitor";
import type { Phrase } from "../../texts/phrase";

// The miner's pending and expired delete tasks: null counts while not yet read.
export interface DeleteTasks {
  pending: number | null;
  expired: number | null;
  partial: boolean;
  error: string;
  checkedAt: number;
}

// The current mining run: when it started (ms) and the miner's rewards then (tokens).
export interface MiningSession {
  startedAt: number;
  rewardBaseline: number;
}

export type { CapacityUnit } from "../../state/types";

export interface MiningRootState {
  cleanup: CleanupStatus;
  minerError: string;
  rewardSplit: RewardSplit;
  rewardDays: RewardDay[];
  deleteTasks: DeleteTasks;
  events: MiningEvent[];
  diskInfo: DiskSpace | null;
  session: MiningSession | null;
  // "stake", "redeem" or "claim" while that action runs.
  stakeBusy: string;
  redeemOpening: boolean;
  // The wallet the redeem dialog was opened for ("" while it is closed): it shows only while
  // that wallet is the selected one.
  redeemDialogFor: string;
  // Whether a stopped miner is unexpected: its last run was not stopped by the user.
  expectLocalProcess: boolean;
  // Why the last start was refused (null when it was not), kept on the status card until the
  // next start.
  startRefusal: Phrase | null;
}

export const ZERO_REWARD_SPLIT: RewardSplit = Object.freeze({ totalEarnedWei: 0n, claimedWei: 0n, claimableWei: 0n, releasedWei: 0n, pendingWei: 0n });

export const UNKNOWN_DELETE_TASKS: DeleteTasks = Object.freeze({ pending: null, expired: null, partial: false, error: "", checkedAt: 0 });

export function initialMiningRootState(events: MiningEvent[] = []): MiningRootState {
  return {
    cleanup: toCleanupStatus({}),
    minerError: "",
    rewardSplit: ZERO_REWARD_SPLIT,
    rewardDays: [],
    deleteTasks: UNKNOWN_DELETE_TASKS,
    events,
    diskInfo: null,
    session: null,
    stakeBusy: "",
    redeemOpening: false,
    redeemDialogFor: "",
    expectLocalProcess: false,
    startRefusal: null,
  };
}
