// The mining badge: its level from the alerts and the running miner, shown on the sidebar's
// mining item with its title; the runtime kept from the native status and its events, with the
// exit of a running miner announced by the line that says why, or as unexpected with its last
// line where it was killed or crashed.
import { act } from "react";
import { allByRole, byRole } from "../../../../test/app/queries";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { IDLE_MINING_STATUS, type MiningStatus } from "../../../mining/status";
import type { MiningAlert } from "../../../mining/alerts";
import { Sidebar } from "../../../ui/Sidebar";
import { useAppSelector } from "../../store/context";
import { frameBadges, miningBadge } from "../../store/frameSelectors";
import { selectLocale, selectNoticeText } from "../../store/selectors";
import type { MiningRuntimeBridge } from "../../services/rootServices";
import { say } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import { exitNotice, useMiningRuntime } from "./useMiningRuntime";

const running: MiningStatus = { ...IDLE_MINING_STATUS, running: true, startedAt: 100, logs: ["starting mining node", "listening on 127.0.0.1:8480"] };
const warning: MiningAlert = { code: "disk_low", severity: "warning" };
const critical: MiningAlert = { code: "process_exited", severity: "critical" };

describe("the mining badge", () => {
  it.each([
    ["an idle miner without alerts", [], false, null],
    ["a running miner", [], true, { level: "ok", titleKey: "min_running" }],
    ["a warning while stopped", [warning], false, { level: "warning", titleKey: "mon_nav_badge" }],
    ["a warning while running", [warning], true, { level: "warning", titleKey: "mon_nav_badge" }],
    ["a critical alert beside a warning", [warning, critical], true, { level: "critical", titleKey: "mon_nav_badge" }],
  ])("for %s", (_name, alerts, isRunning, badge) => {
    expect(miningBadge({ miningAlerts: alerts as MiningAlert[], miningRuntime: { ...IDLE_MINING_STATUS, running: isRunning } })).toEqual(badge);
  });

  function FrameSidebar() {
    const badges = useAppSelector(frameBadges);
    const locale = useAppSelector(selectLocale);
    return <Sidebar locale={locale} route={{ page: "dashboard" }} onNavigate={() => {}} badges={badges} />;
  }

  it("sits on the mining item, named by its title, coloured by its level", async () => {
    const h = harness();
    const view = await h.mount(<FrameSidebar />);
    expect(allByRole(view.host, "img", /Mining/)).toEqual([]);
    await act(async () => h.actions.setMiningRuntime(running));
    const ok = byRole(view.host, "img", "Mining");
    expect(ok.className).toBe("nav-badge ok");
    expect(ok.closest("button")?.textContent).toBe("Mining");
    await act(async () => h.actions.setMiningAlerts([warning]));
    expect(byRole(view.host, "img", "Mining needs attention; open it to see why").className).toBe("nav-badge warn");
    await act(async () => h.actions.setMiningAlerts([critical]));
    expect(byRole(view.host, "img", "Mining needs attention; open it to see why").className).toBe("nav-badge critical");
    await act(async () => h.actions.mergeDesktop({ language: "zh" }));
    expect(byRole(view.host, "img", "挖矿需要处理，打开查看原因").closest("button")?.textContent).toBe("挖矿");
    await view.unmount();
  });
});

