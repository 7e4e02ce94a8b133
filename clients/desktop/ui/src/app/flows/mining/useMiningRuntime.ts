// The native miner as the frame shows it: its status read at start and replaced by every
// "mining-status" event (the sidebar's mining badge reads its running flag). A miner that was
// running and reports that it no longer runs raises "min_exited" with the line that says why
// (`exitNotice`). The first status also brings the lines the miner wrote before this page
// started. The clean-up child's status is kept the same way; a clean-up that ends has the delete
// tasks read again, and one that failed without the user stopping it says so. The returned function asks
// both statuses again (a miner that exits without a restart sends no event).
import { useEffect, useRef } from "react";
import { watchMiningRuntime } from "../../../mining/runtimeWatch";
import type { MiningStatus } from "../../../mining/status";
import { MAX_MINING_LOG_LINES } from "../../store/actions";
import { useApp } from "../../store/context";
import { phrase, verbatim, type Phrase } from "../../../texts/phrase";

const LIFECYCLE_LINES = ["mining node stopped", "starting mining node"];
// The native side's exit code for a miner ended by a signal: 128 and the signal's number.
const ENDED_BY_SIGNAL = 128;

// The miner's lines that are not the node's own start and stop lines.
function ownLines(logs: readonly string[]): string[] {
  return logs.map((line) => line.trim()).filter((line) => line !== "" && !LIFECYCLE_LINES.some((marker) => line.includes(marker)));
}

// The notice of an exit. A miner that stops itself writes why as its last line (a refused start,
// a fatal error) and exits with a status of its own; one ended by a signal (killed, or crashed)
// wrote nothing about it, and its last line is whatever it was doing then: that exit is said
// to have come unexpectedly, with that line as the detail and the way to the whole log.
export function exitNotice(status: Pick<MiningStatus, "logs" | "lastExitCode">): Phrase {
  const lines = ownLines(status.logs);
  if (lines.length === 0) return phrase("min_exited", { reason: phrase("min_exited_unknown") });
  if ((status.lastExitCode ?? 0) > ENDED_BY_SIGNAL) {
    return phrase("min_exited", { reason: phrase("min_exited_unexplained", { line: verbatim(lines.at(-1)!) }) });
  }
  return phrase("min_exited", { reason: lines.at(-1)! });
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
          actions.setNotice(exitNotice(status));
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
