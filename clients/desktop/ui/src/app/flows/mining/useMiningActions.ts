// The mining page's actions.
import type { MiningViewProps } from "../../../pages/mining/miningViewTypes";

type MiningActions = Pick<
  MiningViewProps,
  | "onStart"
  | "onStop"
  | "onStake"
  | "onRedeem"
  | "onLegacyRedeemClose"
  | "onLegacyRedeemConfirm"
  | "onGoCleanup"
  | "onClaim"
  | "onRefreshRewards"
  | "onRefreshDisk"
  | "onAdjustCapacity"
  | "onPickDataDir"
  | "onPickBin"
  | "onRefreshDeleteTasks"
  | "onStartCleanup"
  | "onStopCleanup"
>;

const nothing = () => {};

export function useMiningActions(): MiningActions {
  return {
    onStart: nothing,
    onStop: nothing,
    onStake: nothing,
    onRedeem: nothing,
    onLegacyRedeemClose: nothing,
    onLegacyRedeemConfirm: async () => {},
    onGoCleanup: nothing,
    onClaim: nothing,
    onRefreshRewards: nothing,
    onRefreshDisk: nothing,
    onAdjustCapacity: nothing,
    onPickDataDir: nothing,
    onPickBin: nothing,
    onRefreshDeleteTasks: nothing,
    onStartCleanup: nothing,
    onStopCleanup: nothing,
  };
}
