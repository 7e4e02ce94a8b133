// What the frame reads of its part of the state.
import { sidebarBadgeLevel } from "../../mining/alertLevel";
import { t } from "../../texts/translate";
import type { SidebarBadge } from "../../ui/Sidebar";
import { selectLocale } from "./selectors";
import type { AppState, DownloadSnapshot } from "./types";

export type BadgeLevel = "ok" | "warning" | "critical";

export interface NavBadge {
  level: BadgeLevel;
  // The text key of its title.
  titleKey: string;
}

// The mining item's badge: the alerts' level, else "ok" while the miner runs, else none.
export function miningBadge(state: Pick<AppState, "miningAlerts" | "miningRuntime">): NavBadge | null {
  const level = sidebarBadgeLevel(state.miningAlerts, state.miningRuntime.running);
  if (level === null) return null;
  return { level, titleKey: level === "ok" ? "min_running" : "mon_nav_badge" };
}

// The sidebar's badges by page: the mining item's, with its title in words.
export function frameBadges(state: Pick<AppState, "miningAlerts" | "miningRuntime" | "desktop" | "systemLanguages">): Readonly<Record<string, SidebarBadge>> | undefined {
  const badge = miningBadge(state);
  return badge ? { mining: { level: badge.level, title: t(selectLocale(state), badge.titleKey) } } : undefined;
}

const SHOWN = new Set(["running", "paused", "error"]);

// The download bar shows a download that runs, waits paused or failed.
export function barDownload(state: Pick<AppState, "download">): DownloadSnapshot | null {
  return state.download && SHOWN.has(state.download.status) ? state.download : null;
}
