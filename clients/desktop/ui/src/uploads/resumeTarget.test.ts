// @vitest-environment node
import { ApiError } from "../chain/http/apiError";
import { bytesToBase64 } from "../encoding/base64";
import {
  ResumeMismatchError,
  type ResumeRecordView,
  type ResumeSearch,
  type ResumeSearchDeps,
  type ResumeTarget,
  UploadResumeError,
  findResumeTarget,
  matchesResumePlainSize,
  readResumeTarget,
  requiredDistinctForView,
} from "./resumeTarget";
import { MIB } from "../format/sizes";

const OWNER = "0x00000000000000000000000000000000000000f1";
const ID = (n: number) => n.toString(16).padStart(64, "0");
const ROOT = "a".repeat(64);
const NONCE = new Uint8Array(32).fill(3);
const N = 10 * MIB;

function publicView(extra: Record<string, unknown> = {}) {
  return { status: "pending", file_root: ROOT, file_size: N, segment_size: 4 * MIB, segments: [{}, {}, {}], locked_fee_wei: "77", ...extra };
}

function privateView(extra: Record<string, unknown> = {}) {
  return publicView({ file_size: N + 48, segment_size: 4 * MIB + 16, encryption: { algorithm: "AES-256-GCM/segment-v2", nonce_base64: bytesToBase64(NONCE) }, ...extra });
}

type Reply = unknown | ApiError;

// Intent views by id (an ApiError is thrown as the answer) and the owner's intent list.
class FakeIntents {
  views = new Map<string, Reply>();
  list: unknown[] = [];
  listsAsked = 0;
  async getIntent(id: string) {
    const v = this.views.get(id);
    if (v instanceof ApiError) throw v;
    if (v === undefined) throw new ApiError("not found", { status: 404 });
    return v;
  }
  async listUserIntents(owner: string) {
    expect(owner).toBe(OWNER);
    this.listsAsked++;
    return { intents: this.list };
  }
}

const KEY = new Uint8Array(32).fill(8);

interface Case {
  name: string;
  search?: Partial<ResumeSearch>;
  record?: ResumeRecordView | "fails" | null;
  views?: Record<string, Reply>;
  // Views that become visible once the creation is reconciled.
  landed?: Record<string, Reply>;
  list?: unknown[];
  unwrap?: "key" | "none" | "fails" | "api" | "absent";
  reconcile?: boolean | "fails";
  expect: { target: string | null; key?: boolean } | { error: string; reason?: string; code?: string };
}

