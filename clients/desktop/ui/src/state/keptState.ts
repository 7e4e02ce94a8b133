// The copy of the page's stored state that the native side keeps beside the webview's local
// storage: what cannot be rebuilt from the chain (the state document with every wallet's sealed
// key and name, contacts and settings; the upload queue's tasks, its session markers and resume
// records; the gateways, payment and PIN settings). Values are handed over exactly as local
// storage holds them, so every secret in them is sealed as it is there.
//
// The kept document: JSON {"version": 1, "keys": {<local storage key>: <its text>}}, the keys in
// the order of KEPT_KEYS, then the prefixed keys in sorted order.
//
// At start, before anything reads the state: when the state document is missing, empty or
// cannot be read (or the native side put an unreadable store aside), the kept copy is written
// back into local storage and the start's report says so; what could not be read is handed to
// the native side to keep aside first, never written over. Afterwards the mirror hands the
// native side each change of the kept keys.
import { desktopBridge } from "../bridge/install";
import { NOTIFICATIONS_KEY } from "../format/notifications";
import { LOCK_KEY, STARTUP_KEY, ATTEMPTS_KEY } from "../security/pinLock";
import { PAY_AUTH_KEY, QUICK_PAY_KEY, CLIPBOARD_KEY } from "../security/payPreferences";
import { STORAGE_KEY as GATEWAYS_KEY } from "../chain/extraGateways";
import { GEO_SETTINGS_KEY } from "../network/geoSettings";
import { UPLOAD_PENDING_SESSION_KEY } from "../uploads/queue/pendingSessions";
import { QUEUE_BACKUP_STORAGE_KEY, QUEUE_STORAGE_KEY } from "../uploads/queue/storageKeys";
import { SESSION_PREFIX } from "../uploads/resumeRecordKeys";
import { STORAGE_KEY } from "./defaults";

export const KEPT_KEYS: readonly string[] = [
  STORAGE_KEY,
  QUEUE_STORAGE_KEY,
  QUEUE_BACKUP_STORAGE_KEY,
  UPLOAD_PENDING_SESSION_KEY,
  GATEWAYS_KEY,
  LOCK_KEY,
  STARTUP_KEY,
  ATTEMPTS_KEY,
  PAY_AUTH_KEY,
  QUICK_PAY_KEY,
  CLIPBOARD_KEY,
  GEO_SETTINGS_KEY,
  NOTIFICATIONS_KEY,
];
export const KEPT_PREFIXES: readonly string[] = [SESSION_PREFIX, `${QUEUE_BACKUP_STORAGE_KEY}_`];

export const KEPT_STATE_VERSION = 1;
// How often the mirror looks for changes the writers did not announce.
export const KEPT_STATE_MIRROR_MS = 1_000;
// The longest the start waits for the native side's copy.
export const KEPT_STATE_READ_MS = 5_000;

type KeptStorage = Pick<Storage, "getItem" | "setItem" | "key" | "length">;

// What the native side answers for the kept state at start.
export interface KeptAnswer {
  document: string | null;
  generation: string | null;
  savedAtUnix: number | null;
  setAside: string[];
}

// The start's report: whether the copy was written back, when it was kept, and the stores put
// aside; `mirror` is false when the copy could not be read while the page needed it (nothing
// may then replace it with what this start holds).
export interface KeptStateReport {
  restored: boolean;
  // Local storage needed the copy and none could be had: "none" (never kept) or the failure.
  lost: "" | "none" | string;
  savedAtUnix: number;
  restoredKeys: string[];
  setAside: string[];
  mirror: boolean;
}

export interface KeptBridge {
  keepState(document: string): Promise<unknown>;
  keptState(unreadable: string | null): Promise<unknown>;
}

function isKept(key: string): boolean {
  return KEPT_KEYS.includes(key) || KEPT_PREFIXES.some((prefix) => key.startsWith(prefix));
}

// The kept keys that local storage holds now, in the document's order.
export function readKeptKeys(storage: KeptStorage): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of KEPT_KEYS) {
    const value = storage.getItem(key);
    if (value !== null) out[key] = value;
  }
  const prefixed: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null && !KEPT_KEYS.includes(key) && isKept(key)) prefixed.push(key);
  }
  for (const key of prefixed.sort()) {
    const value = storage.getItem(key);
    if (value !== null) out[key] = value;
  }
  return out;
}

function documentOf(keys: Record<string, string>): string {
  return JSON.stringify({ version: KEPT_STATE_VERSION, keys });
}

export function keptDocumentText(storage: KeptStorage): string {
  return documentOf(readKeptKeys(storage));
}

// Whether two sets of kept keys are the same keys in the same order with the same texts.
function sameKeys(a: Record<string, string>, b: Record<string, string>): boolean {
  const names = Object.keys(a);
  const others = Object.keys(b);
  return names.length === others.length && names.every((name, i) => name === others[i] && a[name] === b[name]);
}

// The keys of a kept document, or null when it is not one.
export function parseKeptDocument(text: string): Record<string, string> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const { version, keys } = parsed as { version?: unknown; keys?: unknown };
  if (version !== KEPT_STATE_VERSION || keys === null || typeof keys !== "object" || Array.isArray(keys)) return null;
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(keys as Record<string, unknown>)) {
    if (isKept(key) && typeof value === "string") out[key] = value;
  }
  return out;
}

// The state document's text when it cannot be read as a document, "" when it is missing or
// empty, null when it reads.
function unreadableState(storage: KeptStorage): string | null {
  const text = storage.getItem(STORAGE_KEY);
  if (text === null || text.trim() === "") return "";
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? null : text;
  } catch {
    return text;
  }
}

