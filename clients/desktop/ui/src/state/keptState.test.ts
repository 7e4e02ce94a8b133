import { useFakeBridge } from "../testing/fakeBridge";
import { QUEUE_STORAGE_KEY } from "../uploads/queue/store";
import { SESSION_PREFIX } from "../uploads/resumeRecords";
import { STORAGE_KEY, defaultState } from "./defaults";
import { type KeptBridge, keptDocumentText, parseKeptDocument, readKeptKeys, restoreKeptState, startKeptStateMirror } from "./keptState";
import { loadState } from "./loadState";
import { saveState } from "./saveState";

const STATE = JSON.stringify({ wallets: [{ id: "w1", name: "Main", address: "0xa1", privateKey: "safe:v1:sealed", createdAt: 1 }], contacts: [{ address: "0xc", name: "Bo", added_at: 2 }] });
const QUEUE = JSON.stringify([{ id: "t1", status: "uploading", fileName: "a.bin" }]);
const RESUME = SESSION_PREFIX + '["0xa1","a.bin","5"]';

// The native side's kept copy, in memory: what it was handed and what it answers at start.
function nativeCopy(document: string | null, setAside: string[] = []) {
  const seen: (string | null)[] = [];
  const kept: string[] = [];
  const bridge: KeptBridge = {
    keptState: async (unreadable) => {
      seen.push(unreadable);
      return { document, generation: document === null ? null : "current", savedAtUnix: document === null ? null : 1700000000, setAside };
    },
    keepState: async (text) => {
      kept.push(text);
      return null;
    },
  };
  return { bridge, seen, kept };
}

function keptOf(keys: Record<string, string>): string {
  return JSON.stringify({ version: 1, keys });
}

beforeEach(() => window.localStorage.clear());

describe("the kept keys", () => {
  it("takes what cannot be rebuilt and leaves caches and the clipboard out", () => {
    const s = window.localStorage;
    s.setItem(RESUME, "{}");
    s.setItem(QUEUE_STORAGE_KEY, QUEUE);
    s.setItem(STORAGE_KEY, STATE);
    s.setItem("zelk_network_geo_v1", "{}");
    s.setItem("zelk:intent-names:v1", "{}");
    s.setItem("ostrel.desktop.pay.clipboard.last.v1", "0xsecretish");
    expect(Object.keys(readKeptKeys(s))).toEqual([STORAGE_KEY, QUEUE_STORAGE_KEY, RESUME]);
    expect(parseKeptDocument(keptDocumentText(s))).toEqual({ [STORAGE_KEY]: STATE, [QUEUE_STORAGE_KEY]: QUEUE, [RESUME]: "{}" });
  });

  it.each([
    ["not JSON", "{"],
    ["another version", JSON.stringify({ version: 2, keys: {} })],
    ["keys not an object", JSON.stringify({ version: 1, keys: [] })],
  ])("refuses a kept document that is %s", (_name, text) => {
    expect(parseKeptDocument(text)).toBeNull();
  });

  it("drops keys the copy may not write back", () => {
    expect(parseKeptDocument(keptOf({ [STORAGE_KEY]: STATE, other: "x", [QUEUE_STORAGE_KEY]: 5 as unknown as string }))).toEqual({ [STORAGE_KEY]: STATE });
  });
});

describe("the restore at start", () => {
  const copy = keptOf({ [STORAGE_KEY]: STATE, [QUEUE_STORAGE_KEY]: QUEUE, [RESUME]: "{}" });

  it.each([
    ["missing", null, null],
    ["empty", "", null],
    ["not JSON", '{"wallets": [tr', '{"wallets": [tr'],
    ["not an object", "[1,2]", "[1,2]"],
  ])("writes the copy back when the state is %s and keeps what could not be read aside", async (_name, stored, handed) => {
    if (stored !== null) window.localStorage.setItem(STORAGE_KEY, stored);
    const native = nativeCopy(copy, handed === null ? [] : ["/data/page-state.unreadable-x"]);
    const report = await restoreKeptState(native.bridge, window.localStorage);
    expect(native.seen).toEqual([handed]);
    expect(report).toMatchObject({ restored: true, lost: "", savedAtUnix: 1700000000, mirror: true });
    expect(report.restoredKeys.sort()).toEqual([STORAGE_KEY, QUEUE_STORAGE_KEY, RESUME].sort());
    expect(loadState().wallets.map((w) => [w.name, w.privateKey])).toEqual([["Main", "safe:v1:sealed"]]);
    expect(loadState().contacts).toHaveLength(1);
    expect(window.localStorage.getItem(QUEUE_STORAGE_KEY)).toBe(QUEUE);
  });

  it("writes the copy back into a fresh storage after the native side put the old one aside", async () => {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ wallets: [] }));
    const native = nativeCopy(copy, ["/data/webview/localstorage/zelk-app_localhost_0.localstorage.unreadable-20250101T000000Z"]);
    const report = await restoreKeptState(native.bridge, window.localStorage);
    expect(report.restored).toBe(true);
    expect(report.setAside).toHaveLength(1);
    expect(loadState().wallets).toHaveLength(1);
  });

  it("leaves a state that reads as it is", async () => {
    const own = JSON.stringify({ wallets: [] });
    window.localStorage.setItem(STORAGE_KEY, own);
    const report = await restoreKeptState(nativeCopy(copy).bridge, window.localStorage);
    expect(report).toMatchObject({ restored: false, lost: "", mirror: true });
    expect(window.localStorage.getItem(STORAGE_KEY)).toBe(own);
    expect(window.localStorage.getItem(QUEUE_STORAGE_KEY)).toBeNull();
  });

  it("tells a first start from a lost state", async () => {
    expect(await restoreKeptState(nativeCopy(null).bridge, window.localStorage)).toMatchObject({ restored: false, lost: "", mirror: true });
    window.localStorage.setItem(STORAGE_KEY, "garbage");
    expect(await restoreKeptState(nativeCopy(null).bridge, window.localStorage)).toMatchObject({ restored: false, lost: "none", mirror: true });
    expect(window.localStorage.getItem(STORAGE_KEY)).toBe("garbage");
  });

  it("stops the mirror when the copy was needed and could not be read", async () => {
    const failing: KeptBridge = { keptState: () => Promise.reject(new Error("disk gone")), keepState: async () => null };
    expect(await restoreKeptState(failing, window.localStorage)).toMatchObject({ restored: false, lost: "disk gone", mirror: false });
    const silent: KeptBridge = { keptState: () => new Promise(() => {}), keepState: async () => null };
    expect(await restoreKeptState(silent, window.localStorage, 20)).toMatchObject({ lost: "no answer within 0.02 s", mirror: false });
    window.localStorage.setItem(STORAGE_KEY, "{}");
    expect(await restoreKeptState(failing, window.localStorage)).toMatchObject({ lost: "", mirror: true });
  });
});