const cases: Case[] = [
  // An explicit intent id must be continuable.
  { name: "explicit: a pending public intent is taken", search: { resumeIntentId: ID(1) }, views: { [ID(1)]: publicView() }, expect: { target: ID(1) } },
  {
    name: "explicit: a finalized intent fails with intent_finished",
    search: { resumeIntentId: ID(1) },
    views: { [ID(1)]: publicView({ status: "finalized" }) },
    expect: { error: "UploadResumeError", reason: "intent_finished" },
  },
  {
    name: "explicit: a pending private intent whose view carries no nonce base says so",
    search: { resumeIntentId: ID(1) },
    views: { [ID(1)]: privateView({ encryption: { algorithm: "aes-256-gcm", key_hash: "ab".repeat(32) } }) },
    expect: { error: "UploadResumeError", reason: "nonce_unavailable" },
  },
  {
    name: "explicit: a finished private intent without its nonce base is finished",
    search: { resumeIntentId: ID(1) },
    views: { [ID(1)]: privateView({ status: "expired", encryption: { key_hash: "ab".repeat(32) } }) },
    expect: { error: "UploadResumeError", reason: "intent_finished" },
  },
  { name: "explicit: an unknown intent fails with intent_finished", search: { resumeIntentId: ID(1) }, expect: { error: "UploadResumeError", reason: "intent_finished" } },
  { name: "explicit: a gateway failure other than 404 fails the run", search: { resumeIntentId: ID(1) }, views: { [ID(1)]: new ApiError("down", { status: 502 }) }, expect: { error: "ApiError" } },
  { name: "explicit: another size is a mismatch", search: { resumeIntentId: ID(1), plainSize: N + 1 }, views: { [ID(1)]: publicView() }, expect: { error: "ResumeMismatchError" } },
  {
    name: "explicit: a private intent with its key unwrapped",
    search: { resumeIntentId: ID(1), private: true },
    views: { [ID(1)]: privateView() },
    unwrap: "key",
    expect: { target: ID(1), key: true },
  },
  {
    name: "explicit: a private intent whose key cannot be unwrapped",
    search: { resumeIntentId: ID(1), private: true },
    views: { [ID(1)]: privateView() },
    unwrap: "fails",
    expect: { error: "UploadResumeError", reason: "key_unavailable" },
  },
  {
    name: "explicit: a private intent without owner key material",
    search: { resumeIntentId: ID(1), private: true },
    views: { [ID(1)]: privateView() },
    unwrap: "absent",
    expect: { error: "UploadResumeError", reason: "key_unavailable" },
  },
  {
    name: "explicit: a gateway failure while unwrapping fails the run",
    search: { resumeIntentId: ID(1), private: true },
    views: { [ID(1)]: privateView() },
    unwrap: "api",
    expect: { error: "ApiError" },
  },
  // A record with an intent id: taken when it fits, else a new intent silently.
  { name: "resume off: the record is not read", search: { resume: false }, record: { intentId: ID(1), fileRoot: ROOT }, views: { [ID(1)]: publicView() }, expect: { target: null } },
  { name: "no record", record: null, expect: { target: null } },
  { name: "a record that cannot be loaded counts as none", record: "fails", expect: { target: null } },
  { name: "record: a pending public intent is taken", record: { intentId: ID(1), fileRoot: ROOT }, views: { [ID(1)]: publicView() }, expect: { target: ID(1) } },
  { name: "record: a finalized intent starts a new upload", record: { intentId: ID(1), fileRoot: ROOT }, views: { [ID(1)]: publicView({ status: "finalized" }) }, expect: { target: null } },
  { name: "record: a vanished intent starts a new upload", record: { intentId: ID(1), fileRoot: ROOT }, expect: { target: null } },
  { name: "record: another size is a mismatch", search: { plainSize: N - 1 }, record: { intentId: ID(1), fileRoot: ROOT }, views: { [ID(1)]: publicView() }, expect: { error: "ResumeMismatchError" } },
  {
    name: "record: a public intent for a private run starts a new upload",
    search: { private: true },
    record: { intentId: ID(1), fileRoot: ROOT },
    views: { [ID(1)]: publicView() },
    unwrap: "key",
    expect: { target: null },
  },
  {
    name: "record: a private intent with its key unwrapped",
    search: { private: true },
    record: { intentId: ID(1), fileRoot: ROOT },
    views: { [ID(1)]: privateView() },
    unwrap: "key",
    expect: { target: ID(1), key: true },
  },
  {
    name: "record: a private intent whose key cannot be unwrapped starts a new upload",
    search: { private: true },
    record: { intentId: ID(1), fileRoot: ROOT },
    views: { [ID(1)]: privateView() },
    unwrap: "none",
    expect: { target: null },
  },
  // A record from before the intent was known: found by file root, or reconciled.
  {
    name: "root: the newest continuable intent with the root is taken",
    record: { intentId: "", fileRoot: ROOT },
    list: [
      { intent_id: ID(1), file_root: ROOT, created_at_unix: 100 },
      { intent_id: ID(2), file_root: ROOT, created_at_unix: 300 },
      { intent_id: ID(3), file_root: ROOT, created_at_unix: 200 },
      { intent_id: ID(4), file_root: "b".repeat(64), created_at_unix: 900 },
    ],
    views: { [ID(1)]: publicView(), [ID(2)]: publicView({ status: "expired" }), [ID(3)]: publicView(), [ID(4)]: publicView() },
    expect: { target: ID(3) },
  },
  {
    name: "root: a listed id with its kind prefix is read by its bare hex",
    record: { intentId: "", fileRoot: ROOT },
    list: [{ intent_id: `intent_${ID(6)}`, file_root: ROOT, created_at_unix: 5 }],
    views: { [ID(6)]: publicView() },
    expect: { target: ID(6) },
  },
  {
    name: "root: a found intent of another size is a mismatch",
    search: { plainSize: 5 },
    record: { intentId: "", fileRoot: ROOT },
    list: [{ intent_id: ID(1), file_root: ROOT }],
    views: { [ID(1)]: publicView() },
    expect: { error: "ResumeMismatchError" },
  },
  {
    name: "root: a private intent for a public run is a mismatch",
    record: { intentId: "", fileRoot: ROOT },
    list: [{ intent_id: ID(1), file_root: ROOT }],
    views: { [ID(1)]: privateView({ file_size: N }) },
    expect: { error: "ResumeMismatchError" },
  },
  {
    name: "root: a private intent without its key fails with key_unavailable",
    search: { private: true },
    record: { intentId: "", fileRoot: ROOT },
    list: [{ intent_id: ID(1), file_root: ROOT }],
    views: { [ID(1)]: privateView() },
    unwrap: "none",
    expect: { error: "UploadResumeError", reason: "key_unavailable" },
  },
  { name: "root: nothing found and no creation hash", record: { intentId: "", fileRoot: ROOT }, expect: { target: null } },
  { name: "root: nothing found and the creation did not land", record: { intentId: "", fileRoot: ROOT, createTxHash: "AB12" }, reconcile: false, expect: { target: null } },
  {
    name: "root: the creation landed and the intent is visible now",
    record: { intentId: "", fileRoot: ROOT, createTxHash: "AB12" },
    reconcile: true,
    landed: { [ID(5)]: publicView() },
    expect: { target: ID(5) },
  },
  {
    name: "root: the creation landed but the intent is not visible",
    record: { intentId: "", fileRoot: ROOT, createTxHash: "AB12" },
    reconcile: true,
    expect: { error: "ApiError", code: "create_unconfirmed" },
  },
  {
    name: "root: a reconciliation that cannot decide fails the run",
    record: { intentId: "", fileRoot: ROOT, createTxHash: "AB12" },
    reconcile: "fails",
    expect: { error: "ApiError", code: "timeout" },
  },
];

