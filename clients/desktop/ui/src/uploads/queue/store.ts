// The task stores of the upload queue. The local-storage store keeps all wallets' tasks in one
// document, QUEUE_STORAGE_KEY: a JSON array of task objects in insertion order. Every operation
// reads the document anew, so stores over one storage see each other's writes.
//
// A document that cannot be read as that array (not JSON, not an array, or holding entries that
// are not tasks) reads as the tasks it still yields, and is copied to a backup key before the
// next write replaces it, so the tasks in it are never lost for good; the renderer log says
// where the copy went. When the copy cannot be made, the write is skipped.
import { sha256 } from "@noble/hashes/sha2";
import { bytesToHexString } from "../../encoding/hex";
import { UPLOAD_QUEUE_BACKUP_KIND, logRendererError } from "../../bridge/errorLog";
import { utf8Bytes } from "../../encoding/base64";
import type { UploadTask } from "./task";
import { cloneTask, readStoredTask } from "./task";

import { QUEUE_BACKUP_STORAGE_KEY, QUEUE_STORAGE_KEY } from "./storageKeys";

export { QUEUE_BACKUP_STORAGE_KEY, QUEUE_STORAGE_KEY } from "./storageKeys";

export interface UploadQueueStore {
  list(): Promise<UploadTask[]>;
  get(id: string): Promise<UploadTask | undefined>;
  put(task: UploadTask): Promise<void>;
  remove(id: string): Promise<void>;
}

export type QueueStorage = Pick<Storage, "getItem" | "setItem">;

export class MemoryUploadQueueStore implements UploadQueueStore {
  private readonly tasks = new Map<string, UploadTask>();

  async list(): Promise<UploadTask[]> {
    return [...this.tasks.values()].map(cloneTask);
  }

  async get(id: string): Promise<UploadTask | undefined> {
    const task = this.tasks.get(id);
    return task ? cloneTask(task) : undefined;
  }

  async put(task: UploadTask): Promise<void> {
    this.tasks.set(task.id, cloneTask(task));
  }

  async remove(id: string): Promise<void> {
    this.tasks.delete(id);
  }
}

interface QueueDocument {
  // False when the storage itself failed to answer: nothing may be written over what it holds.
  readable: boolean;
  tasks: UploadTask[];
  // The stored text when reading it lost something, to be kept before a write.
  unreadText?: string;
}

function isTask(value: unknown): value is Record<string, unknown> & { id: string } {
  return value !== null && typeof value === "object" && !Array.isArray(value) && typeof (value as { id?: unknown }).id === "string";
}

function readDocument(storage: QueueStorage): QueueDocument {
  let text: string | null;
  try {
    text = storage.getItem(QUEUE_STORAGE_KEY);
  } catch {
    return { readable: false, tasks: [] };
  }
  if (text === null) return { readable: true, tasks: [] };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { readable: true, tasks: [], unreadText: text };
  }
  if (!Array.isArray(parsed)) return { readable: true, tasks: [], unreadText: text };
  const tasks = parsed.filter(isTask).map(readStoredTask);
  return tasks.length === parsed.length ? { readable: true, tasks } : { readable: true, tasks, unreadText: text };
}

// Copies the unreadable text to the backup key, or, when that holds another text already, to a
// key named after the text's digest (so a retried write never makes a second copy); false when
// no copy could be made.
function keepBackup(storage: QueueStorage, text: string): boolean {
  try {
    const own = `${QUEUE_BACKUP_STORAGE_KEY}_${bytesToHexString(sha256(utf8Bytes(text))).slice(0, 16)}`;
    const held = storage.getItem(QUEUE_BACKUP_STORAGE_KEY);
    if (held === text || storage.getItem(own) === text) return true;
    const key = held === null ? QUEUE_BACKUP_STORAGE_KEY : own;
    storage.setItem(key, text);
    logRendererError({
      kind: UPLOAD_QUEUE_BACKUP_KIND,
      message: `the upload queue document could not be read; it was kept as ${key} before the queue was written anew`,
      backupKey: key,
    });
    return true;
  } catch (error) {
    logRendererError({
      kind: UPLOAD_QUEUE_BACKUP_KIND,
      message: `the upload queue document could not be read and could not be kept aside (${String(error)}); the queue is not written`,
    });
    return false;
  }
}

function writeDocument(storage: QueueStorage, read: QueueDocument, tasks: UploadTask[]): void {
  if (!read.readable) return;
  if (read.unreadText !== undefined && !keepBackup(storage, read.unreadText)) return;
  try {
    storage.setItem(QUEUE_STORAGE_KEY, JSON.stringify(tasks));
  } catch {
    // Quota or no storage: the previous document stays.
  }
}

class LocalStorageUploadQueueStore implements UploadQueueStore {
  constructor(private readonly storage: QueueStorage) {}

  async list(): Promise<UploadTask[]> {
    return readDocument(this.storage).tasks.map(cloneTask);
  }

  async get(id: string): Promise<UploadTask | undefined> {
    const task = readDocument(this.storage).tasks.find((t) => t.id === id);
    return task ? cloneTask(task) : undefined;
  }

  async put(task: UploadTask): Promise<void> {
    const read = readDocument(this.storage);
    const tasks = [...read.tasks];
    const at = tasks.findIndex((t) => t.id === task.id);
    if (at >= 0) tasks[at] = cloneTask(task);
    else tasks.push(cloneTask(task));
    writeDocument(this.storage, read, tasks);
  }

  async remove(id: string): Promise<void> {
    const read = readDocument(this.storage);
    writeDocument(
      this.storage,
      read,
      read.tasks.filter((t) => t.id !== id),
    );
  }
}

function webviewStorage(): QueueStorage | undefined {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}

// The store over the queue document in `storage`, else in the webview's local storage; an
// in-memory store when there is neither.
export function localStorageUploadQueueStore(storage?: QueueStorage): UploadQueueStore {
  const chosen = storage ?? webviewStorage();
  return chosen ? new LocalStorageUploadQueueStore(chosen) : new MemoryUploadQueueStore();
}
