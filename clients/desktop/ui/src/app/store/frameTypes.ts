import type { Phrase } from "../../texts/phrase";
// The frame's part of the root's state: the download bar and its list, the dialogs the frame
// hosts (capacity, custom miner program, wallet deletion, connection facts), the mining badge's
// runtime and alerts, and what the background keeps for the pages (collections, the name
// resolver, the receiving status). None of it is kept across starts.
import type { IntentNameResolver } from "../../keys/nameResolver";
import type { MiningAlert } from "../../mining/alerts";
import { IDLE_MINING_STATUS, type MiningStatus } from "../../mining/status";

// The download the bar shows, as the native progress record (or a shard download's record
// shaped like it) reads.
export interface DownloadSnapshot {
  intentId: string;
  fileName: string;
  bytesDone: number;
  totalBytes: number;
  percent: number;
  bytesPerSecond: number | null;
  etaSeconds: number | null;
  status: string;
  error: string;
  source: string;
  sources: string[];
  endpoints: string[];
  startedAt: number;
  visibility: string;
  path: string;
  // The failure in the interface's words, where the tables have it (a full disk).
  said?: Phrase;
}

// The running shard download's own controls: the download flow that runs it puts them here so
// the bar can pause, resume and cancel it.
export interface ShardDownloadControl {
  intentId: string;
  pause(): void;
  resume(): void;
  cancel(): Promise<void>;
}

// What the connection dialog explains: an upload task, the bar's download, or an entry of the
// resumable list (with its own gateway when it has one).
export type ConnectionTarget = { kind: "upload"; task: Record<string, unknown> } | { kind: "download"; snapshot: DownloadSnapshot } | { kind: "resumable"; entry: Record<string, unknown> };

export interface CollectionChoice {
  id: string;
  name: string;
}

// Whether the chain holds the selected wallet's receiving key (null until read), and the
// description of a failed read.
export interface ReceivingStatus {
  enabled: boolean | null;
  error: string;
}

export interface FrameState {
  download: DownloadSnapshot | null;
  resumableDownloads: Record<string, unknown>[];
  // The last ranged download asked for, kept so that the bar can resume it.
  lastRangedRequest: Record<string, unknown> | null;
  shardControl: ShardDownloadControl | null;
  // The cancel of the page's own download while one runs (the notice bar's button).
  browserDownloadCancel: (() => void) | null;
  connectionTarget: ConnectionTarget | null;
  // The capacity (bytes) the capacity confirmation proposes, while it is open.
  capacityConfirm: number | null;
  // The start of mining that waits on the custom-program confirmation, while it is open.
  customMinerConfirm: (() => Promise<void>) | null;
  // The wallets the delete confirmation proposes (several: one seed's family).
  walletsToDelete: string[];
  miningRuntime: MiningStatus;
  miningAlerts: MiningAlert[];
  // The gateway's record of the selected wallet as a miner, and the counter that asks it again.
  minerRecord: Record<string, unknown> | null;
  minerRecordRefresh: number;
  collections: CollectionChoice[];
  collectionsRefresh: number;
  // The collection the upload form chose; cleared when the list no longer has it.
  chosenCollectionId: string;
  nameResolver: IntentNameResolver | null;
  receiving: ReceivingStatus;
  receivingRetry: number;
  // Bumped after an ownership transfer: the chosen file's owner is read again.
  transferRefresh: number;
}

export function initialFrameState(): FrameState {
  return {
    download: null,
    resumableDownloads: [],
    lastRangedRequest: null,
    shardControl: null,
    browserDownloadCancel: null,
    connectionTarget: null,
    capacityConfirm: null,
    customMinerConfirm: null,
    walletsToDelete: [],
    miningRuntime: IDLE_MINING_STATUS,
    miningAlerts: [],
    minerRecord: null,
    minerRecordRefresh: 0,
    collections: [],
    collectionsRefresh: 0,
    chosenCollectionId: "",
    nameResolver: null,
    receiving: { enabled: null, error: "" },
    receivingRetry: 0,
    transferRefresh: 0,
  };
}