describe("resume target decisions", () => {
  it.each(cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const api = new FakeIntents();
    for (const [id, v] of Object.entries(c.views ?? {})) api.views.set(id, v);
    api.list = c.list ?? [];
    let loads = 0;
    const deps: ResumeSearchDeps = {
      loadRecord: async () => {
        loads++;
        if (c.record === "fails") throw new Error("storage broken");
        return c.record ?? null;
      },
      reconcileCreate: async (hash) => {
        expect(hash).toBe("AB12");
        if (c.reconcile === "fails") throw new ApiError("create broadcast not seen on the chain yet; try again later", { kind: "timeout", code: "timeout", retryable: true });
        if (c.reconcile && c.landed) {
          for (const [id, v] of Object.entries(c.landed)) {
            api.views.set(id, v);
            api.list.push({ intent_id: id, file_root: ROOT, created_at_unix: 1 });
          }
        }
        return c.reconcile === true;
      },
    };
    if (c.unwrap !== "absent") {
      deps.unwrapDataKey = async (target: ResumeTarget) => {
        expect(target.nonceBase).toEqual(NONCE);
        if (c.unwrap === "fails") throw new Error("no envelope opens");
        if (c.unwrap === "api") throw new ApiError("gateway down", { status: 503 });
        return c.unwrap === "key" ? KEY : null;
      };
    }
    const search: ResumeSearch = { owner: OWNER, plainSize: N, private: false, ...c.search };
    const outcome = await findResumeTarget(api, search, deps).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    if ("error" in c.expect) {
      const classes = { UploadResumeError, ResumeMismatchError, ApiError } as const;
      expect("error" in outcome && outcome.error).toBeInstanceOf(classes[c.expect.error as keyof typeof classes]);
      const err = (outcome as { error: { reason?: string; code?: string; message: string } }).error;
      if (c.expect.reason) {
        expect(err.reason).toBe(c.expect.reason);
        expect(err.message).toBe(`cannot resume upload: ${c.expect.reason}`);
      }
      if (c.expect.code) expect(err.code).toBe(c.expect.code);
      if (c.expect.error === "ResumeMismatchError") expect(err.message).toBe("selected file does not match the unfinished upload");
      return;
    }
    expect("value" in outcome).toBe(true);
    const { value } = outcome as { value: Awaited<ReturnType<typeof findResumeTarget>> };
    expect(value.target?.intentId ?? null).toBe(c.expect.target);
    expect(value.dataKey).toEqual(c.expect.key ? KEY : null);
    if (search.resume === false || search.resumeIntentId) expect(loads).toBe(0);
  });

  it("the create_unconfirmed failure is retryable", async () => {
    const api = new FakeIntents();
    const err = await findResumeTarget(
      api,
      { owner: OWNER, plainSize: N, private: false },
      {
        loadRecord: async () => ({ intentId: "", fileRoot: ROOT, createTxHash: "AB12" }),
        reconcileCreate: async () => true,
      },
    ).catch((e: unknown) => e);
    expect(err).toMatchObject({
      message: "create is on the chain but its intent is not visible yet; try again later",
      fault: { id: "create_unconfirmed" },
      code: "create_unconfirmed",
      retryable: true,
    });
    expect(api.listsAsked).toBe(2);
  });
});

