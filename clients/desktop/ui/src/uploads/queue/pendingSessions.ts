// The crash-safety marker of a session opening: written before the opening is broadcast, given
// the session id once the opening returned, removed once the batch's tasks carry the session.
// Kept in local storage under UPLOAD_PENDING_SESSION_KEY as a JSON array of entries.
import type { QueueStorage } from "./store";

export const UPLOAD_PENDING_SESSION_KEY = "zelk_desktop_upload_pending_session_v1";

export interface PendingUploadSession {
  batchId: string;
  agentAddress: string;
  feeBudgetWei: string;
  gasBudgetWei: string;
  plannedIntents: number;
  startedAtUnix: number;
  sessionId?: string;
  // The wallet whose batch this is (lower case). One document holds the markers of every
  // wallet; markers of earlier versions have none.
  owner?: string;
}

function webviewStorage(): QueueStorage | undefined {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}

// The markers; a missing, unparsable or non-array value reads as none, and only entries whose
// `batchId` is text are kept.
export function readPendingUploadSessions(storage: QueueStorage | undefined = webviewStorage()): PendingUploadSession[] {
  if (!storage) return [];
  try {
    const parsed: unknown = JSON.parse(storage.getItem(UPLOAD_PENDING_SESSION_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((e): e is PendingUploadSession => e !== null && typeof e === "object" && typeof (e as { batchId?: unknown }).batchId === "string");
  } catch {
    return [];
  }
}

// Replaces the whole array; false without storage or when the write failed.
export function writePendingUploadSessions(markers: readonly PendingUploadSession[], storage: QueueStorage | undefined = webviewStorage()): boolean {
  if (!storage) return false;
  try {
    storage.setItem(UPLOAD_PENDING_SESSION_KEY, JSON.stringify(markers));
    return true;
  } catch {
    return false;
  }
}
