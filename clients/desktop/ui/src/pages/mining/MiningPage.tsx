// The mining page for the ids "mining" and "miningconfig". The root's mining flow holds every
// value and action; `MiningView` lays out the sections the tab asks for: the status column
// (node card, rewards, network check) with the clean-up card, or the configuration tab bar
// over the stake configuration or the stake records.
import "./components/miningPage.css";
import { useMiningPage } from "../../app/flows/mining/useMiningPage";
import { resolveMinerChainRpc } from "../../mining/startRequirements";
import { UPDATE_MANIFEST_URL } from "../../update/updateSettings";
import { CleanupCard } from "./components/CleanupCard";
import { MiningConfigTabs } from "./components/MiningConfigTabs";
import { MiningNetworkPanel } from "./components/MiningNetworkPanel";
import { NodeCard } from "./components/NodeCard";
import { RewardsCard } from "./components/RewardsCard";
import { miningSectionsOf, type MiningViewProps } from "./miningViewTypes";
import { RedemptionSection } from "./RedemptionSection";
import { StakeConfigSection } from "./StakeConfigSection";
import { useStakeReads } from "./useStakeReads";

export function MiningView(view: MiningViewProps) {
  const sections = miningSectionsOf(view.tab);
  const reads = useStakeReads(view.api, view.selectedWallet?.address ?? "", view.locale);
  if (sections !== "status") {
    return (
      <div className="page-grid mining-page">
        <MiningConfigTabs locale={view.locale} tab={sections} onChange={view.onConfigTabChange} />
        {sections === "config" ? <StakeConfigSection view={view} reads={reads} /> : null}
        <RedemptionSection view={view} showRecords={sections === "records"} reads={reads} />
      </div>
    );
  }
  const running = view.runtime.running;
  return (
    <div className="page-grid mining-page">
      <div className="two-column mining-status">
        <NodeCard view={view} />
        <RewardsCard view={view} />
      </div>
      <MiningNetworkPanel
        locale={view.locale}
        gatewayUrl={view.chainUrl}
        chainRpcUrl={resolveMinerChainRpc(view.config.chainRpc, view.chainUrl)}
        listenAddr={running ? view.runtime.addr || view.config.addr : ""}
        endpoint={view.runtime.endpoint || view.config.endpoint}
        throughputManifestUrl={UPDATE_MANIFEST_URL}
        runtime={view.runtime}
        minerStats={view.minerStats}
        diskInfo={view.diskInfo}
        minDiskBytes={view.minDiskBytes}
        rewardDays={view.rewardDays}
        runDiagnostics={view.networkDiagnostics}
      />
      <CleanupCard view={view} />
    </div>
  );
}

export function MiningPage() {
  return <MiningView {...useMiningPage()} />;
}