function answerOf(value: unknown): KeptAnswer {
  const v = (value ?? {}) as Record<string, unknown>;
  return {
    document: typeof v.document === "string" ? v.document : null,
    generation: typeof v.generation === "string" ? v.generation : null,
    savedAtUnix: typeof v.savedAtUnix === "number" ? v.savedAtUnix : null,
    setAside: Array.isArray(v.setAside) ? v.setAside.filter((p): p is string => typeof p === "string") : [],
  };
}

function withLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no answer within ${ms / 1000} s`)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

const NOTHING: KeptStateReport = { restored: false, lost: "", savedAtUnix: 0, restoredKeys: [], setAside: [], mirror: true };

// Reads the native copy and writes it back where local storage lost the state. Never throws.
export async function restoreKeptState(bridge: KeptBridge | null, storage: KeptStorage | null, limitMs = KEPT_STATE_READ_MS): Promise<KeptStateReport> {
  if (!bridge || !storage) return { ...NOTHING, mirror: false };
  let unreadable: string | null;
  try {
    unreadable = unreadableState(storage);
  } catch (error) {
    // Storage that refuses to be read: nothing can be written back into it either.
    return { ...NOTHING, lost: String(error), mirror: false };
  }
  let answer: KeptAnswer;
  try {
    answer = answerOf(await withLimit(bridge.keptState(unreadable === null || unreadable === "" ? null : unreadable), limitMs));
  } catch (error) {
    const needed = unreadable !== null;
    return { ...NOTHING, lost: needed ? (error instanceof Error ? error.message : String(error)) : "", mirror: !needed };
  }
  const needed = unreadable !== null || answer.setAside.some((p) => p.includes(".localstorage."));
  if (!needed) return { ...NOTHING, setAside: answer.setAside };
  const keys = answer.document === null ? null : parseKeptDocument(answer.document);
  if (keys === null || keys[STORAGE_KEY] === undefined) {
    // A start whose storage never held a state and had no copy is a first start.
    const first = unreadable === "" && answer.setAside.length === 0;
    return { ...NOTHING, lost: first ? "" : "none", setAside: answer.setAside, mirror: true };
  }
  const restoredKeys: string[] = [];
  try {
    for (const [key, value] of Object.entries(keys)) {
      storage.setItem(key, value);
      restoredKeys.push(key);
    }
  } catch (error) {
    return { ...NOTHING, lost: String(error), setAside: answer.setAside, mirror: false };
  }
  return { restored: true, lost: "", savedAtUnix: answer.savedAtUnix ?? 0, restoredKeys, setAside: answer.setAside, mirror: true };
}

export interface KeptStateMirror {
  // Hands the current keys over soon (after a write the caller knows of).
  nudge(): void;
  // Hands them over now; resolves once the native side has them (or refused).
  flush(): Promise<void>;
  stop(): void;
}

export interface MirrorOptions {
  bridge: KeptBridge;
  storage: KeptStorage;
  // The document the native side holds already, if known (nothing is sent while it holds).
  kept?: string;
  everyMs?: number;
  // A failed hand-over, once per distinct reason; the next change tries again.
  onError?: (reason: string) => void;
}

let current: KeptStateMirror | null = null;

// Tells the running mirror that a kept key changed.
export function noteKeptStateChanged(): void {
  current?.nudge();
}

export function startKeptStateMirror(options: MirrorOptions): KeptStateMirror {
  // The keys the native side holds: a look that finds them unchanged builds no document (the
  // state document alone is tens of kilobytes, and the mirror looks every second, idle included).
  let sent: Record<string, string> | null = options.kept ? parseKeptDocument(options.kept) : null;
  let running: Promise<void> | null = null;
  let again = false;
  let lastError = "";
  let soon: ReturnType<typeof setTimeout> | null = null;
  const run = async () => {
    do {
      again = false;
      let keys: Record<string, string>;
      try {
        keys = readKeptKeys(options.storage);
      } catch {
        return;
      }
      if (sent !== null && sameKeys(keys, sent)) continue;
      try {
        await options.bridge.keepState(documentOf(keys));
        sent = keys;
        lastError = "";
      } catch (error) {
        const reason = error instanceof Error ? error.message : String(error);
        if (reason !== lastError) options.onError?.(reason);
        lastError = reason;
        return;
      }
    } while (again);
  };
  const flush = (): Promise<void> => {
    if (running) {
      again = true;
      return running;
    }
    running = run().finally(() => {
      running = null;
    });
    return running;
  };
  const nudge = () => {
    if (soon !== null) return;
    soon = setTimeout(() => {
      soon = null;
      void flush();
    }, 0);
  };
  const timer = setInterval(() => void flush(), options.everyMs ?? KEPT_STATE_MIRROR_MS);
  const onHide = () => void flush();
  if (typeof window !== "undefined") window.addEventListener("pagehide", onHide);
  const mirror: KeptStateMirror = {
    nudge,
    flush,
    stop() {
      clearInterval(timer);
      if (soon !== null) clearTimeout(soon);
      if (typeof window !== "undefined") window.removeEventListener("pagehide", onHide);
      if (current === mirror) current = null;
    },
  };
  current = mirror;
  return mirror;
}

// The start's report, once main has restored.
let startReport: KeptStateReport = { ...NOTHING, mirror: false };
let startKept = "";

export function keptStateAtStart(): { report: KeptStateReport; kept: string } {
  return { report: startReport, kept: startKept };
}

function pageStorage(): KeptStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The start's restore over the desktop bridge and the webview's local storage.
export async function prepareKeptState(): Promise<KeptStateReport> {
  const bridge = desktopBridge();
  const storage = pageStorage();
  startReport = await restoreKeptState(bridge ?? null, storage);
  try {
    startKept = startReport.restored && storage ? keptDocumentText(storage) : "";
  } catch {
    startKept = "";
  }
  return startReport;
}
