import { describe, expect, it } from "vitest";
import { ApiError } from "../chain/http/apiError";
import { privateKeyAddress } from "../chain/tx/keys";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import type { ResumeRecordState, ResumeTarget, UploadTxResult } from "./engineSeams";
import { CHAIN_ID, FakeExecutor, FakeGateway, OWNER, OWNER_KEY, RecordingProgress, sha256Hex, toyPlan } from "../testing/engineFakes";
import { awaitIntentId, createUploadIntent, isBroadcastOutcomeUnknown, reconcileCreateBroadcast, timedExecutor, weiString, withTimeout, type CreateIntentInput } from "./intentCreation";

const NEW_ID = "12".repeat(32);
const EARLIER_ID = "34".repeat(32);
const AGENT_KEY = "0x" + "5a".repeat(32);
const AGENT_ENC_KEY = "6b".repeat(32);

function target(id: string, lockedFee = "900"): ResumeTarget {
  return { intentId: id, fileRoot: "", fileSize: 10, segmentSize: 64, segmentCount: 1, encrypted: false, lockedFee, requiredDistinct: 3 };
}

const never = () => new Promise<UploadTxResult>(() => undefined);

function setup(options: { hookRunner?: boolean; private?: boolean } = {}) {
  const gateway = new FakeGateway();
  const executor = new FakeExecutor();
  const data = new Uint8Array(100).map((_, i) => i);
  const plan = toyPlan(data, 64);
  const records: ResumeRecordState[] = [];
  const quotes: boolean[] = [];
  let continuable: ResumeTarget | null = null;
  let signedCount = 0;
  // The executor: signs (reports the hash), runs the hook when it is the queue's kind, then
  // either lands the intent or follows the script.
  let outcome: (n: number) => Promise<UploadTxResult> = async (n) => {
    gateway.intents.push({ intent_id: NEW_ID, file_root: plan.fileRoot, created_at_unix: 100 + n });
    return { txhash: `TX${n}`, code: 0 };
  };
  executor.script = async (call, n) => {
    if (call.messages[0]!.type_url !== "/zelk.storage.MsgCreateIntent") return { txhash: `TX${n}`, code: 0 };
    signedCount++;
    call.options.onSignedTx?.(`SIGNED${signedCount}`);
    if (options.hookRunner) await call.options.beforeBroadcast?.();
    return outcome(signedCount);
  };
  const input: CreateIntentInput = {
    api: gateway,
    master: OWNER,
    fileName: "notes.txt",
    plan: options.private ? { ...plan, keyHash: sha256Hex(new Uint8Array(32).fill(9)) } : plan,
    durationSeconds: 86_400,
    deadlineUnix: 2_000_000_000,
    exec: timedExecutor(executor.exec, 40),
    executorRunsBeforeBroadcast: options.hookRunner === true,
    quoteFee: async (fresh) => {
      quotes.push(fresh);
      return fresh ? "0002000" : "1000";
    },
    findContinuable: async () => continuable,
    readStoredShards: async () => ({ doneSegments: [0], settledSlots: new Map([["0:1", "0xabc"]]) }),
    writeResume: async (s) => {
      records.push(s);
    },
    progress: new RecordingProgress(),
    envelopes: {},
    reconcile: { timeoutMs: 30, intervalMs: 5 },
  };
  if (options.private) {
    input.encryption = { dataKey: new Uint8Array(32).fill(9), nonceBase: new Uint8Array(32).fill(3) };
    input.envelopes = { ownerVaultKey: new Uint8Array(32).fill(1), ownerPrivateKey: OWNER_KEY, uploadAuth: { evmChainId: 9000 } };
  }
  return {
    gateway,
    executor,
    input,
    records,
    quotes,
    plan,
    setContinuable: (t: ResumeTarget | null) => (continuable = t),
    setOutcome: (f: typeof outcome) => (outcome = f),
    creates: () => executor.calls.filter((c) => c.messages[0]!.type_url === "/zelk.storage.MsgCreateIntent"),
  };
}

function value(m: JsonMessage): Record<string, unknown> {
  return JSON.parse(m.value) as Record<string, unknown>;
}

