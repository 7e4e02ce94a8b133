// A small cache of page loads: values kept for a while in least-recently-written order, and one
// load in flight per key, so pages that open together cause one set of requests.

export interface PageCacheSettings {
  ttlMs: number;
  maxEntries?: number;
  now?: () => number;
}

export interface Peeked<V> {
  value: V;
  age: number;
  fresh: boolean;
}

export interface Loaded<V> {
  data: V;
  source: "fresh" | "network";
}

export interface PageCache<V> {
  peek: (key: string) => Peeked<V> | undefined;
  write: (key: string, value: V) => void;
  load: (key: string, loader: () => Promise<V>, options?: { force?: boolean }) => Promise<Loaded<V>>;
  clear: () => void;
}

export function createPageCache<V>(settings: PageCacheSettings): PageCache<V> {
  const maxEntries = settings.maxEntries ?? 8;
  const now = settings.now ?? (() => Date.now());
  const entries = new Map<string, { value: V; at: number }>();
  const inFlight = new Map<string, Promise<V>>();

  const peek = (key: string): Peeked<V> | undefined => {
    const entry = entries.get(key);
    if (!entry) return undefined;
    const age = Math.max(0, now() - entry.at);
    return { value: entry.value, age, fresh: age < settings.ttlMs };
  };

  const write = (key: string, value: V): void => {
    entries.delete(key);
    entries.set(key, { value, at: now() });
    while (entries.size > maxEntries) {
      const oldest = entries.keys().next().value;
      if (oldest === undefined) break;
      entries.delete(oldest);
    }
  };

  const load = async (key: string, loader: () => Promise<V>, options: { force?: boolean } = {}): Promise<Loaded<V>> => {
    if (!options.force) {
      const cached = peek(key);
      if (cached?.fresh) return { data: cached.value, source: "fresh" };
    }
    const running = inFlight.get(key);
    if (running) return { data: await running, source: "network" };
    const started = (async () => {
      const value = await loader();
      write(key, value);
      return value;
    })();
    inFlight.set(key, started);
    try {
      return { data: await started, source: "network" };
    } finally {
      if (inFlight.get(key) === started) inFlight.delete(key);
    }
  };

  return {
    peek,
    write,
    load,
    clear: () => {
      entries.clear();
      inFlight.clear();
    },
  };
}
