// Builders of each kind of notification. Every record starts unread; its id is
// stable for the event it reports, so recording the same event twice keeps one.

import { shortAddress } from "./address";
import { fileRoute, NOTIFICATION_DATA_ROOT, NOTIFICATION_MINING_ROOT, normalizedTxHash, isValidTxHash, transactionRoute } from "./notificationRoutes";
import type { NotificationRecord } from "./notifications";
import { t, tf, type Locale } from "../texts/translate";

export interface TransferOutFacts {
  amount: string;
  symbol: string;
  recipient: string;
  hash: string;
  timestamp: number;
}

export function transferOutNotification(locale: Locale, f: TransferOutFacts): NotificationRecord {
  const id = isValidTxHash(f.hash) ? `tx:${normalizedTxHash(f.hash)}` : `tx:out-${[f.recipient, f.amount, f.symbol, f.timestamp].join("-")}`;
  return {
    id,
    category: "trade",
    kind: "transfer_out",
    title: tf(locale, "notifications_sent", { amount: f.amount, symbol: f.symbol }),
    body: tf(locale, "notifications_to", { address: shortAddress(f.recipient) }),
    timestamp: f.timestamp,
    route: transactionRoute(f.hash),
    read: false,
  };
}

function dataRecord(id: string, kind: NotificationRecord["kind"], title: string, body: string, timestamp: number, route: string): NotificationRecord {
  return { id, category: "data", kind, title, body, timestamp, route, read: false };
}

export function uploadCompletedNotification(locale: Locale, f: { name: string; intentId?: string; timestamp: number }): NotificationRecord {
  const id = f.intentId ? `upload:${f.intentId}:completed` : `upload:${f.name}:completed:${f.timestamp}`;
  return dataRecord(id, "upload", t(locale, "notifications_upload_done_title"), tf(locale, "notifications_upload_done_body", { name: f.name }), f.timestamp, fileRoute(f.intentId));
}

export function uploadFailedNotification(locale: Locale, f: { name: string; reason: string; timestamp: number }): NotificationRecord {
  return dataRecord(
    `upload:${f.name}:failed:${f.timestamp}`,
    "upload",
    t(locale, "notifications_upload_failed_title"),
    tf(locale, "notifications_upload_failed_body", { name: f.name, reason: f.reason }),
    f.timestamp,
    NOTIFICATION_DATA_ROOT,
  );
}

// With the path the file was saved at, where it is known.
export function downloadCompletedNotification(locale: Locale, f: { name: string; intentId?: string; path?: string; timestamp: number }): NotificationRecord {
  return dataRecord(
    `download:${f.intentId || f.name}:completed:${f.timestamp}`,
    "download",
    t(locale, "notifications_download_done_title"),
    f.path ? tf(locale, "notifications_download_done_path_body", { name: f.name, path: f.path }) : tf(locale, "notifications_download_done_body", { name: f.name }),
    f.timestamp,
    fileRoute(f.intentId),
  );
}

export function downloadFailedNotification(locale: Locale, f: { name: string; intentId?: string; reason: string; timestamp: number }): NotificationRecord {
  return dataRecord(
    `download:${f.intentId || f.name}:failed:${f.timestamp}`,
    "download",
    t(locale, "notifications_download_failed_title"),
    tf(locale, "notifications_download_failed_body", { name: f.name, reason: f.reason }),
    f.timestamp,
    fileRoute(f.intentId),
  );
}

export function downloadBatchNotification(locale: Locale, f: { ok: number; fail: number; skip: number; timestamp: number }): NotificationRecord {
  return dataRecord(
    `download:batch:${f.timestamp}`,
    "download",
    t(locale, "notifications_download_done_title"),
    tf(locale, "col_download_summary", { ok: f.ok, fail: f.fail, skip: f.skip }),
    f.timestamp,
    NOTIFICATION_DATA_ROOT,
  );
}

export function storageTerminatedNotification(locale: Locale, f: { intentId?: string; message: string; timestamp: number }): NotificationRecord {
  return {
    id: `storage:${f.intentId || "unknown"}:terminated`,
    category: "data",
    kind: "refund",
    title: t(locale, "notifications_terminated_title"),
    body: f.message,
    timestamp: f.timestamp,
    route: fileRoute(f.intentId),
    read: false,
  };
}

// A mining start that was refused, with the reason the status card shows.
export function miningStartRefusedNotification(locale: Locale, f: { reason: string; timestamp: number }): NotificationRecord {
  return {
    id: `mining:start-refused:${f.timestamp}`,
    category: "mining",
    kind: "mining",
    title: t(locale, "notifications_mining_refused_title"),
    body: f.reason,
    timestamp: f.timestamp,
    route: NOTIFICATION_MINING_ROOT,
    read: false,
  };
}
