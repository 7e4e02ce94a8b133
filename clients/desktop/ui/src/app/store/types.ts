// The root's working state. Only `desktop` (the state document, saved sealed) and
// `notifications` are kept across starts; the rest lives as long as the page.
import type { ChainApi } from "../../chain/chainApi";
import type { NotificationRecord } from "../../format/notifications";
import type { DesktopState } from "../../state/types";
import type { Phrase } from "../../texts/phrase";
import type { Locale } from "../../texts/translations";
import type { OpFlow } from "../../ui/opFlow";
import type { ChainAssetRow, UnfinishedIntentRow } from "../../uploads/queue/intentReaders";
import type { UploadTask } from "../../uploads/queue/task";
import type { DraftState } from "./draftTypes";
import type { FrameState } from "./frameTypes";
import type { MiningRootState } from "./miningTypes";

export type { AgentSecretRecord, Appearance, AssetRecord, ContactRecord, CustomTokenRecord, DesktopState, HiddenTokenRecord, LanguagePreference, MiningConfig, WalletRecord } from "../../state/types";
export type { NotificationRecord } from "../../format/notifications";
export type { CapacityUnit, DeleteTasks, MiningRootState, MiningSession } from "./miningTypes";
export type { CollectionChoice, ConnectionTarget, DownloadSnapshot, ReceivingStatus, ShardDownloadControl } from "./frameTypes";
export type { DasSummary, FileHealth, RepairTask } from "./fileFactTypes";
export type { DealDraft, ShareDraft, UploadDraft } from "./draftTypes";

export interface Route {
  page: string;
  tab: string;
}

// The gateway's /status as the frame and the overview read it.
export interface ChainStatus {
  chain_id?: string;
  height?: number | string;
  latest_finalized_height?: number | string;
  active_miners?: number | string;
  [field: string]: unknown;
}

// A newer signed release the update check found (its page half belongs to the update flow).
export interface UpdateOffer {
  version: string;
  url: string;
  sha256?: string;
  notes?: string;
}

export interface StartGateway {
  url: string;
  savedChainUrl: string;
}

export interface LockState {
  pinConfigured: boolean;
  startupLock: boolean;
  unlocked: boolean;
  clipboardWatch: boolean;
}

export interface AppState extends FrameState, DraftState {
  desktop: DesktopState;
  route: Route;
  // The notice line (kept as its key and values, so that it is written out in the language
  // of the moment; null when none shows) and its serial: setting a notice, even the same one,
  // restarts its 5 s.
  notice: Phrase | null;
  noticeSerial: number;
  // Where the last finished download was saved, kept on every page until it is dismissed.
  downloadNotice: { path: string } | null;
  busy: string;
  flow: OpFlow | null;
  notifications: NotificationRecord[];
  clearNotificationsOpen: boolean;
  lock: LockState;
  updateOffer: UpdateOffer | null;
  // A transaction to open on the wallet history; an intent the data page selects once.
  focusTxId: string;
  focusIntentId: string;
  uploadPanelOpen: boolean;
  // The share a deep link asked to open (the shares view's open fields).
  openShare: { shareId: string; accessCode: string };
  selectedAssetId: string;
  searchQuery: string;
  // The wallet page's name field, kept here so that it survives the page (the import field,
  // which may hold a key, lives only as long as the page).
  walletNameDraft: string;
  systemLanguages: string[];
  // The languages whose text tables have been loaded: the interface shows the wanted language
  // once its table is among them.
  textLocales: Locale[];
  // The system's dark colour-scheme preference, for the appearance "system".
  systemDark: boolean;
  chainApi: ChainApi;
  // The gateway the program was started with, until its check at start has accepted or
  // refused it: the store runs on it meanwhile, and goes back to `savedChainUrl` if refused.
  startGateway: StartGateway | null;
  extraGateways: string[];
  chainStatus: ChainStatus | null;
  // Why the last read of the chain status failed, until a read succeeds or the gateway changes;
  // none before the first answer.
  chainUnreachable: Phrase | null;
  // Bumped by the frame's refresh button: the status is read again at once.
  statusRefresh: number;
  feeMarket: unknown;
  chainAssets: ChainAssetRow[];
  unfinishedIntents: UnfinishedIntentRow[];
  // Fees by lower-case intent id.
  intentFees: Readonly<Record<string, string>>;
  intentsLoading: boolean;
  // Bumped to force a fresh read of the user's intents.
  intentRefresh: number;
  miningLogs: string[];
  // The mining page's values that the root keeps (the runtime and miner record are the frame's).
  mining: MiningRootState;
  // The upload queue host's tasks for the selected wallet, replaced on every change it reports.
  uploadTasks: UploadTask[];
  // The download the data page shows (a native progress record or the shard road's own), and
  // the native list of downloads that can be continued.
  downloadSnapshot: Record<string, unknown> | null;
  resumableDownloads: Record<string, unknown>[];
  appVersion: string;
  packaged: boolean;
}
