// The native miner as the frame shows it: its status read at start and replaced by every
// "mining-status" event (the sidebar's mining badge reads its running flag). A miner that was
// running and reports that it no longer runs raises "min_exited" with its last meaningful log
// line. The first status also brings the lines the miner wrote before this page started. The
// clean-up child's status is kept the same way; a clean-up that ends has the delete tasks read
// again, and one that failed without the user stopping it says so. The returned function asks
// both statuses again (a miner that exits without a restart sends no event).
import { useEffect, useRef } from "react";
import { watchMiningRuntime } from "../../../mining/runtimeWatch";
import type { MiningStatus } from "../../../mining/status";
import { MAX_MINING_LOG_LINES } from "../../store/actions";
import { useApp } from "../../store/context";
import { phrase } from "../../../texts/phrase";

const LIFECYCLE_LINES = ["mining node stopped", "starting mining node"];

// Why the miner ended: its newest log line that is not one of the node's own start and stop
// lines, or "" when there is none.
export function exitReason(status: Pick<MiningStatus, "logs">): string {
  for (let i = status.logs.length - 1; i >= 0; i--) {
    const line = status.logs[i]!.trim();
    if (line !== "" && !LIFECYCLE_LINES.some((marker) => line.includes(marker))) return line;
  }
  return "";
}

export function useMiningRuntime(onCleanupEnded: () => void = () => {}): () => Promise<void> {
  const { store, actions, services } = useApp();
  const refresh = useRef<() => Promise<void>>(async () => {});
  const cleanupEnded = useRef(onCleanupEnded);
  cleanupEnded.current = onCleanupEnded;
  useEffect(() => {
    const bridge = services.miningRuntime?.() ?? null;
    if (!bridge) return undefined;
    let first = true;
    const watch = watchMiningRuntime(bridge, {
      onCleanup(status) {
        const before = store.getState().mining.cleanup;
        actions.patchMining({ cleanup: status });
        if (status.running || !before.running) return;
        cleanupEnded.current();
        if (status.lastExitCode !== null && status.lastExitCode !== 0 && !status.lastStopByUser) {
          actions.setNotice(phrase("min_cleanup_failed_notice", { code: status.lastExitCode }));
        }
      },
      onStatus(status) {
        const before = store.getState();
        actions.setMiningRuntime(status);
        if (first) {
          first = false;
          if (status.logs.length > 0) actions.patch({ miningLogs: [...status.logs, ...store.getState().miningLogs].slice(-MAX_MINING_LOG_LINES) });
        }
        if (before.miningRuntime.running && !status.running) {
          actions.setNotice(phrase("min_exited", { reason: exitReason(status) || phrase("min_exited_unknown") }));
          actions.patchMining({ expectLocalProcess: status.running || !status.lastStopByUser, session: null });
        }
      },
    });
    refresh.current = watch.refresh;
    return () => {
      watch.stop();
      refresh.current = async () => {};
    };
  }, [store, actions, services]);
  return useRef(() => refresh.current()).current;
}
