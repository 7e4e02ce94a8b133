// The queue store as a private task's text and description reach it: sealed by the caller's
// secret store before the task is written (the queue document lies in the webview's local
// storage, where nothing private is kept in the clear) and opened when it is read back; a task
// that completed or was terminated keeps neither. Each text is sealed once and the sealed form reused while it
// does not change, so the frequent progress writes ask the secret store nothing.
import type { UploadQueueStore } from "./store";
import type { UploadTask } from "./task";

export interface TextSealer {
  seal(plain: string): Promise<string>;
  // The plain text, or null when the sealed form cannot be opened.
  open(sealed: string): Promise<string | null>;
  isSealed(text: string): boolean;
}

// A queued text still sealed when it is to be uploaded: the secret store could not open it.
export const SEALED_TEXT_UNREADABLE = "the queued text could not be opened by the secret store";

const TEXT_FIELDS = ["text", "description"] as const;

export function sealedTextView(store: UploadQueueStore, sealer: TextSealer): UploadQueueStore {
  // Per task and field: the plain text last sealed and its sealed form.
  const sealedOf = new Map<string, { plain: string; sealed: string }>();
  const cacheKey = (id: string, field: string) => `${id}\u0000${field}`;

  const sealTask = async (task: UploadTask): Promise<UploadTask> => {
    const out = { ...task };
    for (const field of TEXT_FIELDS) {
      const plain = task[field];
      if (task.status === "completed" || task.status === "terminated") {
        out[field] = "";
        sealedOf.delete(cacheKey(task.id, field));
        continue;
      }
      if (task.privacy !== "private" || plain === "" || sealer.isSealed(plain)) continue;
      const key = cacheKey(task.id, field);
      const cached = sealedOf.get(key);
      if (cached && cached.plain === plain) out[field] = cached.sealed;
      else {
        const sealed = await sealer.seal(plain);
        sealedOf.set(key, { plain, sealed });
        out[field] = sealed;
      }
    }
    return out;
  };

  const openTask = async (task: UploadTask): Promise<UploadTask> => {
    let out = task;
    for (const field of TEXT_FIELDS) {
      const value = task[field];
      if (!sealer.isSealed(value)) continue;
      const plain = await sealer.open(value).catch(() => null);
      if (plain === null) continue;
      sealedOf.set(cacheKey(task.id, field), { plain, sealed: value });
      out = { ...out, [field]: plain };
    }
    return out;
  };

  return {
    list: async () => Promise.all((await store.list()).map(openTask)),
    get: async (id) => {
      const task = await store.get(id);
      return task ? openTask(task) : undefined;
    },
    put: async (task) => store.put(await sealTask(task)),
    remove: async (id) => {
      for (const field of TEXT_FIELDS) sealedOf.delete(cacheKey(id, field));
      await store.remove(id);
    },
  };
}
