import { takeHandedOver } from "../segmentHandOver";
import { Blob as NodeBlob } from "node:buffer";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetSegmentEncoder } from "../segmentEncoder";
import type { DesktopUploadQueueHostDeps, HostGateway, QueueUploadEngine } from "./host";
import { DesktopUploadQueueHost, NATIVE_READ_LIMIT, NATIVE_READ_PIECE, RESUME_RECORD_PREFIX, desktopSourceCommands } from "./host";
import { readPendingUploadSessions, writePendingUploadSessions } from "./pendingSessions";
import { bundleUploadSource } from "./persistBundle";
import type { QueueUploadOptions } from "./runner";
import { QUEUE_STORAGE_KEY, localStorageUploadQueueStore } from "./store";
import type { UploadTask } from "./task";
import { createUploadTask } from "./task";
import { saidOfCode } from "../../lib/saidCode";

const A = "0x" + "aa".repeat(20);
const B = "0x" + "bb".repeat(20);
const NOW = 1_800_000_000;
const INTENT = (n: number) => n.toString(16).padStart(64, "0");
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

const hosts: DesktopUploadQueueHost[] = [];
afterEach(() => {
  for (const h of hosts.splice(0)) h.stop();
});

interface Setup {
  host: DesktopUploadQueueHost;
  storage: ReturnType<typeof memoryStorage>;
  uploads: Array<{ id: string; intentId: string }>;
  terminations: Array<{ id: string; intentId: string; reason: string }>;
  changes: UploadTask[][];
  asserted: string[];
}

