import { base64ToBytes } from "../../encoding/base64";
import { addressToBech32 } from "../../chain/tx/addresses";
import { closeUploadSession, createUploadSession, pickCreatedSession } from "./createUploadSession";
import type { OwnerExecutor } from "./createUploadSession";
import { UPLOAD_PENDING_SESSION_KEY, readPendingUploadSessions, writePendingUploadSessions } from "./pendingSessions";
import { bech32Of, buildCloseUploadSessionMessage, buildCreateUploadSessionMessage } from "./sessionMessages";
import { MemoryUploadQueueStore } from "./store";
import type { UploadTask } from "./task";
import { createUploadTask } from "./task";
import type { UploadSessionDeps } from "./uploadSessions";
import { UploadSessionCoordinator } from "./uploadSessions";
import type { UploadSessionView } from "./uploadSessionViews";
import { withTimeout } from "./withTimeout";

const OWNER = "0x" + "11".repeat(20);
const AGENT = "0x" + "22".repeat(20);
const SID = (n: number) => n.toString(16).padStart(64, "0");
const NOW = 1_700_000_000;

// A gateway whose session listing the test edits; it counts the listings and can fail them.
function fakeGateway(sessions: UploadSessionView[] = []) {
  const g = {
    sessions,
    listings: 0,
    down: false,
    async listUploadSessions(owner: string) {
      g.listings += 1;
      expect(owner).toBe(OWNER);
      if (g.down) throw new Error("gateway unreachable");
      return { sessions: g.sessions.map((s) => ({ ...s })) };
    },
  };
  return g;
}

const session = (n: number, fields: Record<string, unknown> = {}): UploadSessionView => ({
  session_id: SID(n),
  agent: "",
  status: "active",
  planned_intents: 2,
  intent_count: 0,
  open_intents: 0,
  client_ref: "",
  ...fields,
});

describe("session messages", () => {
  it("writes the opening with its keys in order, the agent as address bytes, and the closing", () => {
    const open = buildCreateUploadSessionMessage({ owner: OWNER, agent: AGENT, feeBudgetWei: "100", gasBudgetWei: "7", expiresUnix: NOW, plannedIntents: 0, clientRef: "batch-1" });
    expect(open.type_url).toBe("/zelk.storage.MsgCreateUploadSession");
    const value = JSON.parse(open.value) as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(["signer", "agent", "fee_budget", "gas_budget", "expires_unix", "planned_intents", "client_ref"]);
    expect(value).toMatchObject({ signer: addressToBech32(OWNER), fee_budget: "100", gas_budget: "7", expires_unix: NOW, planned_intents: 1 });
    expect(base64ToBytes(value.agent as string)).toEqual(new Uint8Array(20).fill(0x22));
    const bare = JSON.parse(buildCreateUploadSessionMessage({ owner: OWNER, feeBudgetWei: "1", gasBudgetWei: "0", expiresUnix: 1, plannedIntents: 3 }).value);
    expect(Object.keys(bare)).toEqual(["signer", "fee_budget", "gas_budget", "expires_unix", "planned_intents"]);
    const close = buildCloseUploadSessionMessage(OWNER, SID(0xab));
    expect(close.type_url).toBe("/zelk.storage.MsgCloseUploadSession");
    expect(base64ToBytes(JSON.parse(close.value).session_id)[31]).toBe(0xab);
    expect(bech32Of(`  ${addressToBech32(OWNER)} `)).toBe(addressToBech32(OWNER));
  });
});