describe("readResumeTarget", () => {
  it("reads the stored sizes, the segment count, the locked fee and the distinct miners", () => {
    const view = privateView({
      assignments: [{ miner_address: " 0xAA " }, { minerAddress: "0xaa" }, { miner_address: "0xbb" }, { miner_address: "" }],
    });
    expect(readResumeTarget(ID(1), view)).toEqual({
      intentId: ID(1),
      fileRoot: ROOT,
      fileSize: N + 48,
      segmentSize: 4 * MIB + 16,
      segmentCount: 3,
      encrypted: true,
      nonceBase: NONCE,
      lockedFee: "77",
      requiredDistinct: 2,
    });
  });

  it.each([
    [
      "camel-case names and text numbers",
      { status: "pending", fileRoot: ROOT, fileSize: "12", segmentSize: "4194304", locked_fee: "5" },
      { fileRoot: ROOT, fileSize: 12, segmentSize: 4 * MIB, segmentCount: 0, lockedFee: "5", encrypted: false },
    ],
    ["nothing but a status", { status: "active" }, { fileRoot: "", fileSize: 0, segmentSize: 0, segmentCount: 0, lockedFee: "0", requiredDistinct: 1 }],
    ["a camel-case nonce", { encryption: { nonceBase64: bytesToBase64(NONCE) } }, { encrypted: true, nonceBase: NONCE }],
    // The chain's view of a public intent carries an empty encryption record.
    ["the empty encryption record of a public intent", publicView({ encryption: {} }), { encrypted: false, fileSize: N, segmentCount: 3 }],
    ["an encryption record of empty members", publicView({ encryption: { key_hash: "", nonce_base64: null } }), { encrypted: false }],
  ])("%s", (_name, view, expected) => {
    expect(readResumeTarget(ID(1), view)).toMatchObject(expected);
  });

  it.each([
    ["finalized", { status: "finalized" }],
    ["terminated", { status: "terminated" }],
    ["expired", { status: "expired" }],
    ["settled", { status: "settled" }],
    ["a private intent with a 31-byte nonce base", { encryption: { nonce_base64: bytesToBase64(new Uint8Array(31)) } }],
    ["a private intent with an unreadable nonce base", { encryption: { nonce_base64: "***" } }],
    ["a private intent without a nonce base", { encryption: { algorithm: "AES-256-GCM/segment-v2", key_hash: "ab" } }],
  ])("%s gives no target", (_name, view) => {
    expect(readResumeTarget(ID(1), view)).toBeNull();
  });

  it.each([
    [[], 1],
    [[{ miner_address: "0x1" }], 1],
    [[{ miner_address: "0x1" }, { miner_address: "0x2" }], 2],
    [[{ miner_address: "0x1" }, { miner_address: "0x2" }, { miner_address: "0x3" }, { miner_address: "0x4" }], 3],
  ])("requiredDistinctForView of %j is %i", (assignments, expected) => {
    expect(requiredDistinctForView({ assignments })).toBe(expected);
  });
});

describe("matchesResumePlainSize", () => {
  const target = (fileSize: number, segmentSize: number, encrypted: boolean): ResumeTarget => ({
    intentId: ID(1),
    fileRoot: ROOT,
    fileSize,
    segmentSize,
    segmentCount: 0,
    encrypted,
    lockedFee: "0",
    requiredDistinct: 1,
  });
  it.each([
    ["public, same size", target(N, 4 * MIB, false), N, true],
    ["public, another size", target(N, 4 * MIB, false), N + 1, false],
    ["private of 3 segments", target(N + 48, 4 * MIB + 16, true), N, true],
    ["private, plaintext one segment short", target(N + 48, 4 * MIB + 16, true), N + 16, false],
    ["private with a stored segment size of 16", target(N + 48, 16, true), N, false],
    ["a target without a file size", target(0, 4 * MIB, false), 0, false],
    ["a fractional file size", target(1.5, 4 * MIB, false), 1.5, false],
  ])("%s: %s", (_name, t, size, expected) => {
    expect(matchesResumePlainSize(t, size)).toBe(expected);
  });
});
