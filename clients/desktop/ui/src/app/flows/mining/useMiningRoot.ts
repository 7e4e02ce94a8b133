// The root's mining work beside the runtime: the miner record and its rewards (at once, on
// every refresh and by the monitor), the delete tasks every 30 s, the data directory's free
// space, the session of the current run and the monitor that turns each read into alerts, a
// desktop notification and the event log.
import { useEffect, useRef } from "react";
import { minMinerStakeWei, paramCount } from "../../../format/chainParams";
import { weiToOstNumber } from "../../../format/amounts";
import { notificationFor } from "../../../mining/monitor";
import { miningDiskFloorBytes } from "./diskFloor";
import { toDataDirInfo, toDiskSpace } from "../../../mining/status";
import { saveMiningEvents, loadMiningEvents } from "../../../state/miningEvents";
import type { AppActions, AppStore } from "../../store/actions";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import type { AppState } from "../../store/types";
import type { RootServices } from "../../services/rootServices";
import { DELETE_TASKS_POLL_MS, readDeleteTasks } from "./deleteTasks";
import { readMinerRecord, type MinerRecordRead } from "./minerRecord";
import { MONITOR_IDLE_MS, MONITOR_RUNNING_MS, createMiningMonitor } from "./miningMonitor";
import { useMiningRuntime } from "./useMiningRuntime";
import { createRequestGuard } from "../../../ui/requestGuard";

export interface MiningContext {
  store: AppStore;
  actions: AppActions;
  services: RootServices;
}

const recordSeq = new WeakMap<AppStore, number>();
const taskSeq = new WeakMap<AppStore, number>();

const bump = (map: WeakMap<AppStore, number>, store: AppStore) => {
  const next = (map.get(store) ?? 0) + 1;
  map.set(store, next);
  return next;
};

// Reads the selected wallet's miner record and rewards; the newest read writes them.
export async function loadMinerRecord({ store, actions }: Pick<MiningContext, "store" | "actions">): Promise<MinerRecordRead> {
  const ticket = bump(recordSeq, store);
  const state = store.getState();
  const read = await readMinerRecord(state.chainApi, selectedAddress(state), selectLocale(state));
  if (recordSeq.get(store) === ticket) {
    actions.patch({ minerRecord: read.record });
    actions.patchMining(read.failed ? { minerError: read.error } : { minerError: "", rewardSplit: read.rewardSplit, rewardDays: read.rewardDays });
  }
  return read;
}

export async function loadDeleteTasks({ store, actions }: Pick<MiningContext, "store" | "actions">): Promise<void> {
  const state = store.getState();
  const miner = selectedAddress(state);
  if (miner === "") return;
  const ticket = bump(taskSeq, store);
  const tasks = await readDeleteTasks(state.chainApi, miner, selectLocale(state));
  if (taskSeq.get(store) === ticket) actions.patchMining({ deleteTasks: tasks });
}

// The free space of the folder a start on `network` would use, with that folder, or null when it
// cannot be read. A blank or relative setting is a folder of the application's data folder, as
// the native start resolves it (not the folder the program was started in).
export async function readDiskInfo(services: RootServices, dir: string, network: string) {
  const control = services.miningControl?.() ?? null;
  if (!control) return null;
  try {
    let folder = dir.trim();
    if (!folder.startsWith("/")) folder = toDataDirInfo(await control.miningDataDirInfo({ dataDir: dir, network, minerAddress: "" })).dir;
    if (folder === "") return null;
    const space = toDiskSpace(await control.getDiskFreeSpace(folder));
    return space === null ? null : { ...space, dir: folder };
  } catch {
    return null;
  }
}

function useDeleteTaskPoll(ctx: MiningContext) {
  const address = useAppSelector(selectedAddress);
  const api = useAppSelector((s) => s.chainApi);
  useEffect(() => {
    if (address === "") return undefined;
    void loadDeleteTasks(ctx);
    const timer = setInterval(() => void loadDeleteTasks(ctx), DELETE_TASKS_POLL_MS);
    return () => clearInterval(timer);
  }, [ctx, address, api]);
}

function useMinerRecordReads(ctx: MiningContext) {
  const address = useAppSelector(selectedAddress);
  const api = useAppSelector((s) => s.chainApi);
  const refresh = useAppSelector((s) => s.minerRecordRefresh);
  // The monitor reads the record at once and on every change of wallet or gateway; this reads
  // it again on the frame's asking.
  const seen = useRef(refresh);
  useEffect(() => {
    if (seen.current === refresh) return;
    seen.current = refresh;
    void loadMinerRecord(ctx);
  }, [ctx, address, api, refresh]);
}

function useDiskInfo(ctx: MiningContext) {
  const dir = useAppSelector((s) => s.desktop.mining.dataDir);
  const network = useAppSelector((s) => s.desktop.network);
  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("disk_info", () => readDiskInfo(ctx.services, dir, network), { onSuccess: (info) => ctx.actions.patchMining({ diskInfo: info }) });
    return guard.invalidate;
  }, [ctx, dir, network]);
}

