// What the mining page is given by the root: every value it shows and every action it may ask
// for. The page keeps none of this itself; its sections read it and call the callbacks.
import type { ChainApi } from "../../chain/chainApi";
import type { CleanupStatus, DiskSpace, MiningStatus } from "../../mining/status";
import type { RewardDay, RewardSplit } from "../../mining/rewards";
import type { CapacityUnit, ChainStatus, DeleteTasks, MiningConfig, MiningSession } from "../../app/store/types";
import type { Phrase } from "../../texts/phrase";
import type { Locale } from "../../texts/translate";
import type { RunNetworkDiagnostics } from "../../app/services/miningServices";

// The gateway's record of a miner (GET /miners/<address>): amounts in wei as decimal text,
// counts and bytes as numbers. Any member may be missing.
export interface MinerStats {
  miner_address?: string;
  status?: string;
  stake?: string;
  consecutive_failures?: number;
  announced_fresh?: boolean;
  proof_success?: number;
  proof_failure?: number;
  rewards?: string;
  storage_rewards?: string;
  repair_rewards?: string;
  retrieval_rewards?: string;
  retrieval_success?: number;
  retrieval_bytes?: number;
  capacity_bytes?: number;
  stake_capacity_bytes?: number;
  reserved_bytes?: number;
  routable_bytes?: number;
  capacity_penalty_bytes?: number;
  used_bytes?: number;
  eligible?: boolean;
  redeem_at_unix?: number;
  endpoint?: string;
  [field: string]: unknown;
}

export type MiningTab = "" | "status" | "cleanup" | "config" | "records";

export interface MiningViewProps {
  tab: string;
  onConfigTabChange(tab: "config" | "records"): void;
  api: ChainApi;
  locale: Locale;
  config: MiningConfig;
  chainUrl: string;
  chainStatus: ChainStatus | null;
  selectedWallet: { address: string; name: string } | null;
  minerStats: MinerStats | null;
  minerStatsError: string;
  stakeRequiredWei: bigint;
  rewardSplit: RewardSplit;
  rewardDays: RewardDay[];
  session: MiningSession | null;
  runtime: MiningStatus;
  busy: string;
  stakeBusy: string;
  packaged: boolean;
  bridgePresent: boolean;
  diskInfo: DiskSpace | null;
  minDiskBytes: number;
  capacityUnit: CapacityUnit;
  onCapacityUnit(unit: CapacityUnit): void;
  deleteTasks: DeleteTasks;
  cleanup: CleanupStatus;
  // Why the last start was refused, null when it was not.
  startRefusal: Phrase | null;
  // Opens the mining config page (where the stake and capacity are set).
  onOpenConfig(): void;
  redeemOpening: boolean;
  legacyRedeemOpen: boolean;
  // The native network check the network panel runs, or null outside the desktop.
  networkDiagnostics: RunNetworkDiagnostics | null;
  onConfig(patch: Partial<MiningConfig>): void;
  onStart(): void;
  onStop(): void;
  onStake(): void | Promise<void>;
  onRedeem(): void | Promise<void>;
  onLegacyRedeemClose(): void;
  // Confirms the redemption of the wallet the dialog showed.
  onLegacyRedeemConfirm(shownFor: string): Promise<void>;
  onGoCleanup(): void;
  onClaim(): void;
  onRefreshRewards(): void;
  onRefreshDisk(): void;
  onAdjustCapacity(bytes: number): void;
  onPickDataDir(): void;
  onPickBin(): void;
  onRefreshDeleteTasks(): void;
  onStartCleanup(): void;
  onStopCleanup(): void;
}

// Which sections a tab shows: the status column with the clean-up card, or the configuration
// tab bar over the stake configuration or the stake records.
export function miningSectionsOf(tab: string): "status" | "config" | "records" {
  if (tab === "records") return "records";
  if (tab === "config") return "config";
  return "status";
}
