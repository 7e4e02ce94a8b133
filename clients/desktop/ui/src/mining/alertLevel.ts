// The level the frame's mining item shows for the miner's alerts: the worst alert's severity,
// else "ok" while the miner runs, else none.
import type { MiningAlert } from "./alerts";

export function sidebarAlertLevel(alerts: readonly MiningAlert[]): "critical" | "warning" | null {
  if (alerts.some((alert) => alert.severity === "critical")) return "critical";
  if (alerts.some((alert) => alert.severity === "warning")) return "warning";
  return null;
}

export function sidebarBadgeLevel(alerts: readonly MiningAlert[], running: boolean): "critical" | "warning" | "ok" | null {
  return sidebarAlertLevel(alerts) ?? (running ? "ok" : null);
}
