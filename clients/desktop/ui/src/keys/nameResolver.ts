import { fromBase64 } from "./keyBytes";
import { isSealedName } from "./nameMarker";

// Shows private files by their names: decrypted names are kept in a local-storage cache, recent
// failures are not retried at once, and concurrent requests for one file share one decryption.
// The opening, with its key derivation and the signing curve that comes with it, loads only when
// a sealed name is first opened: a resolver that meets none never brings it.

export const INTENT_NAME_CACHE_KEY = "zelk:intent-names:v1";
export const DEFAULT_FAILURE_TTL_MS = 30_000;
export const DEFAULT_MAX_NAME_ENTRIES = 2_000;

export interface IntentNameStorage {
  load(): Record<string, string>;
  save(entries: Record<string, string>): void;
}

export interface IntentNameItem {
  intentId: string;
  fileName: string;
  localName?: string;
  fileRoot?: string;
}

export interface IntentNameResolverOptions {
  owner?: string;
  storage?: IntentNameStorage;
  now?: () => number;
  failureTtlMs?: number;
  maxEntries?: number;
  recoverDataKeyBase64: (intentId: string) => Promise<string>;
  loadIntent?: (intentId: string) => Promise<{ fileRoot?: string }>;
}

export interface IntentNameResolver {
  resolve(item: IntentNameItem): Promise<string>;
  peek(item: IntentNameItem): string;
  clear(): void;
}

function stringEntries(value: unknown): Record<string, string> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) if (typeof v === "string") out[k] = v;
  return out;
}

export function memoryIntentNameStorage(initial: Record<string, string> = {}): IntentNameStorage {
  let entries = { ...initial };
  return {
    load: () => ({ ...entries }),
    save: (next) => {
      entries = { ...next };
    },
  };
}

export function browserIntentNameStorage(): IntentNameStorage {
  const storage = typeof window !== "undefined" ? window.localStorage : undefined;
  if (!storage) return memoryIntentNameStorage();
  return {
    load() {
      try {
        return stringEntries(JSON.parse(storage.getItem(INTENT_NAME_CACHE_KEY) ?? "null"));
      } catch {
        return {};
      }
    },
    save(entries) {
      try {
        storage.setItem(INTENT_NAME_CACHE_KEY, JSON.stringify(entries));
      } catch {
        // A full or refused storage only costs a later decryption.
      }
    },
  };
}

export function createIntentNameResolver(options: IntentNameResolverOptions): IntentNameResolver {
  const owner = (options.owner ?? "").trim().toLowerCase();
  const storage = options.storage ?? memoryIntentNameStorage();
  const now = options.now ?? (() => Date.now());
  const failureTtlMs = options.failureTtlMs ?? DEFAULT_FAILURE_TTL_MS;
  const maxEntries = options.maxEntries ?? DEFAULT_MAX_NAME_ENTRIES;
  // A Map keeps insertion order, which eviction follows.
  const entries = new Map(Object.entries(storage.load()));
  const failures = new Map<string, number>();
  const running = new Map<string, Promise<string>>();

  const keyOf = (intentId: string) => (owner ? `${owner}|${intentId}` : intentId);

  function store(key: string, name: string): void {
    entries.delete(key);
    entries.set(key, name);
    failures.delete(key);
    while (entries.size > maxEntries) entries.delete(entries.keys().next().value as string);
    storage.save(Object.fromEntries(entries));
  }

  async function resolveOne(item: IntentNameItem, intentId: string, key: string): Promise<string> {
    const cached = entries.get(key);
    if (cached !== undefined) return cached;
    const failedAt = failures.get(key);
    if (failedAt !== undefined) {
      if (now() - failedAt < failureTtlMs) return intentId;
      failures.delete(key);
    }
    const local = (item.localName ?? "").trim();
    if (local !== "" && !isSealedName(local)) {
      store(key, local);
      return local;
    }
    try {
      let fileRoot = item.fileRoot ?? "";
      if (fileRoot === "" && options.loadIntent) {
        try {
          fileRoot = (await options.loadIntent(intentId)).fileRoot ?? "";
        } catch {
          fileRoot = "";
        }
      }
      const dataKey = fromBase64(await options.recoverDataKeyBase64(intentId), "data key");
      const { decryptIntentName } = await import("./sealedNames");
      const name = (await decryptIntentName(item.fileName, dataKey, fileRoot)).trim();
      if (name === "") throw new Error("empty name");
      store(key, name);
      return name;
    } catch {
      failures.set(key, now());
      return intentId;
    }
  }

  return {
    resolve(item) {
      const intentId = (item.intentId ?? "").trim();
      if (intentId === "") return Promise.resolve((item.fileName ?? "").trim());
      if (!isSealedName(item.fileName)) return Promise.resolve(item.fileName === "" ? intentId : item.fileName);
      const key = keyOf(intentId);
      const pending = running.get(key);
      if (pending) return pending;
      const run = resolveOne(item, intentId, key).finally(() => {
        if (running.get(key) === run) running.delete(key);
      });
      running.set(key, run);
      return run;
    },
    peek(item) {
      return entries.get(keyOf((item.intentId ?? "").trim())) ?? "";
    },
    clear() {
      for (const key of [...entries.keys()]) if (!owner || key.startsWith(`${owner}|`)) entries.delete(key);
      failures.clear();
      running.clear();
      storage.save(Object.fromEntries(entries));
    },
  };
}
