// The mining page's inputs: the root's mining values and the actions the page may ask for.
import { useMemo } from "react";
import { miningDiskFloorBytes } from "./diskFloor";
import { useActions, useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedWallet } from "../../store/selectors";
import type { MinerStats, MiningViewProps } from "../../../pages/mining/miningViewTypes";
import { startStakeRequiredWei } from "./miningActions";
import { useMiningActions } from "./useMiningActions";

export function useMiningPage(): MiningViewProps {
  const actions = useActions();
  const route = useAppSelector((s) => s.route);
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const config = useAppSelector((s) => s.desktop.mining);
  const capacityUnit = useAppSelector((s) => s.desktop.capacityUnit);
  const network = useAppSelector((s) => s.desktop.network);
  const chainStatus = useAppSelector((s) => s.chainStatus);
  const wallet = useAppSelector(selectedWallet);
  const record = useAppSelector((s) => s.minerRecord);
  const runtime = useAppSelector((s) => s.miningRuntime);
  const busy = useAppSelector((s) => s.busy);
  const packaged = useAppSelector((s) => s.packaged);
  const mining = useAppSelector((s) => s.mining);
  const mine = useMiningActions();
  const { services } = useApp();
  const diagnostics = useMemo(() => services.networkDiagnostics?.() ?? null, [services]);
  // What the miner's stake must reach: for a first registration the larger of what is typed and
  // the chain's minimum; for a miner that holds a stake the minimum alone (what is typed is a top-up).
  const stakeRequiredWei = useMemo(() => startStakeRequiredWei(config.stake, chainStatus, record as Record<string, unknown> | null), [config.stake, chainStatus, record]);
  const tab = route.page === "miningconfig" && route.tab === "" ? "config" : route.tab;
  return {
    tab,
    onConfigTabChange: (next) => actions.navigate("miningconfig", next),
    api,
    locale,
    config,
    chainUrl: api.getBaseUrl(),
    chainStatus,
    selectedWallet: wallet ? { address: wallet.address, name: wallet.name } : null,
    minerStats: record as MinerStats | null,
    minerStatsError: mining.minerError,
    stakeRequiredWei,
    rewardSplit: mining.rewardSplit,
    rewardDays: mining.rewardDays,
    session: mining.session,
    runtime,
    busy,
    stakeBusy: mining.stakeBusy,
    packaged,
    bridgePresent: (services.miningControl?.() ?? null) !== null,
    diskInfo: mining.diskInfo,
    minDiskBytes: miningDiskFloorBytes(typeof network === "string" ? network : ""),
    capacityUnit: capacityUnit,
    onCapacityUnit: (unit) => actions.mergeDesktop({ capacityUnit: unit }),
    deleteTasks: mining.deleteTasks,
    cleanup: mining.cleanup,
    startRefusal: mining.startRefusal,
    onOpenConfig: () => actions.navigate("miningconfig"),
    redeemOpening: mining.redeemOpening,
    // Open only for the wallet it was opened for: another wallet selected since closes it.
    legacyRedeemOpen: wallet !== null && mining.redeemDialogFor !== "" && mining.redeemDialogFor.toLowerCase() === wallet.address.toLowerCase(),
    networkDiagnostics: diagnostics,
    onConfig: actions.mergeMining,
    ...mine,
  };
}
