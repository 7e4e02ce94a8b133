import { readJson, writeKeyQuietly } from "./storage";

export const MINING_EVENTS_KEY = "zelk_desktop_mining_events_v1";
export const MINING_EVENTS_LIMIT = 200;

export interface MiningEvent {
  atUnix: number;
  severity: string;
  code: string;
  // The alert's values (an object), or null.
  detail: unknown;
}

function newest(events: readonly MiningEvent[]): MiningEvent[] {
  return events.slice(Math.max(0, events.length - MINING_EVENTS_LIMIT));
}

// The stored mining event log, at most its newest 200 entries.
export function loadMiningEvents(): MiningEvent[] {
  const stored = readJson(MINING_EVENTS_KEY);
  if (!Array.isArray(stored)) return [];
  return newest(stored.filter((event): event is MiningEvent => event !== null && typeof event === "object"));
}

export function saveMiningEvents(events: readonly MiningEvent[]): void {
  writeKeyQuietly(MINING_EVENTS_KEY, JSON.stringify(newest(events)));
}