describe("createUploadIntent", () => {
  it("creates a public intent with the quoted fee and memo, and records the signed hash before the intent id", async () => {
    const s = setup();
    const created = await createUploadIntent(s.input);
    expect(created).toMatchObject({ intentId: NEW_ID, lockedFee: "1000", txHashes: ["TX1"], adopted: false });
    const [call] = s.creates();
    expect(call!.options.memo).toBe("zelk-upload");
    expect(value(call!.messages[0]!)).toMatchObject({ file_name: "notes.txt", locked_fee: "1000", file_size: 100, duration_seconds: 86_400, deadline_unix: 2_000_000_000 });
    expect(s.records).toEqual([
      { intentId: "", committedSegments: [] },
      { intentId: "", committedSegments: [], createTxHash: "SIGNED1" },
      { intentId: NEW_ID, committedSegments: [] },
    ]);
  });

  it("adopts, before broadcasting, an earlier intent of the same content, with its locked fee", async () => {
    const s = setup({ hookRunner: true });
    s.setContinuable(target(EARLIER_ID, "007"));
    const created = await createUploadIntent(s.input);
    expect(created).toMatchObject({ intentId: EARLIER_ID, lockedFee: "7", adopted: true, txHashes: [], stored: { doneSegments: [0] } });
    expect(s.gateway.intents).toEqual([]); // nothing was broadcast
    expect(s.records.at(-1)).toEqual({ intentId: EARLIER_ID, committedSegments: [0] });
  });

  it("continues with the landed intent when a signed creation times out and the gateway then knows its hash", async () => {
    const s = setup();
    s.setOutcome(async (n) => {
      s.gateway.knownTxs.add(`SIGNED${n}`);
      s.setContinuable(target(NEW_ID, "1000"));
      return never();
    });
    const created = await createUploadIntent(s.input);
    expect(created).toMatchObject({ intentId: NEW_ID, adopted: true, txHashes: ["SIGNED1"] });
    expect(s.creates()).toHaveLength(1);
  });

  it("broadcasts once more after 404s until the deadline, and fails on a second such outcome", async () => {
    const s = setup();
    s.setOutcome(() => never());
    const err = await createUploadIntent(s.input).catch((e: unknown) => e);
    expect(err).toMatchObject({ message: "create broadcast timed out again; try again later", fault: { id: "create_timeouts" }, code: "timeout", kind: "timeout", retryable: true });
    expect(s.creates()).toHaveLength(2);
    expect(s.gateway.calls.filter((c) => c === "getTx SIGNED1").length).toBeGreaterThan(1);
  });

  it("fails retryably when the creation landed but the intent is not visible yet", async () => {
    const s = setup();
    s.setOutcome(async (n) => {
      s.gateway.knownTxs.add(`SIGNED${n}`);
      return never();
    });
    await expect(createUploadIntent(s.input)).rejects.toMatchObject({ code: "create_unconfirmed", retryable: true });
  });

  it("quotes again after a rejection that mentions a quote in the first two passes, and fails in the third", async () => {
    const s = setup();
    s.setOutcome(async () => {
      throw new ApiError("fee below the current Quote", { status: 400 });
    });
    await expect(createUploadIntent(s.input)).rejects.toThrow("fee below the current Quote");
    expect(s.quotes).toEqual([false, true, true]);
    expect(s.creates()).toHaveLength(3);
    expect(value(s.creates()[1]!.messages[0]!).locked_fee).toBe("2000");
  });

  it("fails on a refused creation without retrying", async () => {
    const s = setup();
    s.setOutcome(async () => ({ txhash: "X", code: 13 }));
    await expect(createUploadIntent(s.input)).rejects.toMatchObject({
      message: "create_intent transaction failed (code 13)",
      fault: { id: "tx_failed", values: { what: "create_intent", code: 13, log: "" } },
      code: "tx_failed",
      retryable: false,
    });
    expect(s.creates()).toHaveLength(1);
  });

  // The creation reads the miners' records, so a large network takes more gas than the
  // formula's limit: the creation is sent once more with a raised limit, whether the broadcast
  // or the block refused it; a second shortfall fails.
  const outOfGas = { code: 11, codespace: "sdk", log: "out of gas in location: ValuePerByte; gasWanted: 453750, gasUsed: 453949: out of gas" };
  it.each([
    { name: "at broadcast", inBlock: false, shortfalls: 1, created: true },
    { name: "in its block", inBlock: true, shortfalls: 1, created: true },
    { name: "twice at broadcast", inBlock: false, shortfalls: 2, created: false },
    { name: "twice in its block", inBlock: true, shortfalls: 2, created: false },
  ])("sends a creation that ran out of gas $name once more with a raised limit", async ({ inBlock, shortfalls, created }) => {
    const s = setup();
    s.setOutcome(async (n) => {
      if (n <= shortfalls) return inBlock ? { txhash: `TX${n}`, code: 0 } : { txhash: `TX${n}`, ...outOfGas };
      s.gateway.intents.push({ intent_id: NEW_ID, file_root: s.plan.fileRoot, created_at_unix: 100 + n });
      return { txhash: `TX${n}`, code: 0 };
    });
    // The block's result: the limit it was sent with, and 199 gas more used.
    s.gateway.txResultImpl = async (hash) => {
      const n = Number(hash.slice(2));
      const wanted = s.creates()[n - 1]!.options.gas!;
      return n <= shortfalls ? { ...outOfGas, gas_wanted: String(wanted), gas_used: String(wanted + 199) } : { code: 0 };
    };
    const outcome = await createUploadIntent(s.input).catch((err: unknown) => err);
    const limits = s.creates().map((c) => c.options.gas!);
    expect(limits).toHaveLength(2);
    expect(limits[1]).toBe(inBlock ? 2 * (limits[0]! + 199) : 2 * limits[0]!);
    if (created) {
      expect(outcome).toMatchObject({ intentId: NEW_ID, adopted: false });
    } else {
      expect(outcome).toMatchObject({ code: "tx_failed", retryable: false, message: expect.stringContaining("(code 11)") });
    }
  });

  it("checks for a landed intent before a second broadcast even when the executor runs no hook", async () => {
    // The first broadcast times out, the gateway does not know it for the whole reconcile
    // window, and then the intent shows up: a second signature would pay for a second intent.
    const s = setup();
    s.setOutcome(async (n) => {
      if (n === 1) {
        setTimeout(() => s.setContinuable(target(NEW_ID, "1000")), 50);
        return never();
      }
      throw new Error("a second creation was broadcast");
    });
    const created = await createUploadIntent(s.input);
    expect(created).toMatchObject({ intentId: NEW_ID, adopted: true });
    expect(s.creates()).toHaveLength(1);
  });

  it("writes the key envelopes of a private intent it reconciled from its own broadcast", async () => {
    const s = setup({ private: true });
    s.setOutcome(async (n) => {
      s.gateway.knownTxs.add(`SIGNED${n}`);
      s.setContinuable({ ...target(NEW_ID, "1000"), encrypted: true });
      return never();
    });
    const created = await createUploadIntent(s.input);
    expect(created.adopted).toBe(true);
    const envelopes = s.executor.calls.filter((c) => c.messages[0]!.type_url === "/zelk.storage.MsgPutKeyEnvelope");
    expect(envelopes).toHaveLength(1);
    expect(envelopes[0]!.options.memo).toBe("zelk-envelope");
    expect(created.txHashes).toEqual(["SIGNED1", `TX${s.executor.calls.length}`]);
  });

  it("gives a private intent a sealed name, the nonce base and an owner envelope", async () => {
    const s = setup({ private: true });
    const created = await createUploadIntent(s.input);
    const create = value(s.creates()[0]!.messages[0]!);
    expect(String(create.file_name).startsWith("enc:")).toBe(true);
    expect(create.encryption).toMatchObject({ algorithm_id: 1, content_hash: Buffer.from(new Uint8Array(32).fill(3)).toString("base64") });
    const envelope = value(s.executor.calls[1]!.messages[0]!);
    expect(envelope).toMatchObject({ recipient_type: 1 });
    expect(created.txHashes).toHaveLength(2);
  });

  const inclusionCases = [
    { name: "an envelope included with code 0 passes once its block holds it", answers: [404, 404, 0], error: "" },
    { name: "an envelope refused in its block fails the run", answers: [404, 7], error: "key_envelope transaction failed (code 7)" },
    { name: "an envelope never seen in a block fails as unconfirmed", answers: [], error: "key_envelope transaction not seen in a block yet" },
  ];
  it.each(inclusionCases)("$name", async ({ answers, error }) => {
    const s = setup({ private: true });
    s.input.envelopes.envelopeInclusion = { timeoutMs: 60, intervalMs: 5 };
    const asked: string[] = [];
    s.gateway.txResultImpl = async (hash) => {
      asked.push(hash);
      const next = answers[asked.length - 1];
      if (next === undefined || next === 404) throw new ApiError("tx not found", { status: 404, kind: "http" });
      return { code: next, log: next === 0 ? "" : "refused" };
    };
    const run = createUploadIntent(s.input);
    if (error) await expect(run).rejects.toThrow(error);
    else await expect(run).resolves.toMatchObject({ txHashes: expect.arrayContaining([expect.any(String)]) });
    // Only the envelope's transaction is waited for, and only by its own hash.
    const envelopeHash = `TX${s.executor.calls.findIndex((c) => c.messages[0]!.type_url === "/zelk.storage.MsgPutKeyEnvelope") + 1}`;
    expect(new Set(asked)).toEqual(new Set([envelopeHash]));
    if (answers.length > 0) expect(asked).toHaveLength(answers.length);
  });

  const agentCases = [
    {
      name: "without the write permission the self-read envelope fails",
      permissions: ["manage_data", "share_data"],
      error: "publishing the self-read envelope needs the write_data permission, but this Agent Key holds manage_data + share_data",
      types: [] as number[],
    },
    { name: "without the share permission the agent envelope is skipped", permissions: ["write_data", "manage_data"], error: "", types: [1] },
    { name: "with every permission both envelopes are written", permissions: ["write_data", "manage_data", "share_data"], error: "", types: [1, 3] },
  ];

  it.each(agentCases)("an agent-key upload: $name", async ({ permissions, error, types }) => {
    const s = setup({ private: true });
    s.input.envelopes = {
      ownerVaultKey: new Uint8Array(32).fill(1),
      grantAgentEnvelope: true,
      agent: { privateKey: AGENT_KEY, encryptionPrivateKey: AGENT_ENC_KEY, permissions },
      uploadAuth: { evmChainId: 9000 },
    };
    const run = createUploadIntent(s.input);
    if (error) {
      await expect(run).rejects.toThrow(error);
      return;
    }
    await run;
    const envelopes = s.executor.calls.filter((c) => c.messages[0]!.type_url === "/zelk.storage.MsgPutKeyEnvelope").map((c) => value(c.messages[0]!));
    expect(envelopes.map((e) => e.recipient_type)).toEqual(types);
    if (types.includes(3)) {
      const agent = Buffer.from(String(envelopes[1]!.recipient), "base64").toString("hex");
      expect("0x" + agent).toBe(privateKeyAddress(AGENT_KEY));
    }
  });

  it("refuses to write an envelope without any signing key", async () => {
    const s = setup({ private: true });
    s.input.envelopes = { ownerVaultKey: new Uint8Array(32).fill(1), uploadAuth: { evmChainId: 9000 } };
    await expect(createUploadIntent(s.input)).rejects.toThrow(/writing a key envelope needs the owner signing key/);
  });
});

