// The records the native mining side answers with and sends as events ("mining-status",
// "mining-cleanup-status"), read defensively: a member of the wrong type takes its idle value,
// so a malformed payload shows an idle miner instead of breaking the page.

export interface MiningStatus {
  addr: string;
  adopted: boolean;
  canStop: boolean;
  endpoint: string;
  lastExitCode: number | null;
  lastStopByUser: boolean;
  logs: string[];
  minerAddress: string;
  peerId: string;
  pid: number | null;
  reachability: string;
  restartPending: boolean;
  running: boolean;
  startedAt: number;
  stopping: boolean;
}

export interface CleanupStatus {
  lastExitCode: number | null;
  lastStopByUser: boolean;
  pid: number | null;
  running: boolean;
  startedAt: number;
  stopping: boolean;
}

export interface DiskSpace {
  freeBytes: number;
  totalBytes: number;
  // The folder measured, where it is known.
  dir?: string;
}

export interface DataDirInfo {
  blocked: boolean;
  dir: string;
  hasShards: boolean;
  owner: string | null;
  sameOwner: boolean;
}

type Members = Record<string, unknown>;

export function membersOf(value: unknown): Members {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Members) : {};
}

export const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
export const flagOf = (value: unknown): boolean => value === true;
export const finiteOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const countOf = (value: unknown): number => {
  const n = finiteOrNull(value);
  return n !== null && n > 0 ? n : 0;
};

export const IDLE_MINING_STATUS: MiningStatus = Object.freeze({
  addr: "",
  adopted: false,
  canStop: false,
  endpoint: "",
  lastExitCode: null,
  lastStopByUser: false,
  logs: [],
  minerAddress: "",
  peerId: "",
  pid: null,
  reachability: "",
  restartPending: false,
  running: false,
  startedAt: 0,
  stopping: false,
}) as MiningStatus;

export function toMiningStatus(payload: unknown): MiningStatus {
  const m = membersOf(payload);
  const logs = Array.isArray(m.logs) ? m.logs.filter((line): line is string => typeof line === "string") : [];
  return {
    addr: textOf(m.addr),
    adopted: flagOf(m.adopted),
    // A status that does not say whether the miner can be stopped lets its running flag decide.
    canStop: typeof m.canStop === "boolean" ? m.canStop : flagOf(m.running),
    endpoint: textOf(m.endpoint),
    lastExitCode: finiteOrNull(m.lastExitCode),
    lastStopByUser: flagOf(m.lastStopByUser),
    logs,
    minerAddress: textOf(m.minerAddress),
    peerId: textOf(m.peerId),
    pid: finiteOrNull(m.pid),
    reachability: textOf(m.reachability),
    restartPending: flagOf(m.restartPending),
    running: flagOf(m.running),
    startedAt: countOf(m.startedAt),
    stopping: flagOf(m.stopping),
  };
}

export function toCleanupStatus(payload: unknown): CleanupStatus {
  const m = membersOf(payload);
  return {
    lastExitCode: finiteOrNull(m.lastExitCode),
    lastStopByUser: flagOf(m.lastStopByUser),
    pid: finiteOrNull(m.pid),
    running: flagOf(m.running),
    startedAt: countOf(m.startedAt),
    stopping: flagOf(m.stopping),
  };
}

// The disk answer, or null when it is not one (a failed call is the caller's to catch).
export function toDiskSpace(payload: unknown): DiskSpace | null {
  const m = membersOf(payload);
  const free = finiteOrNull(m.freeBytes);
  const total = finiteOrNull(m.totalBytes);
  if (free === null || total === null) return null;
  return { freeBytes: Math.max(0, free), totalBytes: Math.max(0, total) };
}

export function toDataDirInfo(payload: unknown): DataDirInfo {
  const m = membersOf(payload);
  return {
    blocked: flagOf(m.blocked),
    dir: textOf(m.dir),
    hasShards: flagOf(m.hasShards),
    owner: typeof m.owner === "string" ? m.owner : null,
    sameOwner: flagOf(m.sameOwner),
  };
}