// A running miner seen with its start time and a known record starts the session, with the
// record's rewards as its baseline.
function useSessionStart(ctx: MiningContext) {
  const runtime = useAppSelector((s) => s.miningRuntime);
  const record = useAppSelector((s) => s.minerRecord);
  const session = useAppSelector((s) => s.mining.session);
  useEffect(() => {
    if (!runtime.running || runtime.startedAt <= 0 || record === null || session !== null) return;
    ctx.actions.patchMining({ session: { startedAt: runtime.startedAt * 1000, rewardBaseline: weiToOstNumber(record.rewards) } });
  }, [ctx, runtime, record, session]);
}

// Whether the mining page is in front: its route (not the configuration's) in a focused window.
function useMiningPageFocus(): React.RefObject<boolean> {
  const page = useAppSelector((s) => s.route.page);
  const focused = useRef(false);
  useEffect(() => {
    const update = () => {
      focused.current = page === "mining" && document.hasFocus();
    };
    update();
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    return () => {
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
    };
  }, [page]);
  return focused;
}

function params(state: AppState): Record<string, unknown> {
  const p = (state.chainStatus as { params?: unknown } | null)?.params;
  return p !== null && typeof p === "object" ? (p as Record<string, unknown>) : {};
}

// What the monitor's sample takes from the state besides the record it reads itself, as one
// text: any change of it samples again at once instead of at the next beat.
export function monitorInputsKey(state: AppState): string {
  const runtime = state.miningRuntime;
  return JSON.stringify([
    runtime.lastExitCode,
    runtime.restartPending,
    runtime.endpoint,
    runtime.minerAddress,
    state.mining.expectLocalProcess,
    state.desktop.mining.endpoint,
    minMinerStakeWei(state.chainStatus).toString(),
    paramCount(params(state).max_consecutive_failures) ?? 0,
    state.mining.diskInfo?.freeBytes ?? null,
    miningDiskFloorBytes(state.desktop.network),
  ]);
}

function useMiningMonitor(ctx: MiningContext, refreshRuntime: () => Promise<void>) {
  const running = useAppSelector((s) => s.miningRuntime.running);
  const inputs = useAppSelector(monitorInputsKey);
  const address = useAppSelector(selectedAddress);
  const api = useAppSelector((s) => s.chainApi);
  const focused = useMiningPageFocus();
  const monitor = useRef(createMiningMonitor());
  useEffect(() => {
    const { store, actions } = ctx;
    if (store.getState().mining.events.length === 0) {
      const stored = loadMiningEvents();
      if (stored.length > 0) actions.patchMining({ events: stored as AppState["mining"]["events"] });
    }
  }, [ctx]);
  useEffect(() => {
    const { store, actions, services } = ctx;
    // The ticks may overlap: each writes what it read unless the monitor's inputs changed since.
    const guard = createRequestGuard();
    const mine = guard.generation();
    const tick = async () => {
      await refreshRuntime();
      const read = await loadMinerRecord(ctx);
      if (!guard.current(mine)) return;
      const state = store.getState();
      const step = monitor.current.step(
        {
          runtime: state.miningRuntime,
          record: read.record,
          readFailed: read.failed,
          walletAddress: selectedAddress(state),
          expectLocalProcess: state.mining.expectLocalProcess,
          settingsEndpoint: state.desktop.mining.endpoint,
          minStakeWei: minMinerStakeWei(state.chainStatus),
          maxConsecutiveFailures: paramCount(params(state).max_consecutive_failures) ?? 0,
          diskFreeBytes: state.mining.diskInfo?.freeBytes ?? null,
          minDiskBytes: miningDiskFloorBytes(state.desktop.network),
        },
        state.miningAlerts,
      );
      actions.setMiningAlerts(step.alerts);
      const note = notificationFor(selectLocale(state), step.notify);
      if (note && !focused.current)
        void services
          .miningControl?.()
          ?.notify(note)
          .catch(() => {});
      if (step.logged.length > 0) {
        const events = [...store.getState().mining.events, ...step.logged].slice(-200);
        actions.patchMining({ events });
        saveMiningEvents(events);
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), running ? MONITOR_RUNNING_MS : MONITOR_IDLE_MS);
    return () => {
      guard.invalidate();
      clearInterval(timer);
    };
  }, [ctx, refreshRuntime, running, address, api, focused, inputs]);
}

export function useMiningRoot(): void {
  const { store, actions, services } = useApp();
  const ctx = useRef<MiningContext>({ store, actions, services }).current;
  const refreshRuntime = useMiningRuntime(() => void loadDeleteTasks(ctx));
  useMinerRecordReads(ctx);
  useDeleteTaskPoll(ctx);
  useDiskInfo(ctx);
  useSessionStart(ctx);
  useMiningMonitor(ctx, refreshRuntime);
}
