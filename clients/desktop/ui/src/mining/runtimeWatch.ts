// Keeps the page's picture of the native miner and clean-up child current: the statuses
// asked for once at the start and on every `refresh` (a miner that exits without a restart
// sends no event, so the monitor asks on its own schedule), the "mining-status" and
// "mining-cleanup-status" events in between, and each "mining-log" line. An answer is
// dropped when a newer status (event or answer) already arrived, so a slow answer never
// takes an older state back onto the page.

import type { DesktopBridge } from "../bridge/bridge";
import { toCleanupStatus, toMiningStatus, type CleanupStatus, type MiningStatus } from "./status";

export interface RuntimeHandlers {
  onStatus?(status: MiningStatus): void;
  onCleanup?(status: CleanupStatus): void;
  onLog?(line: string): void;
}

type RuntimeBridge = Pick<DesktopBridge, "miningStatus" | "miningCleanupStatus" | "onMiningStatus" | "onMiningCleanupStatus" | "onMiningLog">;

// One stream of statuses: each delivery gets a number, and an answer asked for before the
// latest delivery is dropped.
function stream<T>(read: (payload: unknown) => T, deliver: ((value: T) => void) | undefined, stopped: () => boolean) {
  let delivered = 0;
  let asked = 0;
  return {
    event(payload: unknown) {
      if (stopped()) return;
      delivered = ++asked;
      deliver?.(read(payload));
    },
    async ask(call: () => Promise<unknown>) {
      const ticket = ++asked;
      let answer: unknown;
      try {
        answer = await call();
      } catch {
        return;
      }
      if (stopped() || ticket < delivered) return;
      delivered = ticket;
      deliver?.(read(answer));
    },
  };
}

export function watchMiningRuntime(bridge: RuntimeBridge, handlers: RuntimeHandlers) {
  let stopped = false;
  const isStopped = () => stopped;
  const mining = stream(toMiningStatus, handlers.onStatus, isStopped);
  const cleanup = stream(toCleanupStatus, handlers.onCleanup, isStopped);
  const unsubscribe = [
    bridge.onMiningStatus((payload) => mining.event(payload)),
    bridge.onMiningCleanupStatus((payload) => cleanup.event(payload)),
    bridge.onMiningLog((payload) => {
      if (!stopped && typeof payload === "string") handlers.onLog?.(payload);
    }),
  ];
  const refresh = () => Promise.all([mining.ask(() => bridge.miningStatus()), cleanup.ask(() => bridge.miningCleanupStatus())]).then(() => {});
  const first = refresh();
  return {
    ready: first,
    refresh,
    stop() {
      if (stopped) return;
      stopped = true;
      for (const off of unsubscribe) off();
    },
  };
}