describe("createUploadSession", () => {
  const request = { owner: { master: OWNER, privateKey: "0x" + "33".repeat(32) }, feeBudgetWei: "100", gasBudgetWei: "10", plannedIntents: 2, clientRef: "b1" };

  function run(gateway: ReturnType<typeof fakeGateway>, exec: OwnerExecutor, appearAfter = 0, appearing?: UploadSessionView) {
    const sleeps: number[] = [];
    const result = createUploadSession(gateway, request, {
      exec,
      nowUnix: () => NOW,
      sleep: async (ms) => {
        sleeps.push(ms);
        if (appearing && sleeps.length === appearAfter) gateway.sessions.push(appearing);
      },
    });
    return { result, sleeps };
  }

  it("broadcasts the opening through the owner's path and polls until the reported session shows", async () => {
    const gateway = fakeGateway([session(1)]);
    const sent: Parameters<OwnerExecutor>[0][] = [];
    const { result, sleeps } = run(gateway, async (o) => (sent.push(o), { code: 0, txhash: "AB", session_id: SID(2) }), 2, session(2, { client_ref: "b1" }));
    await expect(result).resolves.toMatchObject({ sessionId: SID(2), session: { client_ref: "b1" } });
    expect(sleeps).toEqual([1000, 1000]);
    expect(sent[0]).toMatchObject({ master: OWNER, gas: 600_000, memo: "zelk-session-create" });
    expect(JSON.parse(sent[0]!.messages[0]!.value)).toMatchObject({ expires_unix: NOW + 604_800, planned_intents: 2, client_ref: "b1" });
  });

  it("fails on a refused broadcast, and when the session never shows after 30 looks", async () => {
    await expect(run(fakeGateway(), async () => ({ code: 5 })).result).rejects.toThrow("create upload session failed (code 5)");
    const gateway = fakeGateway();
    const { result, sleeps } = run(gateway, async () => ({ code: 0 }));
    await expect(result).rejects.toThrow("upload session is not visible after broadcast");
    expect(sleeps).toHaveLength(29);
    expect(gateway.listings).toBe(31);
  });

  it("keeps an expiry of at least 60 s", async () => {
    const sent: string[] = [];
    const gateway = fakeGateway();
    const exec: OwnerExecutor = async (o) => {
      sent.push(o.messages[0]!.value);
      gateway.sessions.push(session(9, { planned_intents: 2 }));
      return { code: 0 };
    };
    await createUploadSession(gateway, { ...request, expiresInSeconds: 5 }, { exec, nowUnix: () => NOW, sleep: async () => {} });
    expect(JSON.parse(sent[0]!).expires_unix).toBe(NOW + 60);
  });

  it("closes through the owner's path, and a refused close is a failure", async () => {
    const sent: Parameters<OwnerExecutor>[0][] = [];
    await closeUploadSession(fakeGateway(), { master: OWNER }, SID(3), undefined, { exec: async (o) => (sent.push(o), { code: 0 }) });
    expect(sent[0]).toMatchObject({ gas: 500_000, memo: "zelk-session-close" });
    await expect(closeUploadSession(fakeGateway(), { master: OWNER }, SID(3), 500_000, { exec: async () => ({ code: 13 }) })).rejects.toThrow("close upload session failed (code 13)");
  });
});

describe("pickCreatedSession", () => {
  const agentBech = addressToBech32(AGENT);
  const cases: Array<[string, UploadSessionView[], string, string, number, string, string | undefined]> = [
    ["the reported id with the agent and count", [session(1, { agent: agentBech.toUpperCase() })], SID(1), AGENT, 2, "", SID(1)],
    ["the reported id with another count", [session(1)], SID(1), "", 3, "", undefined],
    ["the reported id with another agent", [session(1, { agent: agentBech })], SID(1), "", 2, "", undefined],
    ["a new active session", [session(1), session(2)], "", "", 2, "", SID(2)],
    ["not a closed one", [session(2, { status: "closed" })], "", "", 2, "", undefined],
    ["not another batch's", [session(2, { client_ref: "other" }), session(3, { client_ref: "b1" })], "", "", 2, "b1", SID(3)],
    ["one without a reference", [session(2, { client_ref: "" })], "", "", 2, "b1", SID(2)],
  ];
  it.each(cases)("%s", (_name, sessions, reported, agent, planned, ref, want) => {
    expect(pickCreatedSession(sessions, new Set([SID(1)]), reported, agent, planned, ref)?.session_id).toBe(want);
  });
});

// A coordinator over a memory store, local storage for the markers, a scripted opening and a
// sleep that only counts.
function setup(overrides: Partial<UploadSessionDeps> = {}, sessions: UploadSessionView[] = []) {
  const gateway = fakeGateway(sessions);
  const store = new MemoryUploadQueueStore();
  const opened: Array<Parameters<NonNullable<UploadSessionDeps["createSession"]>>[0]> = [];
  const closed: string[] = [];
  const settled: UploadSessionView[] = [];
  const sleeps: number[] = [];
  let clock = NOW;
  let next = 100;
  const deps: UploadSessionDeps = {
    owner: OWNER,
    store,
    listSessions: (o) => gateway.listUploadSessions(o),
    createSession: async (request) => {
      opened.push(request);
      const id = SID(next++);
      gateway.sessions.push(session(Number.parseInt(id, 16), { client_ref: request.batchId, planned_intents: request.plannedIntents }));
      return { sessionId: id };
    },
    closeSession: async (id) => void closed.push(id),
    onSessionSettled: (view) => void settled.push(view),
    clock: () => clock,
    sleep: async (ms) => void sleeps.push(ms),
    ...overrides,
  };
  const coordinator = new UploadSessionCoordinator(deps);
  return {
    gateway,
    store,
    opened,
    closed,
    settled,
    sleeps,
    coordinator,
    deps,
    advance: (s: number) => void (clock += s),
    async add(fields: Partial<UploadTask>) {
      const task = { ...createUploadTask({ master: OWNER, sessionFeeBudgetWei: "100", sessionGasBudgetWei: "10", sessionPlannedIntents: 2, now: NOW }), ...fields };
      await store.put(task);
      return task;
    },
  };
}

