import {
  SESSION_PREFIX,
  type IntentShardEntry,
  type UploadResumeSession,
  committedSegmentsFromShards,
  defaultUploadSessionStore,
  localStorageSessionStore,
  memorySessionStore,
  settledSlotsFromShards,
  uploadSessionKey,
} from "./resumeRecords";

const key = uploadSessionKey("0xABCdef0000000000000000000000000000000001", "Report 2026.pdf", 1234);

function record(overrides: Partial<UploadResumeSession> = {}): UploadResumeSession {
  return {
    version: 1,
    key,
    intentId: "",
    fileRoot: "ff".repeat(32),
    fileSize: 1234,
    segmentSize: 16_777_232,
    totalSegments: 1,
    committedSegments: [],
    updatedAt: "2026-12-17T01:00:00.000Z",
    ...overrides,
  };
}

// A Storage that refuses every call, as a full or blocked local storage does.
const refusing = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
  removeItem: () => {
    throw new Error("SecurityError");
  },
} as unknown as Storage;

describe("resume records", () => {
  beforeEach(() => localStorage.clear());

  it("keys a record by the owner in lower case, the name as given and the size as text", () => {
    expect(key).toBe('["0xabcdef0000000000000000000000000000000001","Report 2026.pdf","1234"]');
  });

  it("stores, loads and clears under the prefix in local storage", async () => {
    const store = localStorageSessionStore(localStorage);
    await store.save(record({ intentId: "intent_1", committedSegments: [0, 2] }));
    expect(JSON.parse(localStorage.getItem(SESSION_PREFIX + key)!)).toMatchObject({ version: 1, intentId: "intent_1" });
    expect(await store.load(key)).toEqual(record({ intentId: "intent_1", committedSegments: [0, 2] }));
    await store.clear(key);
    expect(localStorage.getItem(SESSION_PREFIX + key)).toBeNull();
    await defaultUploadSessionStore.save(record());
    expect(await localStorageSessionStore().load(key)).toEqual(record());
  });

  it.each([
    ["another version", JSON.stringify({ ...record(), version: 2 })],
    ["broken JSON", "{"],
    ["a list", "[]"],
    ["no key", JSON.stringify({ ...record(), key: undefined })],
  ])("loads %s as null", async (_, text) => {
    localStorage.setItem(SESSION_PREFIX + key, text);
    expect(await localStorageSessionStore(localStorage).load(key)).toBeNull();
  });

  it("reads the committed segments back ascending without repeats", async () => {
    localStorage.setItem(SESSION_PREFIX + key, JSON.stringify({ ...record(), committedSegments: [3, 1, 3, -1, "2", 0] }));
    expect((await localStorageSessionStore(localStorage).load(key))!.committedSegments).toEqual([0, 1, 3]);
  });

  it("never fails on a storage that refuses: reads give null, writes are dropped", async () => {
    const store = localStorageSessionStore(refusing);
    await expect(store.save(record())).resolves.toBeUndefined();
    await expect(store.load(key)).resolves.toBeNull();
    await expect(store.clear(key)).resolves.toBeUndefined();
  });

  it("keeps copies in memory, so callers never share a record", async () => {
    const store = memorySessionStore();
    const r = record({ committedSegments: [1] });
    await store.save(r);
    r.committedSegments.push(2);
    const loaded = (await store.load(key))!;
    expect(loaded.committedSegments).toEqual([1]);
    loaded.committedSegments.push(5);
    expect(store.snapshot().get(key)!.committedSegments).toEqual([1]);
    await store.clear(key);
    expect(await store.load(key)).toBeNull();
  });
});

describe("shard list readers", () => {
  const entry = (segmentId: number, shardIndex: number, miner: string, committed = true): IntentShardEntry => ({ segmentId, shardIndex, committed, minerAddress: miner });

  it("needs k committed shards and, above one, that many distinct miners", () => {
    const shards = [
      ...[0, 1, 2, 3, 4].map((i) => entry(0, i, i % 2 ? " 0xAA " : "0xbb")),
      ...[0, 1, 2, 3].map((i) => entry(1, i, `0x${i}`)),
      ...[0, 1, 2].map((i) => entry(2, i, `0x${i}`)),
      entry(2, 3, "0x9", false),
    ];
    expect(committedSegmentsFromShards(shards, 4, 3)).toEqual([1]);
    expect(committedSegmentsFromShards(shards, 4, 1)).toEqual([0, 1]);
    expect(committedSegmentsFromShards(shards, 4)).toEqual([0, 1]);
    expect(committedSegmentsFromShards(shards, 4, 0)).toEqual([0, 1]);
  });

  it("counts a slot listed twice once, so four entries of three slots are not done", () => {
    const shards = [entry(0, 0, "0x1"), entry(0, 1, "0x2"), entry(0, 2, "0x3"), entry(0, 2, "0x4"), entry(1, 0, "0x1"), entry(1, 1, "0x2"), entry(1, 2, "0x3"), entry(1, 5, "0x4")];
    expect(committedSegmentsFromShards(shards, 4)).toEqual([1]);
    expect(committedSegmentsFromShards(shards, 4, 4)).toEqual([1]);
  });

  it("reads miner_address too and ignores empty miners when counting distinct ones", () => {
    const shards: IntentShardEntry[] = [0, 1, 2, 3].map((i) => ({ segmentId: 5, shardIndex: i, committed: true, miner_address: i < 2 ? "0xA" : "" }));
    expect(committedSegmentsFromShards(shards, 4, 2)).toEqual([]);
    expect(committedSegmentsFromShards(shards, 4, 1)).toEqual([5]);
  });

  it("maps settled slots to the lower-case miner, the later entry winning", () => {
    const slots = settledSlotsFromShards([entry(3, 5, "0xAA"), entry(3, 5, " 0xBB "), entry(1, 0, "0xcc", false)]);
    expect([...slots]).toEqual([["3:5", "0xbb"]]);
  });
});
