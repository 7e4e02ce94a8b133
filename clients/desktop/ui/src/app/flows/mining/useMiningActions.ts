// The mining page's actions bound to the root: a start with a custom miner program waits on the
// frame's confirmation first; a capacity change opens the frame's capacity confirmation.
import { useMemo } from "react";
import type { MiningViewProps } from "../../../pages/mining/miningViewTypes";
import { useApp } from "../../store/context";
import { createMiningActions } from "./miningActions";
import { loadDeleteTasks } from "./useMiningRoot";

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

export function useMiningActions(): MiningActions {
  const { store, actions, services } = useApp();
  return useMemo(() => {
    const ctx = { store, actions, services };
    const m = createMiningActions(ctx);
    return {
      onStart: () => {
        if (store.getState().desktop.mining.minerBin.trim() !== "") actions.askCustomMinerStart(() => m.startNow());
        else void m.startNow();
      },
      onStop: () => void m.stop(),
      // The page reads its records and balance again once these end.
      onStake: () => m.stake(),
      onRedeem: () => m.redeem(),
      onLegacyRedeemClose: m.closeRedeem,
      onLegacyRedeemConfirm: (shownFor) => m.confirmRedeem(shownFor),
      onGoCleanup: () => {
        m.closeRedeem();
        actions.navigate("mining", "cleanup");
      },
      onClaim: () => void m.claim(),
      onRefreshRewards: actions.refreshMinerRecord,
      onRefreshDisk: () => void m.refreshDisk(),
      onAdjustCapacity: actions.askCapacityChange,
      onPickDataDir: () => void m.pickDataDir(),
      onPickBin: () => void m.pickBin(),
      onRefreshDeleteTasks: () => void loadDeleteTasks(ctx),
      onStartCleanup: () => void m.startCleanup(),
      onStopCleanup: () => void m.stopCleanup(),
    };
  }, [store, actions, services]);
}
