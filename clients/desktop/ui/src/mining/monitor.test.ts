import type { MiningAlert } from "./alerts";
import {
  activeAlertCodes,
  appendEvents,
  clearResolvedAlerts,
  createAlertLog,
  emptyNotifyState,
  markNotified,
  notificationFor,
  selectNewNotifications,
  selectNotifiable,
  sidebarAlertLevel,
  sidebarBadgeLevel,
} from "./monitor";

const disk: MiningAlert = { code: "disk_low", severity: "warning", detail: { free: 1e9, min: 50e9 } };
const exited: MiningAlert = { code: "process_exited", severity: "critical", detail: { code: 1 } };
const stalled: MiningAlert = { code: "proofs_failing", severity: "critical", detail: { failures: 2, max: 3 } };

describe("cool-down", () => {
  it("an alert logged at 1,000 is due again at 1,600, not at 1,599", () => {
    const state = markNotified(emptyNotifyState(), [disk], 1000);
    expect(selectNotifiable([disk], state, 1599)).toEqual([]);
    expect(selectNotifiable([disk], state, 1600)).toEqual([disk]);
  });

  it("an alert that goes away and comes back is due at once", () => {
    let state = markNotified(emptyNotifyState(), [disk], 1000);
    state = clearResolvedAlerts(state, []);
    expect(selectNotifiable([disk], state, 1200)).toEqual([disk]);
  });

  it("only the codes still alerting are kept", () => {
    const state = clearResolvedAlerts(markNotified(emptyNotifyState(), [disk, exited], 10), [exited]);
    expect(state.lastSeen).toEqual({ process_exited: 10 });
  });

  it("a code named like an object member is not mistaken for a stamp", () => {
    const odd: MiningAlert = { code: "constructor", severity: "warning" };
    expect(selectNotifiable([odd], emptyNotifyState(), 5)).toEqual([odd]);
  });
});

describe("alert log over the clock", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-16T12:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("logs an alert once per ten minutes while it lasts, and at once when it returns", () => {
    const log = createAlertLog();
    const logged = (alerts: MiningAlert[]) => log.record(alerts).logged;
    expect(logged([disk]).map((e) => e.code)).toEqual(["disk_low"]);
    for (let i = 0; i < 119; i++) {
      vi.advanceTimersByTime(5_000);
      expect(logged([disk])).toEqual([]);
    }
    vi.advanceTimersByTime(4_999);
    expect(logged([disk])).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(logged([disk]).map((e) => e.code)).toEqual(["disk_low"]);

    vi.advanceTimersByTime(5_000);
    expect(logged([])).toEqual([]);
    vi.advanceTimersByTime(5_000);
    const back = logged([disk, exited]);
    expect(back.map((e) => e.code)).toEqual(["disk_low", "process_exited"]);
    expect(back[1]).toEqual({ atUnix: Date.parse("2026-12-16T12:10:10Z") / 1000, severity: "critical", code: "process_exited", detail: { code: 1 } });
    expect(log.events()).toHaveLength(4);
  });

  it("notifies a new critical alert once, never at the first step", () => {
    const log = createAlertLog();
    expect(log.record([exited, disk]).notify).toEqual([]);
    vi.advanceTimersByTime(5_000);
    expect(log.record([exited, disk, stalled]).notify).toEqual([stalled]);
    vi.advanceTimersByTime(5_000);
    expect(log.record([exited, disk, stalled]).notify).toEqual([]);
    vi.advanceTimersByTime(5_000);
    expect(log.record([disk]).notify).toEqual([]);
    vi.advanceTimersByTime(5_000);
    expect(log.record([disk, exited]).notify).toEqual([exited]);
  });

  it("keeps the newest entries within its limit", () => {
    const log = createAlertLog({ limit: 3 });
    for (let i = 0; i < 5; i++) {
      log.record([{ code: `c${i}`, severity: "warning" }]);
      vi.advanceTimersByTime(1000);
    }
    expect(log.events().map((e) => e.code)).toEqual(["c2", "c3", "c4"]);
  });
});

describe("notifications and badge", () => {
  it("only new critical alerts notify", () => {
    expect(selectNewNotifications([disk, exited, stalled], new Set(["process_exited"]))).toEqual([stalled]);
    expect(activeAlertCodes([disk, exited])).toEqual(new Set(["disk_low", "process_exited"]));
  });

  it("the body is the first alert's text with a note for the rest", () => {
    expect(notificationFor("en", [])).toBeNull();
    expect(notificationFor("en", [exited])?.body).toBe("The mining process exited with code 1.");
    const two = notificationFor("en", [exited, stalled]);
    expect(two?.body).toBe("The mining process exited with code 1. (plus 1 more; open the app)");
    expect(two?.title).not.toBe("mon_notify_title");
  });

  it.each([
    { alerts: [disk, exited], running: true, level: "critical", badge: "critical" },
    { alerts: [disk], running: false, level: "warning", badge: "warning" },
    { alerts: [], running: true, level: null, badge: "ok" },
    { alerts: [], running: false, level: null, badge: null },
  ])("badge $badge", ({ alerts, running, level, badge }) => {
    expect(sidebarAlertLevel(alerts)).toBe(level);
    expect(sidebarBadgeLevel(alerts, running)).toBe(badge);
  });
});

describe("appendEvents", () => {
  const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

  it("199 events and 5 new keep the newest 200", () => {
    const out = appendEvents(range(0, 199), range(199, 5));
    expect(out).toHaveLength(200);
    expect(out[0]).toBe(4);
    expect(out[199]).toBe(203);
  });

  it("nothing new gives the same list", () => {
    const list = range(0, 3);
    expect(appendEvents(list, [])).toBe(list);
  });

  it.each([0, -3, Number.NaN])("a limit of %d keeps nothing", (limit) => {
    expect(appendEvents(range(0, 3), [9], limit)).toEqual([]);
  });
});
