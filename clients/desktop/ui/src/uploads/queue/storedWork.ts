// Whether a wallet has anything in the upload queue's stored documents: a task of its own, or the
// marker of a session opening that may be its (one it wrote, or an ownerless one of an earlier
// version). A queue document that does not read as tasks counts as work, for the store that
// reads it keeps it aside. Reads the documents' text alone, so that it loads no store.
import { readPendingUploadSessions } from "./pendingSessions";
import { QUEUE_STORAGE_KEY } from "./storageKeys";
import type { QueueStorage } from "./store";
import { sameIdText } from "../../lib/sameIdText";

function hasStoredTask(storage: QueueStorage, wallet: string): boolean {
  let text: string | null;
  try {
    text = storage.getItem(QUEUE_STORAGE_KEY);
  } catch {
    return true;
  }
  if (text === null) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return true;
  }
  if (!Array.isArray(parsed)) return true;
  return parsed.some((entry) => {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) return true;
    const task = entry as { id?: unknown; master?: unknown };
    return typeof task.id !== "string" || typeof task.master !== "string" || sameIdText(task.master, wallet);
  });
}

export function hasStoredUploadWork(storage: QueueStorage | null | undefined, address: string): boolean {
  if (!storage) return false;
  const wallet = address.trim().toLowerCase();
  if (hasStoredTask(storage, wallet)) return true;
  return readPendingUploadSessions(storage).some((m) => typeof m.owner !== "string" || m.owner === "" || sameIdText(m.owner, wallet));
}
