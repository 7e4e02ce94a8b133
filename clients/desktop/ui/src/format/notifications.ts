// The notification list, kept in local storage under "zelk_desktop_notifications_v1":
// a JSON array of records, newest first, at most 200. Reading never fails (any
// problem reads as an empty list) and a lost write is ignored: notifications are
// a convenience, never a reason for a page to fail.

export const NOTIFICATIONS_KEY = "zelk_desktop_notifications_v1";
export const MAX_NOTIFICATIONS = 200;
export const CATEGORIES = ["trade", "data", "mining"] as const;
export const KINDS = ["transfer_out", "transfer_in", "upload", "download", "refund", "mining"] as const;

export type NotificationCategory = (typeof CATEGORIES)[number];
export type NotificationKind = (typeof KINDS)[number];

export interface NotificationRecord {
  id: string;
  category: NotificationCategory;
  kind: NotificationKind;
  title: string;
  body: string;
  timestamp: number; // epoch milliseconds
  route: string;
  read: boolean;
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export function sanitize(value: unknown): NotificationRecord | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id === "") return null;
  if (typeof v.title !== "string" || typeof v.body !== "string") return null;
  if (typeof v.timestamp !== "number" || !Number.isFinite(v.timestamp)) return null;
  return {
    id: v.id,
    category: (CATEGORIES as readonly unknown[]).includes(v.category) ? (v.category as NotificationCategory) : "data",
    kind: (KINDS as readonly unknown[]).includes(v.kind) ? (v.kind as NotificationKind) : "upload",
    title: v.title,
    body: v.body,
    timestamp: v.timestamp,
    route: typeof v.route === "string" ? v.route : "",
    read: v.read === true,
  };
}

function newestFirst(list: NotificationRecord[]): NotificationRecord[] {
  return [...list].sort((a, b) => b.timestamp - a.timestamp).slice(0, MAX_NOTIFICATIONS);
}

export function loadNotifications(storage: StorageLike | null | undefined): NotificationRecord[] {
  if (!storage) return [];
  try {
    const text = storage.getItem(NOTIFICATIONS_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return newestFirst(parsed.map(sanitize).filter((r): r is NotificationRecord => r !== null));
  } catch {
    return [];
  }
}

export function saveNotifications(storage: StorageLike | null | undefined, list: NotificationRecord[]): void {
  if (!storage) return;
  try {
    storage.setItem(NOTIFICATIONS_KEY, JSON.stringify(list.slice(0, MAX_NOTIFICATIONS)));
  } catch {
    // A full or refused storage loses the notification, nothing else.
  }
}

export function recordNotification(list: NotificationRecord[], record: NotificationRecord): NotificationRecord[] {
  if (!record.id || list.some((r) => r.id === record.id)) return list;
  return newestFirst([record, ...list]);
}

export function unreadNotificationCount(list: NotificationRecord[]): number {
  return list.reduce((n, r) => (r.read ? n : n + 1), 0);
}

export function markAllNotificationsRead(list: NotificationRecord[]): NotificationRecord[] {
  if (list.every((r) => r.read)) return list;
  return list.map((r) => (r.read ? r : { ...r, read: true }));
}

export function clearNotifications(_list?: NotificationRecord[]): NotificationRecord[] {
  return [];
}