// The first `length` bytes of a one-file upload of `size` bytes as the uploader reads them, the
// source read through `read`; `then` runs on the segment inside the uploader.
async function firstSegmentRead(
  name: string,
  size: number,
  length: number,
  read: NonNullable<DesktopUploadQueueHostDeps["readSourceRange"]>,
  then?: (segment: Uint8Array) => Promise<void>,
  into?: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array | undefined> {
  let segment: Uint8Array | undefined;
  const s = setup({
    resumeUnpaidOnStart: false,
    statSource: async () => ({ size }),
    readSourceRange: read,
    uploader: async (_task, options) => {
      segment = await options.readSegment(0, length, into);
      await then?.(segment);
      return {};
    },
  });
  await s.host.start();
  await sleep(20);
  await s.host.enqueue({ name, size, path: `/f/${name}` });
  await s.host.kick();
  return segment;
}

function setup(overrides: Partial<DesktopUploadQueueHostDeps> = {}, storage = memoryStorage(), gateway: Partial<HostGateway> = {}): Setup {
  const s = { storage, uploads: [], terminations: [], changes: [], asserted: [] } as unknown as Setup;
  const engine: QueueUploadEngine<HostGateway> = {
    upload: async () => {
      throw new Error("engine not used here");
    },
    uploadSigner: () => ({ exec: async () => ({ txhash: "T" }) }),
    committedSegmentsFromShards: (shards) => [...new Set(shards.filter((x) => x.committed).map((x) => Number(x.segmentId)))],
  };
  const deps: DesktopUploadQueueHostDeps = {
    api: {
      getIntent: async () => ({ status: "pending" }),
      getIntentShards: async () => ({ shards: [] }),
      listUploadSessions: async () => ({ sessions: [] }),
      ...gateway,
    },
    wallet: { address: A, signer: { addressHex: A, compressedPublicKey: "", signDigest: async () => new Uint8Array(65) } },
    engine,
    storage,
    funds: { balanceWei: async () => null },
    clock: () => NOW,
    intervalMs: 600_000,
    terminateIntent: async (task, reason) => {
      s.terminations.push({ id: task.id, intentId: task.intentId, reason });
      return { ok: true };
    },
    appendRecord: async () => true,
    resolveAgentSecret: async () => undefined,
    ensureVaultKey: async () => new Uint8Array(32),
    listAgentKeys: async () => [],
    uploader: async (task: UploadTask, _options: QueueUploadOptions) => {
      s.uploads.push({ id: task.id, intentId: task.intentId });
      return {};
    },
    paymentGate: { assertBatch: (fp: string) => void s.asserted.push(fp) },
    onChange: (tasks) => void s.changes.push(tasks),
    ...overrides,
  };
  s.host = new DesktopUploadQueueHost(deps);
  hosts.push(s.host);
  return s;
}

function storedTasks(storage: ReturnType<typeof memoryStorage>): UploadTask[] {
  return JSON.parse(storage.getItem(QUEUE_STORAGE_KEY) ?? "[]") as UploadTask[];
}

async function seed(storage: ReturnType<typeof memoryStorage>, tasks: Array<Partial<UploadTask>>): Promise<void> {
  const store = localStorageUploadQueueStore(storage);
  for (const fields of tasks) await store.put({ ...createUploadTask({ master: A, now: NOW - 100 }), ...fields });
}

describe("wallet isolation", () => {
  it("a host for wallet A never lists, advances or removes a task of wallet B", async () => {
    const storage = memoryStorage();
    await seed(storage, [
      { id: "a1", master: A.toUpperCase().replace("0X", "0x"), intentId: INTENT(1), text: "hi" },
      { id: "b1", master: B, intentId: INTENT(2), text: "hi" },
      { id: "b2", master: B, status: "completed", completedAt: NOW - 10 * 86_400 },
    ]);
    const s = setup({}, storage);
    await s.host.start();
    await sleep(30);
    expect((await s.host.list()).map((t) => t.id)).toEqual(["a1"]);
    expect(s.uploads.map((u) => u.id)).toEqual(["a1"]);
    expect(await s.host.remove("b2")).toBe(false);
    expect(await s.host.resume("b1")).toBe(false);
    await s.host.terminate("b1");
    await s.host.markTerminatedByIntent(INTENT(2));
    const byId = new Map(storedTasks(storage).map((t) => [t.id, t]));
    expect([byId.get("b1")?.status, byId.get("b2")?.status]).toEqual(["queued", "completed"]);
    expect(byId.get("a1")?.status).toBe("completed");
    expect(s.terminations).toEqual([]);
  });
});

describe("start", () => {
  it("pauses a queued task without intent at the first start, not one with an intent", async () => {
    const storage = memoryStorage();
    await seed(storage, [
      { id: "unpaid", text: "x" },
      { id: "paid", intentId: INTENT(3), text: "x" },
    ]);
    const s = setup({}, storage);
    await s.host.start();
    await sleep(30);
    const byId = new Map(storedTasks(storage).map((t) => [t.id, t]));
    expect(byId.get("unpaid")?.status).toBe("paused");
    expect(byId.get("paid")?.status).toBe("completed");
  });

  it("takes over the intent of a run that broadcast before the page ended, from the resume record", async () => {
    const storage = memoryStorage();
    await seed(storage, [{ id: "crashed", status: "uploading", fileName: "a.bin", fileSize: 10, sourcePath: "/p/a.bin", authFingerprint: "fp" }]);
    storage.setItem(RESUME_RECORD_PREFIX + JSON.stringify([A, "a.bin", "10"]), JSON.stringify({ version: 1, intentId: INTENT(4), fileRoot: "r" }));
    const s = setup({ statSource: async () => ({ size: 10 }), readSourceRange: async () => new Uint8Array(10) }, storage);
    await s.host.start();
    await sleep(30);
    // Not paused as unpaid, not asked to pay again, and uploaded as the resume of its intent.
    expect(s.uploads).toEqual([{ id: "crashed", intentId: INTENT(4) }]);
    expect(s.asserted).toEqual([]);
  });

  it("finds the intent by the record's file root when the record holds only the signed creation", async () => {
    const storage = memoryStorage();
    await seed(storage, [{ id: "signed", status: "uploading", fileName: "b.bin", fileSize: 7 }]);
    storage.setItem(RESUME_RECORD_PREFIX + JSON.stringify([A, "b.bin", "7"]), JSON.stringify({ version: 1, intentId: "", fileRoot: "root-b", createTxHash: "ABC" }));
    const s = setup({}, storage, {
      listUserIntents: async () => ({
        intents: [
          { intent_id: INTENT(8), file_root: "root-b", status: "finalized", created_at_unix: 9 },
          { intent_id: INTENT(5), file_root: "root-b", status: "pending", created_at_unix: 5 },
          { intent_id: INTENT(6), file_root: "other", status: "pending", created_at_unix: 6 },
        ],
      }),
    });
    await s.host.start();
    await sleep(30);
    const task = storedTasks(storage).find((t) => t.id === "signed")!;
    expect(task.intentId).toBe(INTENT(5));
    // No source after the restart: it waits for the file, with its intent kept.
    expect(task.status).toBe("needs_source");
  });

  it("terminates on the chain the intent a crashed run created, instead of ending the task alone", async () => {
    const storage = memoryStorage();
    await seed(storage, [{ id: "t", status: "paused", fileName: "c.bin", fileSize: 3 }]);
    const s = setup({ resumeUnpaidOnStart: false }, storage);
    await s.host.start();
    await sleep(30);
    storage.setItem(RESUME_RECORD_PREFIX + JSON.stringify([A, "c.bin", "3"]), JSON.stringify({ version: 1, intentId: INTENT(7) }));
    await s.host.terminate("t");
    expect(s.terminations).toEqual([{ id: "t", intentId: INTENT(7), reason: "user_stop" }]);
    expect(storedTasks(storage)[0]!.status).toBe("terminated");
  });

  it("rebinds a native source whose size still matches and leaves a changed one without source", async () => {
    const storage = memoryStorage();
    await seed(storage, [
      { id: "same", sourcePath: "/f/same", fileSize: 5, status: "paused" },
      { id: "grown", sourcePath: "/f/grown", fileSize: 5, status: "paused" },
    ]);
    const s = setup({ statSource: async (p) => ({ size: p === "/f/same" ? 5 : 6 }) }, storage);
    await s.host.start();
    expect([s.host.hasSource("same"), s.host.hasSource("grown")]).toEqual([true, false]);
  });
});

describe("sources", () => {
  it("fails a task whose native file grew by one byte at its next segment read", async () => {
    const storage = memoryStorage();
    let size = 8;
    const s = setup(
      {
        resumeUnpaidOnStart: false,
        statSource: async () => ({ size }),
        readSourceRange: async (_p, _o, length) => new Uint8Array(length),
        uploader: async (_task, options) => {
          await options.readSegment(0, 4);
          size = 9;
          await options.readSegment(1, 4);
          return {};
        },
      },
      storage,
    );
    await s.host.start();
    await sleep(20);
    const task = await s.host.enqueue({ name: "g.bin", size: 8, path: "/f/g.bin" });
    await s.host.kick();
    const after = storedTasks(storage).find((t) => t.id === task.id)!;
    expect(after.status).toBe("failed");
    // The code of the refusal, which the task list writes in the language it is read in.
    expect(after.lastError).toBe("source_changed");
  });

  it.each([
    ["whose native write failed uploads from memory and leaves no path", true],
    ["written to the store uploads from memory too and is resumable from its file", false],
  ])("a bundle %s", async (_name, writeFails) => {
    const storage = memoryStorage();
    // The platform's Blob (jsdom's cannot give its bytes back).
    const archive = new NodeBlob([new Uint8Array(12).map((_, i) => 40 + i)], { type: "application/zip" }) as unknown as Blob;
    const bundleStore = {
      beginBundle: async (name: string) => `/bundles/${name}`,
      appendBundle: async (_path: string, bytes: Uint8Array) => {
        if (writeFails) throw new Error("append upload bundle: No space left on device");
        return bytes.length;
      },
    };
    const source = await bundleUploadSource({ blob: archive, fileName: "zelk-bundle-2-x.zip" }, bundleStore);
    const read: number[][] = [];
    const s = setup(
      {
        resumeUnpaidOnStart: false,
        readSourceRange: async () => {
          throw new Error("the native file is not read while the bytes are in memory");
        },
        uploader: async (_task, options) => {
          read.push([...(await options.readSegment(1, 8))]);
          return {};
        },
      },
      storage,
    );
    await s.host.start();
    await sleep(20);
    const task = await s.host.enqueue({ ...source, recordKind: "bundle" });
    await s.host.kick();
    expect(read).toEqual([[48, 49, 50, 51]]);
    const stored = storedTasks(storage).find((t) => t.id === task.id)!;
    expect([stored.sourcePath, stored.sourceOwned]).toEqual(writeFails ? ["", false] : ["/bundles/zelk-bundle-2-x.zip", true]);
  });

  it("starts the segment encoder's workers when a file is queued, one per 4 MiB up to the worker count", async () => {
    const started: string[] = [];
    class CountingWorker extends EventTarget {
      constructor(url: URL | string) {
        super();
        started.push(String(url));
      }
      postMessage(): void {}
      terminate(): void {}
    }
    vi.stubGlobal("Worker", CountingWorker);
    vi.stubGlobal("navigator", { hardwareConcurrency: 16 });
    try {
      const s = setup({ resumeUnpaidOnStart: false, uploader: async () => ({}) });
      await s.host.start();
      await s.host.enqueue({ name: "small.bin", size: 9 * 1024 * 1024, path: "/f/small" });
      expect(started).toHaveLength(3);
      await s.host.enqueue({ name: "big.bin", size: 256 * 1024 * 1024, path: "/f/big" });
      expect(started).toHaveLength(4);
      expect(started.every((u) => u.includes("segmentWorker"))).toBe(true);
    } finally {
      resetSegmentEncoder();
      vi.unstubAllGlobals();
    }
  });

  it("reads a segment in range reads of a few megabytes, however much the native side would answer", async () => {
    const reads: Array<[number, number]> = [];
    const size = NATIVE_READ_LIMIT + 5;
    let again: Uint8Array | undefined;
    const segment = await firstSegmentRead(
      "big.bin",
      size,
      NATIVE_READ_LIMIT * 4,
      async (_p, offset, length) => {
        reads.push([offset, length]);
        const take = Math.min(length, NATIVE_READ_LIMIT, size - offset);
        return new Uint8Array(take).fill(offset % 251);
      },
      // The segment is the encoder's to take: a buffer of its own, read again on asking.
      async (read) => {
        again = await takeHandedOver(read)?.();
      },
    );
    expect(segment?.length).toBe(size);
    const once: Array<[number, number]> = [];
    for (let at = 0; at < size; at += NATIVE_READ_PIECE) once.push([at, Math.min(NATIVE_READ_PIECE, size - at)]);
    expect(once).toHaveLength(9);
    expect(reads).toEqual([...once, ...once]);
    expect(segment![NATIVE_READ_PIECE * 3]).toBe((NATIVE_READ_PIECE * 3) % 251);
    expect(segment![size - 1]).toBe(NATIVE_READ_LIMIT % 251);
    expect(Buffer.from(again!).equals(Buffer.from(segment!))).toBe(true);
  });

  // A reader that decodes into the place it is given (the webview's in-place decoder) fills the
  // segment's own buffer: no piece is copied; one that answers its own bytes is copied as before.
  it.each([
    { name: "decodes into its place", inPlace: true },
    { name: "answers bytes of its own", inPlace: false },
  ])("makes a segment of several reads whole when its reader $name", async ({ inPlace }) => {
    const size = NATIVE_READ_PIECE * 2 + 5;
    const places: Array<Uint8Array | undefined> = [];
    const answers: Uint8Array[] = [];
    const segment = await firstSegmentRead("three.bin", size, size, async (_p, offset, length, into) => {
      places.push(into);
      const bytes = inPlace && into ? into.subarray(0, length) : new Uint8Array(length);
      for (let i = 0; i < length; i++) bytes[i] = (offset + i) % 253;
      answers.push(bytes);
      return bytes;
    });
    expect(places).toHaveLength(3);
    places.forEach((place, i) => {
      expect(place?.buffer).toBe(segment?.buffer);
      expect(place?.byteOffset).toBe(i * NATIVE_READ_PIECE);
    });
    expect(answers.every((a) => (a.buffer === segment!.buffer) === inPlace)).toBe(true);
    expect(segment?.length).toBe(size);
    const expected = Uint8Array.from({ length: size }, (_, i) => i % 253);
    expect(Buffer.from(segment!).equals(Buffer.from(expected))).toBe(true);
  });

  // The engine's own buffer, offered for the segment, is filled and answered (and handed over as
  // the reader's would be) when it is a whole buffer of the segment's length; any other is left
  // alone and the segment read into a buffer of its own.
  it.each([
    { name: "a whole buffer of the segment's length", make: (n: number) => new Uint8Array(n), filled: true },
    { name: "a longer buffer", make: (n: number) => new Uint8Array(n + 1), filled: false },
    { name: "a view into a larger buffer", make: (n: number) => new Uint8Array(n + 8).subarray(8) as Uint8Array<ArrayBuffer>, filled: false },
  ])("reads a segment into the engine's buffer only when it is $name", async ({ make, filled }) => {
    const size = NATIVE_READ_PIECE * 2 + 5;
    const into = make(size).fill(0xee);
    let handedOver = false;
    const segment = await firstSegmentRead(
      "given.bin",
      size,
      size,
      async (_p, offset, length) => Uint8Array.from({ length }, (_, i) => (offset + i) % 253),
      async (read) => {
        handedOver = takeHandedOver(read) !== undefined;
      },
      into,
    );
    expect(segment?.buffer === into.buffer).toBe(filled);
    expect(handedOver).toBe(true);
    expect(Buffer.from(segment!).equals(Buffer.from(Uint8Array.from({ length: size }, (_, i) => i % 253)))).toBe(true);
    if (!filled) expect(into.every((b) => b === 0xee)).toBe(true);
  });

  // A segment one read brings whole in a buffer of its own is taken as it came; a view into a
  // larger buffer (which the encoder could not take without taking the rest) is copied.
  it.each([
    { name: "a buffer of its own", pad: 0, same: true },
    { name: "a view into a larger buffer", pad: 3, same: false },
  ])("takes a segment read whole in one read as it came only when it is $name", async ({ pad, same }) => {
    const size = 1000;
    const given: Uint8Array[] = [];
    const segment = await firstSegmentRead("one.bin", size, size, async (_p, offset, length) => {
      const bytes = new Uint8Array(length + pad).fill(7).subarray(pad);
      bytes[0] = offset % 251;
      given.push(bytes);
      return bytes;
    });
    expect(given).toHaveLength(1);
    expect(segment === given[0]).toBe(same);
    expect(Buffer.from(segment!).equals(Buffer.from(given[0]!))).toBe(true);
    expect(segment!.byteLength).toBe(segment!.buffer.byteLength);
  });

  it("maps the bridge's upload commands, an unusable stat answer reading as none", async () => {
    const calls: string[] = [];
    const commands = desktopSourceCommands({
      stat: async (p) => (calls.push(`stat ${p}`), p === "/ok" ? { size: 4 } : null),
      readRange: async (p, o, l) => (calls.push(`read ${p} ${o} ${l}`), new Uint8Array(l)),
      segmentHashes: async (p, o, l) => (calls.push(`hashes ${p} ${o} ${l}`), ["h"]),
      remove: async (p) => (calls.push(`remove ${p}`), true),
    });
    expect(await commands.statSource!("/ok")).toEqual({ size: 4 });
    expect(await commands.statSource!("/gone")).toBeNull();
    expect((await commands.readSourceRange!("/ok", 2, 3)).length).toBe(3);
    expect(await commands.hashSourceRange!("/ok", 0, 4)).toEqual(["h"]);
    expect(await commands.removeSource!("/ok")).toBe(true);
    expect(calls).toEqual(["stat /ok", "stat /gone", "read /ok 2 3", "hashes /ok 0 4", "remove /ok"]);
  });
});

describe("notifications", () => {
  it("two enqueues within 80 ms cause one change notification", async () => {
    const s = setup({ resumeUnpaidOnStart: false });
    await s.host.enqueue({ name: "one", size: 1, blob: new Uint8Array(1) });
    await s.host.enqueue({ name: "two", size: 1, blob: new Uint8Array(1) });
    await sleep(150);
    expect(s.changes.length).toBe(1);
    expect(s.changes[0]!.map((t) => t.fileName).sort()).toEqual(["one", "two"]);
  });

  it("ticks that change nothing hand the page no new list; a change is handed on", async () => {
    const storage = memoryStorage();
    await seed(storage, [{ id: "done", master: A, intentId: INTENT(1), status: "completed", completedAt: NOW - 60 }]);
    const s = setup({ resumeUnpaidOnStart: false }, storage);
    await s.host.start();
    // Each tick apart from the others' change notification.
    const tick = async () => {
      await s.host.kick();
      await sleep(120);
    };
    await sleep(120);
    for (let i = 0; i < 4; i++) await tick();
    expect(s.changes.length).toBe(1);
    expect(s.changes[0]!.map((t) => t.id)).toEqual(["done"]);
    await s.host.enqueue({ name: "next", size: 1, blob: new Uint8Array(1) });
    await sleep(120);
    for (let i = 0; i < 2; i++) await tick();
    expect(s.changes.length).toBeGreaterThanOrEqual(2);
    expect(s.changes.at(-1)!.map((t) => t.fileName)).toContain("next");
    const handed = s.changes.length;
    for (let i = 0; i < 3; i++) await tick();
    expect(s.changes.length).toBe(handed);
  });

  it("refuses an agent whose secret cannot be found", async () => {
    const s = setup();
    await expect(s.host.enqueue({ name: "x", size: 1, blob: new Uint8Array(1), agentAddress: B })).rejects.toThrow("agent_key_unavailable");
  });
});

describe("prepaid session markers through the host", () => {
  it("a marker left by an opening that timed out makes the next attempt within 180 s wait, then adopts the session once listed", async () => {
    const storage = memoryStorage();
    let listed: unknown[] = [];
    let opened = 0;
    const s = setup(
      {
        resumeUnpaidOnStart: false,
        createSession: async () => {
          opened++;
          return { sessionId: "x" };
        },
      },
      storage,
      { listUploadSessions: async () => ({ sessions: listed }) },
    );
    writePendingUploadSessions([{ batchId: "batch", agentAddress: "", feeBudgetWei: "10", gasBudgetWei: "1", plannedIntents: 1, startedAtUnix: NOW - 100, owner: A }], storage);
    await s.host.start();
    await sleep(20);
    const task = await s.host.enqueue({ name: "f", size: 1, blob: new Uint8Array(1), batchId: "batch", sessionFeeBudgetWei: "10", sessionGasBudgetWei: "1" });
    await s.host.kick();
    let row = storedTasks(storage).find((t) => t.id === task.id)!;
    expect([row.status, row.lastError]).toEqual(["queued", "upload session recovery is pending"]);
    listed = [{ session_id: "s-found", client_ref: "batch", status: "active", planned_intents: 1 }];
    await s.host.kick();
    row = storedTasks(storage).find((t) => t.id === task.id)!;
    expect([row.status, row.sessionId]).toEqual(["completed", "s-found"]);
    expect(opened).toBe(0);
    expect(readPendingUploadSessions(storage)).toEqual([]);
  });
});

describe("the host's own upload", () => {
  function engineSetup(run: (options: Record<string, unknown>) => Promise<Record<string, unknown>>, overrides: Partial<DesktopUploadQueueHostDeps> = {}) {
    const calls: Array<Record<string, unknown>> = [];
    const completed: Array<[string, string]> = [];
    const s = setup({
      resumeUnpaidOnStart: false,
      uploader: undefined,
      onCompleted: (task, key) => void completed.push([task.id, key]),
      engine: {
        upload: async (_api, options) => {
          calls.push(options as Record<string, unknown>);
          const answer = await run(options as Record<string, unknown>);
          return { intentId: INTENT(9), dealId: "", dataKeyBase64: "", txHashes: [], lockedFee: "0", ...answer } as never;
        },
        uploadSigner: () => ({ exec: async () => ({ txhash: "T" }) }),
        committedSegmentsFromShards: () => [],
      },
      ...overrides,
    });
    return { s, calls, completed };
  }

  it("uploads a private file with its description, 4 + 2 shards, the auto profile and its own key, and hands the data key on", async () => {
    let firstTwo: Uint8Array | undefined;
    const { s, calls, completed } = engineSetup(async (o) => {
      if (o.data) return { intentId: INTENT(10) };
      firstTwo = await (o.readSegment as (i: number, n: number) => Promise<Uint8Array>)(0, 2);
      return { dataKeyBase64: "S0VZ" };
    });
    await s.host.start();
    await sleep(20);
    const task = await s.host.enqueue({ name: "p.bin", size: 3, blob: new Uint8Array([1, 2, 3]), access: "private", duration: 86_400, description: "about", collectionId: "c1" });
    await s.host.kick();
    await sleep(100);
    expect(calls.length).toBe(2);
    // The description is kept as long as its file: an intent without a duration is refused
    // under an upload session.
    expect(calls[0]).toMatchObject({ fileName: `description-${task.id}.txt`, contentType: "text/plain", durationSeconds: 86_400 });
    expect(calls[1]).toMatchObject({
      fileName: "p.bin",
      fileSize: 3,
      durationSeconds: 86_400,
      dataShards: 4,
      parityShards: 2,
      segmentProfile: "auto",
      segmentDevice: "desktop",
      collectionId: "c1",
      descriptionIntentId: INTENT(10),
    });
    expect((calls[1]!.encryption as { dataKey: Uint8Array }).dataKey.length).toBe(32);
    expect(calls[1]!.resumeIntentId).toBeUndefined();
    expect(firstTwo).toEqual(new Uint8Array([1, 2]));
    expect(completed).toEqual([[task.id, "S0VZ"]]);
  });

  // A native file's segments are planned by the program (their hashes), its size checked first
  // as for a read; a file held in memory has nothing to ask it.
  it("hands the engine a planner of a native file's segments that asks the program for their hashes", async () => {
    const asked: string[] = [];
    let size = 9;
    const hashes = Array.from({ length: 6 }, (_, s) => String(s).repeat(64));
    const planned: unknown[] = [];
    const { s, calls } = engineSetup(
      async (o) => {
        const hash = o.hashSegment as ((i: number, n: number) => Promise<unknown>) | undefined;
        if (!hash) return {};
        planned.push(await hash(0, 4), await hash(2, 4));
        size = 10;
        planned.push(await hash(1, 4).catch((error: unknown) => String(error)));
        return {};
      },
      {
        statSource: async () => (asked.push("stat"), { size }),
        readSourceRange: async (_p, _o, length) => new Uint8Array(length),
        hashSourceRange: async (p, offset, length) => (asked.push(`${p} ${offset} ${length}`), hashes),
      },
    );
    await s.host.start();
    await sleep(20);
    await s.host.enqueue({ name: "n.bin", size: 9, path: "/f/n.bin" });
    await s.host.enqueue({ name: "m.bin", size: 3, blob: new Uint8Array(3) });
    await s.host.kick();
    await sleep(100);
    expect(calls.map((c) => [c.fileName, typeof c.hashSegment])).toEqual([
      ["n.bin", "function"],
      ["m.bin", "undefined"],
    ]);
    expect(planned).toEqual([hashes, hashes, "UploadSourceChangedError: source size changed from 9 to 10 bytes; reselect the file"]);
    expect(asked).toEqual(["stat", "/f/n.bin 0 4", "stat", "/f/n.bin 8 1", "stat"]);
  });

  // A native refusal of a source read, as the bridge makes it: an Error of its English text
  // whose `said` names the interface's text.
  it.each([
    ["a read of its segment", "readSegment"],
    ["the program's planning of its segment", "hashSegment"],
  ])("keeps the interface's text a native refusal of %s names as the task's failure", async (_name, step) => {
    const said = { key: "uploads_err_source_unreadable", values: { cause: "Input/output error" } };
    const refused = () => Promise.reject(Object.assign(new Error("read upload source: Input/output error"), { said }));
    const { s } = engineSetup(
      async (o) => {
        await (o[step] as (i: number, n: number) => Promise<unknown>)(0, 4);
        return {};
      },
      { statSource: async () => ({ size: 4 }), readSourceRange: refused, hashSourceRange: refused },
    );
    await s.host.start();
    await sleep(20);
    const task = await s.host.enqueue({ name: "r.bin", size: 4, path: "/f/r.bin" });
    await s.host.kick();
    await sleep(100);
    const after = storedTasks(s.storage).find((t) => t.id === task.id)!;
    expect(saidOfCode(after.lastError)).toEqual({ said, message: "read upload source: Input/output error" });
  });

  it("stores a text task for the duration it asks", async () => {
    const { s, calls } = engineSetup(async () => ({}));
    await s.host.start();
    await sleep(20);
    await s.host.enqueue({ name: "text-1.txt", size: 2, access: "public", duration: 31_536_000, text: "hi" });
    await s.host.kick();
    await sleep(100);
    expect(calls.length).toBe(1);
    expect(calls[0]).toMatchObject({ fileName: "text-1.txt", durationSeconds: 31_536_000, contentType: "text/plain" });
  });

  it("fails a private upload without vault key, and resumes an intent without giving a new key", async () => {
    const noVault = engineSetup(async () => ({}), { ensureVaultKey: async () => undefined });
    await noVault.s.host.start();
    await sleep(20);
    const t1 = await noVault.s.host.enqueue({ name: "p", size: 1, blob: new Uint8Array(1), access: "private" });
    await noVault.s.host.kick();
    expect(storedTasks(noVault.s.storage).find((t) => t.id === t1.id)!.lastError).toBe("wallet vault key is unavailable; unlock the wallet");

    const storage = memoryStorage();
    await seed(storage, [{ id: "r", intentId: INTENT(11), fileName: "r.bin", fileSize: 1, privacy: "public", sourcePath: "/r" }]);
    const resumed = engineSetup(async () => ({}), { statSource: async () => ({ size: 1 }), readSourceRange: async () => new Uint8Array(1) });
    const host = new DesktopUploadQueueHost({ ...(resumed.s.host as unknown as { deps: DesktopUploadQueueHostDeps }).deps, storage });
    hosts.push(host);
    await host.start();
    await sleep(30);
    expect(resumed.calls.at(-1)).toMatchObject({ resumeIntentId: INTENT(11), fileName: "r.bin" });
    expect(resumed.calls.at(-1)!.encryption).toBeUndefined();
  });

  it("a stop asked while the engine runs ends the run through its signal and terminates with user_stop", async () => {
    let host!: DesktopUploadQueueHost;
    const { s } = engineSetup(async (o) => {
      const report = o.onProgressDetail as (d: object) => void;
      report({ stage: "creating_intent", intentId: INTENT(12) });
      await sleep(5);
      void host.terminate(taskId);
      await new Promise((_, reject) => (o.signal as AbortSignal).addEventListener("abort", () => reject(Object.assign(new Error("aborted"), { name: "AbortError" }))));
      return {};
    });
    host = s.host;
    await s.host.start();
    await sleep(20);
    const taskId = (await s.host.enqueue({ name: "s", size: 1, blob: new Uint8Array(1) })).id;
    await s.host.kick();
    await sleep(20);
    expect(s.terminations).toEqual([{ id: taskId, intentId: INTENT(12), reason: "user_stop" }]);
  });

  it("a progress report the runner refuses (deadline close) stops the engine and terminates with deadline_close", async () => {
    let now = NOW;
    const storage = memoryStorage();
    await seed(storage, [{ id: "d", intentId: INTENT(13), text: "", fileName: "d.bin", fileSize: 1, segmentsTotal: 2, sourcePath: "/d" }]);
    const { s } = engineSetup(
      async (o) => {
        now += 200;
        (o.onProgressDetail as (d: object) => void)({ stage: "uploading", segmentsDone: 1 });
        await new Promise((_, reject) => (o.signal as AbortSignal).addEventListener("abort", () => reject(Object.assign(new Error("aborted"), { name: "AbortError" }))));
        return {};
      },
      { clock: () => now, statSource: async () => ({ size: 1 }), readSourceRange: async () => new Uint8Array(1) },
    );
    const host = new DesktopUploadQueueHost<HostGateway>({
      ...(s.host as unknown as { deps: DesktopUploadQueueHostDeps }).deps,
      storage,
      api: { getIntent: async () => ({ status: "pending", deadline_unix: NOW + 7_300 }), getIntentShards: async () => ({ shards: [] }), listUploadSessions: async () => ({ sessions: [] }) },
    });
    hosts.push(host);
    await host.start();
    await sleep(40);
    expect(s.terminations).toEqual([{ id: "d", intentId: INTENT(13), reason: "deadline_close" }]);
  });
});