describe("the mirror", () => {
  afterEach(() => vi.useRealTimers());

  it("hands each change over once, and tries again after a failure", async () => {
    const kept: string[] = [];
    let fail = "";
    const errors: string[] = [];
    const bridge: KeptBridge = {
      keptState: async () => null,
      keepState: async (text) => {
        if (fail) throw new Error(fail);
        kept.push(text);
        return null;
      },
    };
    window.localStorage.setItem(STORAGE_KEY, STATE);
    const mirror = startKeptStateMirror({ bridge, storage: window.localStorage, everyMs: 60_000, onError: (r) => errors.push(r) });
    await mirror.flush();
    await mirror.flush();
    expect(kept).toEqual([keptDocumentText(window.localStorage)]);
    window.localStorage.setItem(QUEUE_STORAGE_KEY, QUEUE);
    fail = "no space left on device";
    await mirror.flush();
    await mirror.flush();
    expect(errors).toEqual(["no space left on device"]);
    fail = "";
    await mirror.flush();
    expect(kept).toHaveLength(2);
    expect(parseKeptDocument(kept[1]!)).toEqual({ [STORAGE_KEY]: STATE, [QUEUE_STORAGE_KEY]: QUEUE });
    mirror.stop();
  });

  it("sends nothing while the native side holds the same document", async () => {
    window.localStorage.setItem(STORAGE_KEY, STATE);
    const native = nativeCopy(null);
    const mirror = startKeptStateMirror({ bridge: native.bridge, storage: window.localStorage, kept: keptDocumentText(window.localStorage), everyMs: 60_000 });
    await mirror.flush();
    expect(native.kept).toEqual([]);
    mirror.stop();
  });

  it("builds no document at the looks that find the kept keys as it handed them over", async () => {
    window.localStorage.setItem(STORAGE_KEY, STATE);
    window.localStorage.setItem(RESUME, "{}");
    const native = nativeCopy(null);
    const mirror = startKeptStateMirror({ bridge: native.bridge, storage: window.localStorage, everyMs: 60_000 });
    await mirror.flush();
    const built = vi.spyOn(JSON, "stringify");
    try {
      for (let i = 0; i < 5; i += 1) await mirror.flush();
      expect(built).not.toHaveBeenCalled();
      window.localStorage.setItem(RESUME, '{"v":1}');
      await mirror.flush();
      await mirror.flush();
      expect(built).toHaveBeenCalledTimes(1);
    } finally {
      built.mockRestore();
    }
    expect(native.kept).toHaveLength(2);
    expect(parseKeptDocument(native.kept[1]!)).toEqual({ [STORAGE_KEY]: STATE, [RESUME]: '{"v":1}' });
    mirror.stop();
  });

  it("follows a saved state at once and other writes within its period", async () => {
    useFakeBridge();
    vi.useFakeTimers();
    const native = nativeCopy(null);
    const mirror = startKeptStateMirror({ bridge: native.bridge, storage: window.localStorage, everyMs: 1_000 });
    await saveState({ ...defaultState(), contacts: [{ address: "0xc", name: "Bo", added_at: 1 }] });
    await vi.advanceTimersByTimeAsync(1);
    expect(native.kept).toHaveLength(1);
    expect(JSON.parse(parseKeptDocument(native.kept[0]!)![STORAGE_KEY]!).contacts[0].name).toBe("Bo");
    window.localStorage.setItem(QUEUE_STORAGE_KEY, QUEUE);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(native.kept).toHaveLength(2);
    mirror.stop();
    window.localStorage.setItem(QUEUE_STORAGE_KEY, "[]");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.kept).toHaveLength(2);
  });
});