describe("ensureSession", () => {
  it("opens one session for a batch and gives it to every task of the batch", async () => {
    const s = setup();
    const a = await s.add({ id: "a", batchId: "b1" });
    const b = await s.add({ id: "b", batchId: "b1" });
    const other = await s.add({ id: "c", batchId: "b2" });
    const [ida, idb] = await Promise.all([s.coordinator.ensureSession(a), s.coordinator.ensureSession(b)]);
    expect(ida).toBe(SID(100));
    expect(idb).toBe(ida);
    expect(s.opened).toEqual([{ batchId: "b1", agentAddress: "", feeBudgetWei: "100", gasBudgetWei: "10", plannedIntents: 2 }]);
    expect([a.sessionId, (await s.store.get("b"))?.sessionId, (await s.store.get("c"))?.sessionId]).toEqual([ida, ida, ""]);
    expect(readPendingUploadSessions()).toEqual([]);
    expect(await s.coordinator.ensureSession(other)).toBe(SID(101));
  });

  it("gives a task without batch a session of its own, not another batch-less task's", async () => {
    const s = setup();
    const a = await s.add({ id: "a" });
    const b = await s.add({ id: "b" });
    await s.coordinator.ensureSession(a);
    expect((await s.store.get("b"))?.sessionId).toBe("");
    expect(await s.coordinator.ensureSession(b)).toBe(SID(101));
    expect(s.opened.map((o) => o.batchId)).toEqual(["task_a", "task_b"]);
  });

  it("uses a task's own session, and opens none without budgets or an opener", async () => {
    const s = setup();
    expect(await s.coordinator.ensureSession(await s.add({ sessionId: SID(7) }))).toBe(SID(7));
    expect(await s.coordinator.ensureSession(await s.add({ sessionFeeBudgetWei: "", sessionGasBudgetWei: "" }))).toBe("");
    const bare = setup({ createSession: undefined });
    expect(await bare.coordinator.ensureSession(await bare.add({}))).toBe("");
    expect(s.opened).toEqual([]);
  });

  it("adopts the session a crash left behind instead of opening a second one", async () => {
    const s = setup({}, [session(5, { client_ref: "b1" })]);
    writePendingUploadSessions([{ batchId: "b1", agentAddress: "", feeBudgetWei: "100", gasBudgetWei: "10", plannedIntents: 2, startedAtUnix: NOW - 10 }]);
    const a = await s.add({ id: "a", batchId: "b1" });
    await expect(s.coordinator.reconcilePendingSessions()).resolves.toBe(true);
    expect((await s.store.get("a"))?.sessionId).toBe(SID(5));
    expect(window.localStorage.getItem(UPLOAD_PENDING_SESSION_KEY)).toBe("[]");
    // A sibling made after the reconciliation still finds the batch's session through the marker
    // of a later crash.
    writePendingUploadSessions([{ batchId: "b1", agentAddress: "", feeBudgetWei: "100", gasBudgetWei: "10", plannedIntents: 2, startedAtUnix: NOW, sessionId: SID(5) }]);
    const b = await s.add({ id: "b", batchId: "b1" });
    expect(await s.coordinator.ensureSession(b)).toBe(SID(5));
    expect(s.opened).toEqual([]);
    expect(a.sessionId).toBe("");
  });

  it("keeps the marker after a time-out: within 180 s a retry waits, later it adopts what the chain lists", async () => {
    const s = setup({ sessionTimeoutMs: 5, createSession: () => new Promise(() => {}) });
    const a = await s.add({ id: "a", batchId: "b1" });
    await expect(s.coordinator.ensureSession(a)).rejects.toThrow("upload session creation timed out");
    expect(readPendingUploadSessions().map((m) => m.batchId)).toEqual(["b1"]);
    await expect(s.coordinator.ensureSession(a)).rejects.toThrow("upload session recovery is pending");
    s.gateway.sessions.push(session(9, { client_ref: "b1" }));
    await expect(s.coordinator.ensureSession(a)).resolves.toBe(SID(9));
    expect(readPendingUploadSessions()).toEqual([]);
  });

  it("opens anew once a marker has found nothing for 180 s, and never adopts a session that has ended", async () => {
    const s = setup({}, [session(4, { client_ref: "b1", status: "expired" })]);
    writePendingUploadSessions([{ batchId: "b1", agentAddress: "", feeBudgetWei: "1", gasBudgetWei: "1", plannedIntents: 1, startedAtUnix: NOW - 181 }]);
    await expect(s.coordinator.ensureSession(await s.add({ batchId: "b1" }))).resolves.toBe(SID(100));
    expect(s.opened).toHaveLength(1);
  });

  it("forgets the marker of an opening the chain refused, and the failed opening itself", async () => {
    let refuse = true;
    const s = setup();
    const open = s.deps.createSession!;
    s.deps.createSession = async (r) => {
      if (refuse) throw new Error("create upload session failed (code 5)");
      return open(r);
    };
    const a = await s.add({ batchId: "b1" });
    await expect(s.coordinator.ensureSession(a)).rejects.toThrow("create upload session failed (code 5)");
    expect(readPendingUploadSessions()).toEqual([]);
    refuse = false;
    await expect(s.coordinator.ensureSession(a)).resolves.toBe(SID(100));
  });

  it.each([
    ["the gateway cannot be asked for a marker", "upload session recovery requires the gateway"],
    ["the balance is below the budgets", "funds"],
    ["the marker cannot be written", "cannot persist the prepaid session marker"],
    ["the opening gives no session", "upload session was not created"],
  ])("fails when %s", async (name, message) => {
    const s = setup();
    if (name.startsWith("the gateway")) {
      writePendingUploadSessions([{ batchId: "b1", agentAddress: "", feeBudgetWei: "1", gasBudgetWei: "1", plannedIntents: 1, startedAtUnix: NOW }]);
      s.gateway.down = true;
    }
    if (name.startsWith("the balance")) s.deps.funds = { balanceWei: async () => 109n };
    if (name.startsWith("the marker"))
      s.deps.storage = {
        getItem: () => null,
        setItem: () => {
          throw new Error("quota");
        },
      };
    if (name.startsWith("the opening")) s.deps.createSession = async () => ({});
    const attempt = s.coordinator.ensureSession(await s.add({ batchId: "b1" }));
    await expect(attempt).rejects.toThrow(message);
    if (message === "funds") await expect(attempt).rejects.toMatchObject({ name: "UploadFundsExceededError" });
  });

  it("opens the sessions of different batches one at a time", async () => {
    let running = 0;
    let most = 0;
    const s = setup();
    const open = s.deps.createSession!;
    s.deps.createSession = async (r) => {
      most = Math.max(most, ++running);
      await new Promise((resolve) => setTimeout(resolve, 5));
      running -= 1;
      return open(r);
    };
    const tasks = await Promise.all(["b1", "b2", "b3"].map((batchId) => s.add({ batchId })));
    await Promise.all(tasks.map((t) => s.coordinator.ensureSession(t)));
    expect([most, s.opened.length]).toEqual([1, 3]);
  });
});

