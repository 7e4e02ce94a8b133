import { readKey, writeKeyQuietly } from "./storage";

// Keys of older releases and the keys that replaced them.
export const LEGACY_LOCAL_KEYS: readonly (readonly [string, string])[] = [
  ["ostrel_desktop_state_v1", "zelk_desktop_state_v1"],
  ["ostrel_desktop_mining_events_v1", "zelk_desktop_mining_events_v1"],
  ["ostrel_desktop_upload_queue_v1", "zelk_desktop_upload_queue_v1"],
  ["ostrel_desktop_upload_pending_session_v1", "zelk_desktop_upload_pending_session_v1"],
  ["ostrel_desktop_notifications_v1", "zelk_desktop_notifications_v1"],
  ["ostrel_network_geo_v1", "zelk_network_geo_v1"],
];

// Copies each old key to its new key when the new one holds nothing and the old one holds
// something. The old keys stay, so an older release started again still finds its data.
export function copyLegacyKeys(): void {
  for (const [oldKey, newKey] of LEGACY_LOCAL_KEYS) {
    const current = readKey(newKey);
    const old = readKey(oldKey);
    if ((current === null || current === "") && old !== null && old !== "") writeKeyQuietly(newKey, old);
  }
}
