// The stake and storage configuration of the mining page (section "mining-stake-config"): the
// stake group, the storage group, how stake and capacity pair, and the advanced settings. Every
// field writes through `onConfig`; the values are judged with the mining logic's rules and
// what the chain would refuse is marked before anything is sent.
import "./components/stakeConfig.css";
import { useEffect, useMemo, useRef } from "react";
import { minMinerStakeWei } from "../../format/chainParams";
import { AdvancedSettings } from "./components/AdvancedSettings";
import { PairingPanel } from "./components/PairingPanel";
import { StakeGroup } from "./components/StakeGroup";
import { StorageGroup } from "./components/StorageGroup";
import type { MiningViewProps } from "./miningViewTypes";
import { redemptionState } from "./redemptionState";
import { stakeConfigModel, stakeText } from "./stakeConfigModel";
import type { StakeReads } from "./useStakeReads";
import { useNowMs } from "./useNowMs";

// The stake texts an older settings document was filled with before the chain's minimum was known.
const OLD_DEFAULT_STAKES = new Set(["10000", "300"]);

export function StakeConfigSection({ view, reads }: { view: MiningViewProps; reads: StakeReads }) {
  const nowMs = useNowMs();
  const model = useMemo(
    () =>
      stakeConfigModel({
        config: view.config,
        chainStatus: view.chainStatus,
        minerStats: view.minerStats,
        stakeRequiredWei: view.stakeRequiredWei,
        balanceWei: reads.balanceWei,
        diskFreeBytes: view.diskInfo?.freeBytes ?? 0,
      }),
    [view.config, view.chainStatus, view.minerStats, view.stakeRequiredWei, reads.balanceWei, view.diskInfo],
  );
  const { pending, settling } = redemptionState(view.minerStats?.redeem_at_unix, nowMs);

  // The stake field follows the chain: an old default becomes the chain minimum, and the
  // minimum left in the field is cleared when another miner address shows up.
  const chainMinimum = stakeText(minMinerStakeWei(view.chainStatus));
  const { onConfig } = view;
  const stake = view.config.stake;
  useEffect(() => {
    if (view.chainStatus && OLD_DEFAULT_STAKES.has(stake) && stake !== chainMinimum) onConfig({ stake: chainMinimum });
  }, [view.chainStatus, stake, chainMinimum, onConfig]);
  const seenAddress = useRef<string | null>(null);
  const minerAddress = view.minerStats?.miner_address ?? "";
  useEffect(() => {
    if (minerAddress === "") {
      seenAddress.current = null;
      return;
    }
    if (minerAddress === seenAddress.current) return;
    seenAddress.current = minerAddress;
    if (stake === chainMinimum) onConfig({ stake: "" });
  }, [minerAddress, stake, chainMinimum, onConfig]);

  return (
    <section className="surface wide-panel mining-config-main" id="mining-stake-config">
      <div className="mining-config-columns">
        <StakeGroup
          view={view}
          model={model}
          balanceWei={reads.balanceWei}
          redeemPending={pending}
          redeemSettling={settling}
          nowMs={nowMs}
          onStake={() => void reads.afterAction(view.onStake)}
          onRedeem={() => void reads.afterAction(view.onRedeem)}
        />
        <StorageGroup view={view} model={model} redeemLocked={pending || settling} />
      </div>
      <PairingPanel
        locale={view.locale}
        model={model}
        onPreset={(preset) => view.onConfig({ stake: stakeText(preset.stakeWei), ...(preset.capacityBytes === null ? {} : { capacity: preset.capacityBytes }) })}
      />
      <AdvancedSettings locale={view.locale} config={view.config} chainUrl={view.chainUrl} packaged={view.packaged} onConfig={view.onConfig} onPickBin={view.onPickBin} />
    </section>
  );
}
