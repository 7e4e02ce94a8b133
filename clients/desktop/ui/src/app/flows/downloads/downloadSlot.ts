// What the download flows of one root share for the life of the interface: the running shard
// download (at most one), whether a collection batch runs, the intents batches fetched, whether
// the start-up resume ran, and which outcomes were announced already (a ranged download's end
// is told both by its start's answer and by the native event; the person hears it once).
import type { AppStore } from "../../store/actions";

// The refusal of a shard download while another one runs.
export const ANOTHER_SHARD_RUNNING = "another shard download is running";

export interface RunningShardDownload {
  intentId: string;
  controller: AbortController;
  paused: boolean;
}

export interface DownloadSlot {
  shard: RunningShardDownload | null;
  batch: boolean;
  completed: Set<string>;
  resumedAtStart: boolean;
  announced: Set<string>;
}

const slots = new WeakMap<AppStore, DownloadSlot>();

export function downloadSlotOf(store: AppStore): DownloadSlot {
  let slot = slots.get(store);
  if (!slot) {
    slot = { shard: null, batch: false, completed: new Set(), resumedAtStart: false, announced: new Set() };
    slots.set(store, slot);
  }
  return slot;
}

// True the first time a finished download (its intent and the path it was saved at, which no
// other download of this life shares) is to be told; false when it is told again.
export function firstAnnouncement(store: AppStore, outcome: { intentId: string; path: string }): boolean {
  const key = `${outcome.intentId.trim().toLowerCase()}|${outcome.path}`;
  const { announced } = downloadSlotOf(store);
  if (announced.has(key)) return false;
  announced.add(key);
  return true;
}