describe("markers of several wallets", () => {
  const OTHER = "0x" + "77".repeat(20);
  const marker = (batchId: string, fields: Record<string, unknown> = {}) => ({
    batchId,
    agentAddress: "",
    feeBudgetWei: "100",
    gasBudgetWei: "10",
    plannedIntents: 2,
    startedAtUnix: NOW - 600,
    ...fields,
  });

  it("reconciles only this wallet's markers and never drops another wallet's", async () => {
    const s = setup({}, [session(9, { client_ref: "mine-found" })]);
    await s.add({ id: "m", batchId: "mine-found" });
    await s.add({ id: "l", batchId: "legacy-mine" });
    writePendingUploadSessions([
      marker("theirs-opened", { owner: OTHER, sessionId: SID(3) }),
      marker("theirs-stale", { owner: OTHER }),
      marker("legacy-theirs"),
      marker("legacy-mine"),
      marker("mine-found", { owner: OWNER.toUpperCase().replace("0X", "0x") }),
      marker("mine-stale", { owner: OWNER }),
    ]);
    expect(await s.coordinator.reconcilePendingSessions()).toBe(true);
    expect(readPendingUploadSessions().map((m) => m.batchId)).toEqual(["theirs-opened", "theirs-stale", "legacy-theirs"]);
    expect((await s.store.get("m"))?.sessionId).toBe(SID(9));
    expect((await s.store.get("l"))?.sessionId).toBe("");
  });

  it("writes its owner into a new marker and keeps the others' beside it", async () => {
    let seen: unknown[] = [];
    const s = setup({
      createSession: async () => {
        seen = readPendingUploadSessions();
        return { sessionId: SID(42) };
      },
    });
    writePendingUploadSessions([marker("theirs", { owner: OTHER, startedAtUnix: NOW })]);
    const task = await s.add({ id: "n", batchId: "new" });
    expect(await s.coordinator.ensureSession(task)).toBe(SID(42));
    expect(seen).toEqual([marker("theirs", { owner: OTHER, startedAtUnix: NOW }), expect.objectContaining({ batchId: "new", owner: OWNER.toLowerCase() })]);
    expect(readPendingUploadSessions().map((m) => m.batchId)).toEqual(["theirs"]);
  });
});

