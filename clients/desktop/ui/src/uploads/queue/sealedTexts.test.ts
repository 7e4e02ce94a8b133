// A private task's text and description in the queue document: never there in the clear, read
// back as they were, sealed once however often the task is written, and gone once it completed.
import { QUEUE_STORAGE_KEY, localStorageUploadQueueStore } from "./store";
import { sealedTextView, type TextSealer } from "./sealedTexts";
import { createUploadTask } from "./task";

function memoryStorage() {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), items };
}

// A stand-in secret store: reversible, and it counts what it seals.
function fakeSealer(): TextSealer & { sealed: string[] } {
  const sealed: string[] = [];
  return {
    sealed,
    seal: async (plain) => (sealed.push(plain), `safe:${Buffer.from(plain).toString("base64")}`),
    open: async (text) => Buffer.from(text.slice(5), "base64").toString(),
    isSealed: (text) => text.startsWith("safe:"),
  };
}

const SECRET = "Meet at the north gate at dawn";
const NOTE = "Ledger of the **second** quarter";

describe("the queue's private texts", () => {
  it("are sealed in the document, read back in the clear, sealed once, and dropped on completion", async () => {
    const storage = memoryStorage();
    const sealer = fakeSealer();
    const store = sealedTextView(localStorageUploadQueueStore(storage), sealer);
    const task = { ...createUploadTask({ master: "0xabc", fileName: "text.txt", fileSize: SECRET.length, privacy: "private", text: SECRET, description: NOTE }), id: "t1" };
    await store.put(task);
    const document = storage.items.get(QUEUE_STORAGE_KEY) ?? "";
    expect(document).not.toContain(SECRET);
    expect(document).not.toContain("north gate");
    expect(document).not.toContain("second");
    expect((await store.get("t1"))?.text).toBe(SECRET);
    expect((await store.list())[0]?.description).toBe(NOTE);
    // Progress writes of the same task seal nothing again.
    for (let i = 1; i <= 5; i++) await store.put({ ...task, segmentsDone: i });
    expect(sealer.sealed).toEqual([SECRET, NOTE]);
    await store.put({ ...task, status: "completed" });
    const done = storage.items.get(QUEUE_STORAGE_KEY) ?? "";
    expect(done).not.toContain("safe:");
    expect(await store.get("t1")).toMatchObject({ status: "completed", text: "", description: "" });
  });

  it("leave a public task's text as it is, and a text the store cannot open sealed", async () => {
    const storage = memoryStorage();
    const sealer = { ...fakeSealer(), open: async () => null };
    const store = sealedTextView(localStorageUploadQueueStore(storage), sealer);
    await store.put({ ...createUploadTask({ master: "0xabc", fileName: "a.txt", fileSize: 5, privacy: "public", text: "hello" }), id: "p1" });
    await store.put({ ...createUploadTask({ master: "0xabc", fileName: "b.txt", fileSize: 5, privacy: "private", text: "quiet" }), id: "s1" });
    expect((await store.get("p1"))?.text).toBe("hello");
    expect((await store.get("s1"))?.text).toMatch(/^safe:/);
  });

  it("a seal that fails fails the write, leaving nothing in the clear", async () => {
    const storage = memoryStorage();
    const store = sealedTextView(localStorageUploadQueueStore(storage), { ...fakeSealer(), seal: async () => Promise.reject(new Error("keyring_unavailable")) });
    await expect(store.put({ ...createUploadTask({ master: "0xabc", fileName: "c.txt", fileSize: 3, privacy: "private", text: "abc" }), id: "c1" })).rejects.toThrow("keyring_unavailable");
    expect(storage.items.get(QUEUE_STORAGE_KEY) ?? "").not.toContain("abc");
  });
});
