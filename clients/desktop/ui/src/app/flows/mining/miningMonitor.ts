// The mining monitor's step between two reads of the miner record: the sample of the local
// process and the chain's record, its alerts, the critical ones that are new for a desktop
// notification and the ones due in the event log. The memory of earlier steps (the previous
// sample's time and rewards, the codes active then, when each code was last logged) lives in
// the object `createMiningMonitor` returns.
import { evaluateMiningSample, type MiningAlert, type MiningSample } from "../../../mining/alerts";
import { createAlertLog, type MiningEventEntry } from "../../../mining/monitor";
import type { MiningStatus } from "../../../mining/status";
import { weiToOstNumber } from "../../../format/amounts";

export const MONITOR_RUNNING_MS = 5_000;
export const MONITOR_IDLE_MS = 15_000;

// What the alerts keep when the record could not be read: only what the local side knows.
const LOCAL_CODES = new Set(["process_exited", "process_stopped", "disk_low"]);

export interface MonitorInput {
  runtime: MiningStatus;
  record: Record<string, unknown> | null;
  readFailed: boolean;
  walletAddress: string;
  expectLocalProcess: boolean;
  settingsEndpoint: string;
  minStakeWei: bigint;
  maxConsecutiveFailures: number;
  diskFreeBytes: number | null;
  minDiskBytes: number;
}

export interface MonitorStep {
  alerts: MiningAlert[];
  notify: MiningAlert[];
  logged: MiningEventEntry[];
}

const numberOf = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

export function buildMiningSample(input: MonitorInput, previous: { atUnix: number; rewardsOst: number | null } | null, nowUnix: number): MiningSample {
  const r = input.record;
  const found = r !== null;
  return {
    processRunning: input.runtime.running,
    lastExitCode: input.runtime.lastExitCode,
    expectLocalProcess: input.expectLocalProcess && !input.runtime.restartPending,
    minerFound: found,
    minerStatus: found ? textOf(r.status) : null,
    chainEndpoint: found ? textOf(r.endpoint) : null,
    localEndpoint: input.runtime.endpoint || input.settingsEndpoint,
    stakeWei: found ? textOf(r.stake) : null,
    minStakeWei: input.minStakeWei.toString(),
    eligible: found && typeof r.eligible === "boolean" ? r.eligible : null,
    consecutiveFailures: found ? numberOf(r.consecutive_failures) : null,
    maxConsecutiveFailures: input.maxConsecutiveFailures,
    usedBytes: found ? numberOf(r.used_bytes) : null,
    capacityBytes: found ? numberOf(r.capacity_bytes) : null,
    diskFreeBytes: input.diskFreeBytes,
    minDiskBytes: input.minDiskBytes,
    rewardsOst: found ? weiToOstNumber(r.rewards) : null,
    previousRewardsOst: previous?.rewardsOst ?? null,
    sinceLastSampleSeconds: previous ? nowUnix - previous.atUnix : null,
  };
}

const otherWallet = (a: string, b: string) => a !== "" && b !== "" && a.toLowerCase() !== b.toLowerCase();

export function createMiningMonitor(now: () => number = () => Math.floor(Date.now() / 1000)) {
  let log = createAlertLog({ now });
  let previous: { atUnix: number; rewardsOst: number | null } | null = null;
  return {
    // One step; `current` are the alerts shown before it (kept in part when the read failed).
    step(input: MonitorInput, current: readonly MiningAlert[]): MonitorStep {
      if (otherWallet(input.runtime.minerAddress, input.walletAddress)) {
        // A miner of another wallet runs: nothing of this wallet's is watched.
        previous = null;
        log = createAlertLog({ now });
        return { alerts: [], notify: [], logged: [] };
      }
      if (input.readFailed) return { alerts: current.filter((a) => LOCAL_CODES.has(a.code)), notify: [], logged: [] };
      const at = now();
      const sample = buildMiningSample(input, previous, at);
      previous = { atUnix: at, rewardsOst: sample.rewardsOst ?? null };
      const alerts = evaluateMiningSample(sample);
      const { logged, notify } = log.record(alerts);
      return { alerts, notify, logged };
    },
  };
}