describe("withTimeout", () => {
  it("passes the answer on, and fails with the message when the time is up", async () => {
    await expect(withTimeout(Promise.resolve(4), 1000, "late")).resolves.toBe(4);
    await expect(withTimeout(new Promise(() => {}), 0, "late")).rejects.toThrow("late");
  });
});

describe("session settlement", () => {
  async function batch(s: ReturnType<typeof setup>, statuses: UploadTask["status"][]) {
    for (const [i, status] of statuses.entries()) await s.add({ id: `t${i}`, sessionId: SID(5), status });
  }

  it("closes a session whose tasks all ended and which has no open intent, then polls until it is closed", async () => {
    const s = setup({}, [session(5, { open_intents: 0 })]);
    await batch(s, ["completed", "failed", "terminated"]);
    const close = s.deps.closeSession!;
    s.deps.closeSession = async (id) => {
      await close(id);
      setTimeout(() => (s.gateway.sessions[0]!.status = "closed"), 0);
    };
    let looks = 0;
    const list = s.deps.listSessions;
    s.deps.listSessions = async (o) => {
      looks += 1;
      if (looks === 3) await new Promise((resolve) => setTimeout(resolve, 5));
      return list(o);
    };
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.closed).toEqual([SID(5)]);
    expect(s.settled.map((v) => v.status)).toEqual(["closed"]);
    expect(s.sleeps.every((ms) => ms === 1000)).toBe(true);
    const before = s.gateway.listings;
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.gateway.listings).toBe(before);
  });

  it.each([
    ["one intent is still open", ["completed", "completed"], { open_intents: 1 }],
    ["a task is still uploading", ["completed", "uploading"], { open_intents: 0 }],
    ["a task is paused", ["paused"], { open_intents: 0 }],
  ] as const)("does not close a session when %s", async (_name, statuses, fields) => {
    const s = setup({}, [session(5, fields)]);
    await batch(s, [...statuses]);
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.closed).toEqual([]);
    expect(s.settled).toEqual([]);
  });

  it("prefers the runner's live copy of a task", async () => {
    const s = setup({ liveTask: (id) => (id === "t0" ? { ...createUploadTask({ id }), status: "uploading" } : undefined) }, [session(5)]);
    await batch(s, ["completed"]);
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.closed).toEqual([]);
  });

  it("closes again at the next check after a failed close, and keeps polling a session not yet seen closed", async () => {
    let fail = true;
    const s = setup({}, [session(5)]);
    const close = s.deps.closeSession!;
    s.deps.closeSession = async (id) => {
      if (fail) throw new Error("close upload session failed (code 13)");
      return close(id);
    };
    await batch(s, ["completed"]);
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.closed).toEqual([]);
    fail = false;
    await s.coordinator.notifySessionSettled(SID(5));
    expect(s.closed).toEqual([SID(5)]);
    expect(s.sleeps).toHaveLength(5);
    expect(s.settled).toEqual([]);
    // Closed once: later checks only look.
    s.gateway.sessions[0]!.status = "closed";
    await s.coordinator.sweepSessionSettlements();
    expect([s.closed.length, s.settled.length]).toEqual([1, 1]);
  });

  it("runs one check of a session at a time", async () => {
    const s = setup({}, [session(5, { status: "closed" })]);
    await batch(s, ["completed", "completed"]);
    await Promise.all([s.coordinator.notifySessionSettled(SID(5)), s.coordinator.notifySessionSettled(SID(5)), s.coordinator.sweepSessionSettlements()]);
    expect(s.settled).toHaveLength(1);
    expect(s.closed).toEqual([]);
  });
});
