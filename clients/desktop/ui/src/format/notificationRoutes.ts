// In-app routes that a notification points to:
//   "data"                        the data page
//   "mining"                      the mining page's status
//   "wallet/history/" <hash>      a transaction, 64 lower-case hex digits
//   "data/file/" <intent id>      a stored file; the id is 1..128 characters with
//                                 neither "/" nor white space

export const NOTIFICATION_DATA_ROOT = "data";
export const NOTIFICATION_MINING_ROOT = "mining";
export const NOTIFICATION_HISTORY_PREFIX = "wallet/history/";
export const NOTIFICATION_FILE_PREFIX = "data/file/";

export type NotificationRoute = { kind: "data" } | { kind: "mining" } | { kind: "transaction"; hash: string } | { kind: "file"; intentId: string };

// Trimmed, one leading "0x" of either case removed, lower-cased.
export function normalizedTxHash(hash: string | null | undefined): string {
  const trimmed = (hash ?? "").trim();
  return (/^0x/i.test(trimmed) ? trimmed.slice(2) : trimmed).toLowerCase();
}

export function isValidTxHash(hash: string | null | undefined): boolean {
  return /^[0-9a-f]{64}$/.test(normalizedTxHash(hash));
}

export function isValidIntentId(id: string | null | undefined): boolean {
  return typeof id === "string" && id.length > 0 && id.length <= 128 && !/[/\s]/.test(id);
}

export function sameTransaction(a: string | null | undefined, b: string | null | undefined): boolean {
  const left = normalizedTxHash(a);
  return left !== "" && left === normalizedTxHash(b);
}

export function transactionRoute(hash: string | null | undefined): string {
  return isValidTxHash(hash) ? NOTIFICATION_HISTORY_PREFIX + normalizedTxHash(hash) : "";
}

export function fileRoute(intentId: string | null | undefined): string {
  return isValidIntentId(intentId) ? NOTIFICATION_FILE_PREFIX + intentId : "";
}

export function parseNotificationRoute(route: string | null | undefined): NotificationRoute | null {
  if (typeof route !== "string") return null;
  if (route === NOTIFICATION_DATA_ROOT) return { kind: "data" };
  if (route === NOTIFICATION_MINING_ROOT) return { kind: "mining" };
  if (route.startsWith(NOTIFICATION_HISTORY_PREFIX)) {
    const hash = route.slice(NOTIFICATION_HISTORY_PREFIX.length);
    return isValidTxHash(hash) ? { kind: "transaction", hash: normalizedTxHash(hash) } : null;
  }
  if (route.startsWith(NOTIFICATION_FILE_PREFIX)) {
    const intentId = route.slice(NOTIFICATION_FILE_PREFIX.length);
    return isValidIntentId(intentId) ? { kind: "file", intentId } : null;
  }
  return null;
}
