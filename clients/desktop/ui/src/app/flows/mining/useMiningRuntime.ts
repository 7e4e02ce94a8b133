// The native miner as the frame shows it: its status read at start and replaced by every
// "mining-status" event (the sidebar's mining badge reads its running flag). A miner that was
// running and reports that it no longer runs raises "min_exited" with its last meaningful log
// line. The first status also brings the lines the miner wrote before this page started.
import { useEffect } from "react";
import { t, tf } from "../../../texts/translate";
import { watchMiningRuntime } from "../../../mining/runtimeWatch";
import type { MiningStatus } from "../../../mining/status";
import { MAX_MINING_LOG_LINES } from "../../store/actions";
import { useApp } from "../../store/context";
import { selectLocale } from "../../store/selectors";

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

export function useMiningRuntime(): void {
  const { store, actions, services } = useApp();
  useEffect(() => {
    const bridge = services.miningRuntime?.() ?? null;
    if (!bridge) return undefined;
    let first = true;
    const watch = watchMiningRuntime(bridge, {
      onStatus(status) {
        const before = store.getState();
        actions.setMiningRuntime(status);
        if (first) {
          first = false;
          if (status.logs.length > 0) actions.patch({ miningLogs: [...status.logs, ...store.getState().miningLogs].slice(-MAX_MINING_LOG_LINES) });
        }
        if (before.miningRuntime.running && !status.running) {
          const locale = selectLocale(store.getState());
          actions.setNotice(tf(locale, "min_exited", { reason: exitReason(status) || t(locale, "min_exited_unknown") }));
        }
      },
    });
    return () => watch.stop();
  }, [store, actions, services]);
}