describe("helpers", () => {
  it.each([
    ["007", "7"],
    [" 12 ", "12"],
    [5n, "5"],
    [0, "0"],
  ])("weiString(%s) is %s", (input, out) => {
    expect(weiString(input, "lockedFee")).toBe(out);
  });

  it.each([
    ["1.5", "lockedFee is not a whole wei amount: 1.5"],
    [-1n, "lockedFee cannot be negative"],
    ["", "lockedFee is not a whole wei amount: "],
  ])("weiString(%s) fails", (input, message) => {
    expect(() => weiString(input, "lockedFee")).toThrow(message);
  });

  it.each([
    [new ApiError("t", { kind: "timeout" }), true],
    [new ApiError("n", { kind: "network" }), true],
    [new ApiError("s", { status: 503 }), true],
    [new ApiError("c", { status: 400 }), false],
    [Object.assign(new Error("x"), { name: "TimeoutError" }), true],
    [new Error("other"), false],
  ])("isBroadcastOutcomeUnknown %#", (err, unknown) => {
    expect(isBroadcastOutcomeUnknown(err)).toBe(unknown);
  });

  it("withTimeout gives the outcome, a retryable time-out, or the abort error", async () => {
    await expect(withTimeout(Promise.resolve(3), 50)).resolves.toBe(3);
    await expect(withTimeout(never(), 10)).rejects.toMatchObject({
      message: "broadcast timed out (over 10ms)",
      fault: { id: "broadcast_timeout", values: { ms: 10 } },
      code: "timeout",
      retryable: true,
    });
    const controller = new AbortController();
    const racing = withTimeout(never(), 1000, controller.signal);
    controller.abort();
    await expect(racing).rejects.toMatchObject({ name: "AbortError" });
    const p = never();
    expect(withTimeout(p, 0)).toBe(p);
  });

  it("reconcileCreateBroadcast fails when the gateway keeps failing with something other than 404", async () => {
    const gateway = { getTx: async () => Promise.reject(new ApiError("down", { status: 502 })) };
    await expect(reconcileCreateBroadcast(gateway, "H", null, { timeoutMs: 10, intervalMs: 2 })).rejects.toMatchObject({
      code: "timeout",
      message: "create broadcast not seen on the chain yet; try again later",
      fault: { id: "tx_unconfirmed", values: { what: "create_intent", hash: "H" } },
    });
  });

  // A creation the chain took into its mempool (code 0) and then refused in its block never
  // lands: the block result says why.
  it.each([
    ["at once", [{ code: 5, codespace: "storage", log: "segment size 16777232 outside 1..16777216" }]],
    ["once it is included", [404, { code: 5, codespace: "storage", log: "segment size 16777232 outside 1..16777216" }]],
  ])("reports a creation refused in its block with the chain's code and log, %s", async (_name, answers) => {
    const s = setup();
    s.setOutcome(async (n) => ({ txhash: `TX${n}`, code: 0 }));
    const asked: string[] = [];
    let i = 0;
    s.gateway.txResultImpl = async (hash) => {
      asked.push(hash);
      const answer = answers[Math.min(i++, answers.length - 1)]!;
      if (answer === 404) throw new ApiError("tx not found", { status: 404 });
      return answer;
    };
    const failure = await createUploadIntent(s.input).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ code: "tx_failed", retryable: false, body: { code: 5, log: "segment size 16777232 outside 1..16777216" } });
    expect((failure as Error).message).toBe("create_intent transaction failed (code 5): segment size 16777232 outside 1..16777216");
    expect(new Set(asked)).toEqual(new Set(["TX1"]));
    expect(s.creates()).toHaveLength(1);
    // The resume record keeps the signed hash only; no intent id was written.
    expect(s.records.map((r) => r.intentId)).toEqual(["", ""]);
  });

  it("waits for the intent while its creation's block result is unknown or succeeded", async () => {
    const s = setup();
    let looks = 0;
    s.setOutcome(async (n) => ({ txhash: `TX${n}`, code: 0 }));
    const listed = s.gateway.listUserIntents.bind(s.gateway);
    s.gateway.listUserIntents = async (address: string) => {
      if (++looks === 3) s.gateway.intents.push({ intent_id: NEW_ID, file_root: s.plan.fileRoot, created_at_unix: 5 });
      return listed(address);
    };
    const results = [404, { code: 0, log: "", gas_used: "201904" }];
    s.gateway.txResultImpl = async () => {
      const answer = results.shift() ?? { code: 0 };
      if (answer === 404) throw new ApiError("tx not found", { status: 404 });
      return answer;
    };
    await expect(createUploadIntent(s.input)).resolves.toMatchObject({ intentId: NEW_ID, adopted: false, txHashes: ["TX1"] });
    expect(looks).toBe(3);
  });

  it("awaitIntentId takes a listed intent before any block result", async () => {
    const gateway = new FakeGateway();
    gateway.intents = [{ intent_id: "landed", file_root: "aa", created_at_unix: 1 }];
    gateway.txResultImpl = async () => ({ code: 5, log: "refused" });
    await expect(awaitIntentId(gateway, OWNER, "aa", null, "TX1")).resolves.toBe("landed");
    expect(gateway.calls.filter((c) => c.startsWith("getTxResult"))).toEqual([]);
  });

  it("awaitIntentId takes the newest intent with the file root", async () => {
    const gateway = new FakeGateway();
    gateway.intents = [
      { intent_id: "old", file_root: "AA", created_at_unix: 1 },
      { intent_id: "new", file_root: "aa", created_at_unix: 5 },
      { intent_id: "other", file_root: "bb", created_at_unix: 9 },
    ];
    await expect(awaitIntentId(gateway, OWNER, "aa")).resolves.toBe("new");
    expect(CHAIN_ID).toBe("zelk-testnet-v2");
  });

  it("awaitIntentId waits past a finished intent of the same bytes for the one just created", async () => {
    const gateway = new FakeGateway();
    gateway.intents = [{ intent_id: "stored-before", file_root: "aa", created_at_unix: 1, status: "finalized" }];
    const listed = gateway.listUserIntents.bind(gateway);
    let asked = 0;
    gateway.listUserIntents = async (address: string) => {
      // The new intent lands between the first and the second look.
      if (++asked === 2) gateway.intents.push({ intent_id: "created-now", file_root: "aa", created_at_unix: 2, status: "pending" });
      return listed(address);
    };
    await expect(awaitIntentId(gateway, OWNER, "aa")).resolves.toBe("created-now");
    expect(asked).toBe(2);
    for (const status of ["terminated", "expired", "settled", "FINALIZED"]) {
      gateway.intents = [
        { intent_id: "old", file_root: "aa", created_at_unix: 9, status },
        { intent_id: "fresh", file_root: "aa", created_at_unix: 3 },
      ];
      await expect(awaitIntentId(gateway, OWNER, "aa")).resolves.toBe("fresh");
    }
  });
});