describe("the mining runtime", () => {
  const CLAIM_SKIP = "2026/12/21 21:58:17 auto-claim: skip (claimable 0 OST below -claim-min 1 OST)";
  const PROOF = "2026/12/21 21:58:12 proof 3 accepted";
  it.each([
    {
      name: "a fatal stop gives its last line",
      logs: ["starting mining node", "proof 3 accepted", "chain rpc unreachable: dial tcp", "mining node stopped"],
      code: 1,
      reason: () => "chain rpc unreachable: dial tcp",
    },
    {
      name: "an exit of no known status gives its last line",
      logs: ["starting mining node", "cannot start mining: disk /data is full"],
      code: null,
      reason: () => "cannot start mining: disk /data is full",
    },
    {
      name: "a kill or a crash says it came unexpectedly, its last line as the detail",
      logs: ["starting mining node", "listening", PROOF, CLAIM_SKIP, "restarting mining node in 3s (attempt 1/3)"],
      code: 137,
      reason: (locale: "en" | "zh") => tf(locale, "min_exited_unexplained", { line: CLAIM_SKIP }),
    },
    { name: "only lifecycle lines", logs: ["starting mining node", "mining node stopped"], code: 139, reason: (locale: "en" | "zh") => t(locale, "min_exited_unknown") },
    { name: "no lines", logs: [], code: 1, reason: (locale: "en" | "zh") => t(locale, "min_exited_unknown") },
  ])("gives the exit notice: $name", ({ logs, code, reason }) => {
    for (const locale of ["en", "zh"] as const) {
      expect(say(locale, exitNotice({ logs, lastExitCode: code }))).toBe(tf(locale, "min_exited", { reason: reason(locale) }));
    }
  });

  function nativeMining(first: MiningStatus) {
    const status: ((p: unknown) => void)[] = [];
    const cleanup: ((p: unknown) => void)[] = [];
    const bridge: MiningRuntimeBridge = {
      miningStatus: async () => first,
      miningCleanupStatus: async () => ({ running: false }),
      onMiningStatus: (h) => (status.push(h), () => status.splice(status.indexOf(h), 1)),
      onMiningCleanupStatus: (h) => (cleanup.push(h), () => cleanup.splice(cleanup.indexOf(h), 1)),
      onMiningLog: () => () => {},
    };
    return { bridge, emit: (p: MiningStatus) => status.forEach((h) => h(p)), emitCleanup: (p: unknown) => cleanup.forEach((h) => h(p)), status };
  }

  it.each([
    {
      name: "a run that failed says so with its exit code",
      end: { running: false, lastExitCode: 3, lastStopByUser: false },
      want: (locale: "en" | "zh") => tf(locale, "min_cleanup_failed_notice", { code: 3 }),
    },
    { name: "a run the person stopped says nothing", end: { running: false, lastExitCode: 143, lastStopByUser: true }, want: () => "" },
    { name: "a run that finished says nothing", end: { running: false, lastExitCode: 0, lastStopByUser: false }, want: () => "" },
  ])("the clean-up: $name, and the delete tasks are read again", async ({ end, want }) => {
    const native = nativeMining(IDLE_MINING_STATUS);
    const ended = vi.fn();
    const h = harness({ services: { miningRuntime: () => native.bridge } });
    const view = await h.mount(<Hooks run={() => useMiningRuntime(ended)} />);
    await settle();
    await act(async () => native.emitCleanup({ running: true }));
    expect(h.store.getState().mining.cleanup.running).toBe(true);
    await act(async () => native.emitCleanup(end));
    expect(ended).toHaveBeenCalledOnce();
    expect(selectNoticeText(h.store.getState())).toBe(want("en"));
    await act(async () => h.actions.mergeDesktop({ language: "zh" }));
    expect(selectNoticeText(h.store.getState())).toBe(want("zh"));
    await view.unmount();
  });

  it("reads the status at start (with the lines written before), follows its events, and announces an exit", async () => {
    const native = nativeMining(running);
    const h = harness({ services: { miningRuntime: () => native.bridge } });
    h.actions.appendMiningLogs(["proof 1 accepted"]);
    const view = await h.mount(<Hooks run={useMiningRuntime} />);
    await settle();
    expect(h.store.getState().miningRuntime.running).toBe(true);
    expect(h.store.getState().miningLogs).toEqual(["starting mining node", "listening on 127.0.0.1:8480", "proof 1 accepted"]);
    expect(miningBadge(h.store.getState())?.level).toBe("ok");
    await act(async () => native.emit({ ...running, running: false, logs: [...running.logs, "disk /data is full", "mining node stopped"] }));
    expect(selectNoticeText(h.store.getState())).toBe("Miner process exited: disk /data is full");
    expect(miningBadge(h.store.getState())).toBeNull();
    // A second stopped record is no new exit.
    await act(async () => h.actions.clearNotice());
    await act(async () => native.emit({ ...IDLE_MINING_STATUS, logs: [] }));
    expect(selectNoticeText(h.store.getState())).toBe("");
    await act(async () => native.emit(running));
    await act(async () => native.emit({ ...IDLE_MINING_STATUS, logs: ["mining node stopped"] }));
    expect(selectNoticeText(h.store.getState())).toBe("Miner process exited: unknown reason");
    await view.unmount();
    expect(native.status).toHaveLength(0);
  });
});
