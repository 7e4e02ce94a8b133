import { commandsSent, useFakeBridge } from "../../testing/fakeBridge";
import { MemoryUploadQueueStore, QUEUE_BACKUP_STORAGE_KEY, QUEUE_STORAGE_KEY, localStorageUploadQueueStore } from "./store";
import type { QueueStorage } from "./store";
import { createUploadTask } from "./task";

const task = (id: string, fileName = id) => createUploadTask({ id, fileName, now: 1 });

describe.each([
  ["memory", () => new MemoryUploadQueueStore()],
  ["local storage", () => localStorageUploadQueueStore()],
] as const)("the %s store", (_name, make) => {
  it("puts, replaces in place, lists copies and removes", async () => {
    const store = make();
    await store.put(task("a"));
    await store.put(task("b"));
    await store.put(task("a", "a2"));
    expect((await store.list()).map((t) => [t.id, t.fileName])).toEqual([
      ["a", "a2"],
      ["b", "b"],
    ]);
    const copy = await store.get("a");
    copy!.fileName = "mutated";
    expect((await store.get("a"))?.fileName).toBe("a2");
    await store.remove("a");
    expect(await store.get("a")).toBeUndefined();
    expect((await store.list()).map((t) => t.id)).toEqual(["b"]);
  });
});

describe("localStorageUploadQueueStore", () => {
  it("shares one document between stores and reads it anew each time", async () => {
    const one = localStorageUploadQueueStore();
    const two = localStorageUploadQueueStore(window.localStorage);
    await one.put(task("a"));
    expect((await two.get("a"))?.id).toBe("a");
    expect(JSON.parse(window.localStorage.getItem(QUEUE_STORAGE_KEY)!)).toHaveLength(1);
  });

  it.each([
    ["a JSON object", '{"id":"a"}'],
    ["an array of things that are not tasks", '[1,null,{"id":5}]'],
    ["text that is not JSON", "[{broken"],
  ])("reads %s as an empty queue", async (_name, text) => {
    window.localStorage.setItem(QUEUE_STORAGE_KEY, text);
    expect(await localStorageUploadQueueStore().list()).toEqual([]);
  });

  it("reads a task that misses fields, or holds them of another kind, as a whole task", async () => {
    window.localStorage.setItem(
      QUEUE_STORAGE_KEY,
      JSON.stringify([
        { id: "partial", fileName: "holiday.mp4", status: "paused", segmentsDone: 3, createdAt: 7, extra: "kept" },
        { id: "odd", intentId: 5, status: "exploded", transports: ["direct", 2], fileSize: "12" },
      ]),
    );
    const [partial, odd] = await localStorageUploadQueueStore().list();
    expect(partial).toMatchObject({ id: "partial", fileName: "holiday.mp4", status: "paused", segmentsDone: 3, createdAt: 7, intentId: "", master: "", lastError: "", extra: "kept" });
    expect(odd).toMatchObject({ id: "odd", intentId: "", status: "failed", transports: ["direct"], fileSize: 0 });
    // Every text field is a text: the pages may call their string methods.
    for (const t of [partial!, odd!]) {
      for (const key of ["intentId", "master", "agentAddress", "fileName", "privacy", "stage", "lastError", "sourcePath"] as const) expect(typeof t[key]).toBe("string");
    }
  });

  it("keeps an unreadable document aside before the next write and says so in the renderer log", async () => {
    const shell = useFakeBridge();
    const damaged = '[{"id":"old","fileName":"kept.bin"},{"id":"cut';
    window.localStorage.setItem(QUEUE_STORAGE_KEY, damaged);
    const store = localStorageUploadQueueStore();
    await store.put(task("new"));
    expect(window.localStorage.getItem(QUEUE_BACKUP_STORAGE_KEY)).toBe(damaged);
    expect(JSON.parse(window.localStorage.getItem(QUEUE_STORAGE_KEY)!).map((t: { id: string }) => t.id)).toEqual(["new"]);
    await vi.waitFor(() => expect(commandsSent(shell)).toContain("log_error"));
    const logged = shell.calls.find((c) => c.command === "log_error")?.args.payload as { kind: string; message: string };
    expect(logged.kind).toBe("upload-queue-backup");
    expect(logged.message).toContain(QUEUE_BACKUP_STORAGE_KEY);
    // A later write over the readable document keeps the one copy as it was.
    await store.put(task("newer"));
    expect(window.localStorage.getItem(QUEUE_BACKUP_STORAGE_KEY)).toBe(damaged);
  });

  it("keeps a second unreadable document under a key of its own, and drops nothing readable", async () => {
    window.localStorage.setItem(QUEUE_BACKUP_STORAGE_KEY, "an earlier copy");
    const partly = '[{"id":"good"},42]';
    window.localStorage.setItem(QUEUE_STORAGE_KEY, partly);
    await localStorageUploadQueueStore().remove("nothing");
    expect(window.localStorage.getItem(QUEUE_BACKUP_STORAGE_KEY)).toBe("an earlier copy");
    const keys = Object.keys(window.localStorage).filter((k) => k.startsWith(`${QUEUE_BACKUP_STORAGE_KEY}_`));
    expect(keys).toHaveLength(1);
    expect(window.localStorage.getItem(keys[0]!)).toBe(partly);
    expect(JSON.parse(window.localStorage.getItem(QUEUE_STORAGE_KEY)!)).toEqual([expect.objectContaining({ id: "good", status: "failed" })]);
  });

  it("writes nothing over an unreadable document it cannot keep aside, nor over a storage that failed to read", async () => {
    const held = new Map<string, string>([[QUEUE_STORAGE_KEY, "not json"]]);
    const full: QueueStorage = {
      getItem: (k) => held.get(k) ?? null,
      setItem: (k, v) => {
        if (k !== QUEUE_STORAGE_KEY) throw new Error("quota exceeded");
        held.set(k, v);
      },
    };
    await localStorageUploadQueueStore(full).put(task("a"));
    expect(held.get(QUEUE_STORAGE_KEY)).toBe("not json");

    let writes = 0;
    const failing: QueueStorage = {
      getItem: () => {
        throw new Error("storage unavailable");
      },
      setItem: () => void writes++,
    };
    const store = localStorageUploadQueueStore(failing);
    await store.put(task("a"));
    expect(writes).toBe(0);
    expect(await store.list()).toEqual([]);
  });

  it("ignores a failed write and keeps the previous document", async () => {
    const held = new Map<string, string>([[QUEUE_STORAGE_KEY, JSON.stringify([task("a")])]]);
    const store = localStorageUploadQueueStore({
      getItem: (k) => held.get(k) ?? null,
      setItem: () => {
        throw new Error("quota exceeded");
      },
    });
    await expect(store.put(task("b"))).resolves.toBeUndefined();
    expect((await store.list()).map((t) => t.id)).toEqual(["a"]);
  });
});
