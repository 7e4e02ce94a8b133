// The monitor's bookkeeping between samples: which alerts may be logged again (a code is
// logged at most once per cool-down while it keeps alerting), which critical alerts are new
// for a desktop notification, the sidebar badge and the bounded event log.

import type { MiningAlert } from "./alerts";
import { miningText, miningTextf, type Locale } from "./texts";
import { miningAlertText } from "./alerts";

export const ALERT_COOLDOWN_SECONDS = 600;
export const MAX_MINING_EVENTS = 200;

// The Unix second at which each alerting code was last logged.
export interface NotifyState {
  lastSeen: Record<string, number>;
}

export const emptyNotifyState = (): NotifyState => ({ lastSeen: {} });

function lastSeenOf(state: NotifyState, code: string): number | undefined {
  return Object.prototype.hasOwnProperty.call(state.lastSeen, code) ? state.lastSeen[code] : undefined;
}

// The alerts whose code was never logged or was logged at least `cooldown` seconds ago.
export function selectNotifiable(alerts: readonly MiningAlert[], state: NotifyState, nowUnix: number, cooldown = ALERT_COOLDOWN_SECONDS): MiningAlert[] {
  return alerts.filter((alert) => {
    const last = lastSeenOf(state, alert.code);
    return last === undefined || nowUnix - last >= cooldown;
  });
}

export function markNotified(state: NotifyState, alerts: readonly MiningAlert[], nowUnix: number): NotifyState {
  const lastSeen = { ...state.lastSeen };
  for (const alert of alerts) lastSeen[alert.code] = nowUnix;
  return { lastSeen };
}

// Forgets the codes that no longer alert, so one that comes back is logged at once.
export function clearResolvedAlerts(state: NotifyState, alerts: readonly MiningAlert[]): NotifyState {
  const active = activeAlertCodes(alerts);
  const lastSeen: Record<string, number> = {};
  for (const [code, at] of Object.entries(state.lastSeen)) if (active.has(code)) lastSeen[code] = at;
  return { lastSeen };
}

export function activeAlertCodes(alerts: readonly MiningAlert[]): Set<string> {
  return new Set(alerts.map((alert) => alert.code));
}

// The critical alerts that were not alerting at the previous evaluation.
export function selectNewNotifications(alerts: readonly MiningAlert[], previous: ReadonlySet<string>): MiningAlert[] {
  return alerts.filter((alert) => alert.severity === "critical" && !previous.has(alert.code));
}

export { sidebarAlertLevel, sidebarBadgeLevel } from "./alertLevel";

// The list itself when nothing is new, else both joined with the newest `limit` kept; a
// limit below 1 keeps nothing.
export function appendEvents<T>(events: readonly T[], added: readonly T[], limit = MAX_MINING_EVENTS): readonly T[] {
  if (added.length === 0) return events;
  const joined = [...events, ...added];
  const keep = Math.max(0, Math.floor(Number.isFinite(limit) ? limit : 0));
  return joined.slice(joined.length - Math.min(keep, joined.length));
}

// Title and body of the desktop notification for new critical alerts, or null when none.
export function notificationFor(locale: Locale, fresh: readonly MiningAlert[]): { title: string; body: string } | null {
  const first = fresh[0];
  if (first === undefined) return null;
  let body = miningAlertText(locale, first);
  if (fresh.length > 1) body += miningTextf(locale, "mon_notify_more", { n: fresh.length - 1 });
  return { title: miningText(locale, "mon_notify_title"), body };
}

export interface MiningEventEntry {
  atUnix: number;
  severity: string;
  code: string;
  detail: Record<string, unknown> | null;
}

// One monitor step after each evaluation: the alerts outside their cool-down are appended
// to the event log and stamped, the codes that stopped alerting are forgotten, and the
// critical alerts that were not alerting at the previous step are handed out for a desktop
// notification (none at the first step, which only shows what was already wrong when the
// interface opened). The clock is read once per step.
export function createAlertLog(options: { now?: () => number; cooldown?: number; limit?: number } = {}) {
  const now = options.now ?? (() => Math.floor(Date.now() / 1000));
  let state = emptyNotifyState();
  let events: readonly MiningEventEntry[] = [];
  let previous: Set<string> | null = null;
  return {
    record(alerts: readonly MiningAlert[]): { logged: MiningEventEntry[]; notify: MiningAlert[] } {
      const at = now();
      const due = selectNotifiable(alerts, state, at, options.cooldown);
      const logged = due.map((alert) => ({ atUnix: at, severity: alert.severity, code: alert.code, detail: alert.detail ?? null }));
      events = appendEvents(events, logged, options.limit);
      state = clearResolvedAlerts(markNotified(state, due, at), alerts);
      const notify = previous === null ? [] : selectNewNotifications(alerts, previous);
      previous = activeAlertCodes(alerts);
      return { logged, notify };
    },
    events: () => events,
    state: () => state,
  };
}
