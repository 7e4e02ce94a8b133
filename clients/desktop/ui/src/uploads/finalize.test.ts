import { describe, expect, it } from "vitest";
import { abortError } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { FakeExecutor, FakeGateway, OWNER, RecordingProgress } from "../testing/engineFakes";
import { finalizeGasLimit, finalizeUpload, humanizeUploadError, raisedGasLimit, isSessionGasShortfall, waitForFinalized, withSessionGasFallback, type FinalizeInput } from "./finalize";
import { TEXT_INTENT_CONTENT_TYPE, textIntentBytes, uploadText } from "./textUpload";
import type { UploadRunOptions } from "./uploadRunOptions";

const INTENT = "ef".repeat(32);
const SHORTFALL = "Upload Session Gas Escrow holds 10 BUT THIS TRANSACTION NEEDS 20";

function setup(views: unknown[]) {
  const gateway = new FakeGateway();
  let n = 0;
  gateway.getIntentImpl = async () => {
    const v = views[Math.min(n++, views.length - 1)];
    if (v instanceof Error) throw v;
    return v;
  };
  const executor = new FakeExecutor();
  const progress = new RecordingProgress();
  let cleared = 0;
  const input: FinalizeInput = {
    api: gateway,
    master: OWNER,
    intentId: INTENT,
    sessionId: "session-1",
    exec: executor.exec,
    progress,
    counters: { segmentsDone: 2, shardsDone: 12, bytesDone: 300 },
    txHashes: ["CREATE", "ENVELOPE", "COMMIT"],
    lockedFee: "1000",
    clearResume: async () => {
      cleared++;
    },
    finalizePollIntervalMs: 2,
    finalizeTimeoutMs: 40,
  };
  return { gateway, executor, progress, input, cleared: () => cleared };
}

describe("finalizeUpload", () => {
  it("finalises, waits for the chain, clears the resume record and gives the result", async () => {
    const s = setup([{ status: "pending" }, { status: "finalized", deal_id: 41, intent_id: INTENT }]);
    const result = await finalizeUpload(s.input);
    expect(result).toEqual({ intentId: INTENT, dealId: "41", dataKeyBase64: "", txHashes: ["CREATE", "ENVELOPE", "COMMIT", "TX1"], lockedFee: "1000" });
    expect(s.executor.calls[0]!.messages[0]!.type_url).toBe("/zelk.storage.MsgFinalizeDeal");
    expect(s.executor.calls[0]!.options).toMatchObject({ memo: "zelk-upload", sessionId: "session-1" });
    expect(s.cleared()).toBe(1);
    expect(s.progress.stages()).toEqual(["finalizing", "done"]);
    expect(s.progress.patches[1]).toMatchObject({ dealId: "41", shardsDone: 12 });
  });

  it("gives a private file's data key in base64 and the intent id as deal id when there is none", async () => {
    const s = setup([{ storage_status: "active", intent_id: INTENT }]);
    s.input.dataKey = new Uint8Array(32).fill(255);
    const result = await finalizeUpload(s.input);
    expect(result.dataKeyBase64).toBe(Buffer.from(new Uint8Array(32).fill(255)).toString("base64"));
    expect(result.dealId).toBe(INTENT);
  });

  it("finalises once more without the session when its gas escrow is short", async () => {
    const s = setup([{ status: "finalized" }]);
    s.executor.script = async (call, n) => {
      if (call.options.sessionId !== "") throw new Error("rejected", { cause: new ApiError(SHORTFALL) });
      return { txhash: `TX${n}`, code: 0 };
    };
    const result = await finalizeUpload(s.input);
    expect(s.executor.calls.map((c) => c.options.sessionId)).toEqual(["session-1", ""]);
    expect(result.txHashes.at(-1)).toBe("TX2");
  });

  it("fails on a refused finalisation and keeps the resume record", async () => {
    const s = setup([{ status: "finalized" }]);
    s.executor.script = async () => ({ txhash: "X", code: 5 });
    await expect(finalizeUpload(s.input)).rejects.toMatchObject({ message: "finalize transaction failed (code 5)", code: "tx_failed" });
    expect(s.cleared()).toBe(0);
  });
});

const OUT_OF_GAS = { code: 11, codespace: "sdk", log: "out of gas in location: WriteFlat; gasWanted: 2000000, gasUsed: 2001359: out of gas", gas_used: "2001359", gas_wanted: "2000000" };

describe("finalisation gas", () => {
  it.each([
    ["one segment", 6, 662_500],
    ["no count given", 0, 662_500],
    ["40 segments", 240, 9_437_500],
    ["150 segments, held to one block", 900, 28_000_000],
  ])("gives %s its estimate with the margin", (_name, receipts, want) => {
    expect(finalizeGasLimit(receipts)).toBe(want);
  });

  it.each([
    ["doubles the limit", 2_000_000, 2_001_359, 4_002_718],
    ["doubles what was used when more", 1_000_000, 2_600_000, 5_200_000],
    ["stops at one block", 20_000_000, 0, 28_000_000],
    ["cannot grow past one block", 28_000_000, 28_000_001, undefined],
  ])("raisedGasLimit %s", (_name, limit, used, want) => {
    expect(raisedGasLimit(limit, used)).toBe(want);
  });

  it("asks the gas of the intent's receipts", async () => {
    const s = setup([{ status: "finalized" }]);
    s.input.receiptCount = 240;
    await finalizeUpload(s.input);
    expect(s.executor.calls.map((c) => c.options.gas)).toEqual([9_437_500]);
  });

  // The finalisation ran out of gas in its block (or was refused for it at broadcast): it is
  // sent once more with a higher limit instead of waiting for a finalisation that never comes.
  it.each([
    ["in its block", "block"],
    ["at broadcast", "broadcast"],
  ])("finalises once more with more gas after running out of it %s", async (_name, where) => {
    const s = setup([{ status: "pending" }, { status: "pending" }, { status: "finalized", deal_id: 7 }]);
    s.input.finalizeTimeoutMs = 5_000;
    s.executor.script = async (call, n) => (n === 1 && where === "broadcast" ? { txhash: `TX${n}`, code: 11, log: OUT_OF_GAS.log } : { txhash: `TX${n}`, code: 0 });
    s.gateway.txResultImpl = async (hash) => (hash === "TX1" ? OUT_OF_GAS : { code: 0, log: "" });
    const result = await finalizeUpload(s.input);
    const gases = s.executor.calls.map((c) => c.options.gas);
    expect(gases[0]).toBe(662_500);
    expect(gases[1]).toBe(where === "block" ? 4_002_718 : 1_325_000);
    expect(result).toMatchObject({ dealId: "7", txHashes: ["CREATE", "ENVELOPE", "COMMIT", "TX2"] });
    expect(s.cleared()).toBe(1);
  });

  it.each([
    ["runs out of gas twice", (n: number) => ({ txhash: `TX${n}` }), () => OUT_OF_GAS, 2, "finalize transaction failed (code 11): out of gas in location"],
    [
      "is refused in its block for another reason",
      (n: number) => ({ txhash: `TX${n}` }),
      () => ({ code: 5, log: "intent has 12 of 18 receipts" }),
      1,
      "finalize transaction failed (code 5): intent has 12 of 18 receipts",
    ],
  ])("reports the chain's refusal when the finalisation %s", async (_name, answer, blockResult, sends, message) => {
    const s = setup([{ status: "pending" }]);
    s.input.finalizeTimeoutMs = 5_000;
    s.executor.script = async (_call, n) => ({ ...answer(n), code: 0 });
    s.gateway.txResultImpl = async () => blockResult();
    const failure = await finalizeUpload(s.input).catch((err: unknown) => err);
    expect(failure).toMatchObject({ code: "tx_failed" });
    expect((failure as Error).message.startsWith(message)).toBe(true);
    expect(s.executor.calls).toHaveLength(sends);
    expect(s.cleared()).toBe(0);
  });

  it("still waits for the intent while the block result cannot be read", async () => {
    const s = setup([{ status: "pending" }, { status: "pending" }, { status: "finalized" }]);
    s.input.finalizeTimeoutMs = 5_000;
    s.gateway.txResultImpl = async () => Promise.reject(new ApiError("tx not found", { status: 404 }));
    await expect(finalizeUpload(s.input)).resolves.toMatchObject({ txHashes: ["CREATE", "ENVELOPE", "COMMIT", "TX1"] });
    expect(s.executor.calls).toHaveLength(1);
  });
});

describe("withSessionGasFallback", () => {
  it.each([
    ["the shortfall in a cause", new Error("outer", { cause: new Error(SHORTFALL) }), ["s", ""]],
    ["another refusal", new Error("insufficient funds"), ["s"]],
    ["an abort", Object.assign(abortError(), { cause: new Error(SHORTFALL) }), ["s"]],
  ])("with %s", async (_name, error, expected) => {
    const ids: string[] = [];
    const run = withSessionGasFallback("s", async (id) => {
      ids.push(id);
      throw error;
    });
    await expect(run).rejects.toBeDefined();
    expect(ids).toEqual(expected);
  });

  it("runs once with an empty id when there is no session, even on a shortfall", async () => {
    const ids: string[] = [];
    await expect(
      withSessionGasFallback("  ", async (id) => {
        ids.push(id);
        throw new Error(SHORTFALL);
      }),
    ).rejects.toThrow();
    expect(ids).toEqual([""]);
  });

  it("isSessionGasShortfall follows a cause loop once and needs both phrases", () => {
    const a = new Error("upload session gas escrow is short");
    const b = new Error("x", { cause: a });
    (a as { cause?: unknown }).cause = b;
    expect(isSessionGasShortfall(b)).toBe(false);
    (a as { cause?: unknown }).cause = "but this transaction needs 5";
    expect(isSessionGasShortfall(b)).toBe(true);
  });
});

describe("waitForFinalized", () => {
  it.each([
    ["a 404", [new ApiError("gone", { status: 404 })], { status: 404 }],
    [
      "an ended intent",
      [{ status: "expired" }],
      { code: "finalize_rejected", message: "intent not finalized (chain status expired)", fault: { id: "finalize_rejected", values: { status: "expired" } } },
    ],
    [
      "no final state in time",
      [{ status: "pending" }, new ApiError("flaky", { status: 502 })],
      {
        code: "finalize_unconfirmed",
        retryable: true,
        message: 'finalize was broadcast, but the intent on the chain is still "pending"; check the data page later',
        fault: { id: "finalize_unconfirmed", values: { status: "pending" } },
      },
    ],
    ["no state at all", [new ApiError("flaky", { status: 502 })], { message: 'finalize was broadcast, but the intent on the chain is still "unknown"; check the data page later' }],
  ])("fails on %s", async (_name, views, match) => {
    const s = setup(views as unknown[]);
    await expect(waitForFinalized(s.gateway, INTENT, null, { timeoutMs: 30, intervalMs: 2 })).rejects.toMatchObject(match);
  });

  it("ends when the storage is active while the status is still empty", async () => {
    const s = setup([new ApiError("flaky", { status: 500 }), { status: "", storage_status: "active" }]);
    await expect(waitForFinalized(s.gateway, INTENT, null, { timeoutMs: 1000, intervalMs: 2 })).resolves.toMatchObject({ storage_status: "active" });
  });
});

describe("humanizeUploadError", () => {
  it.each([
    [abortError(), "upload cancelled"],
    [new Error("x", { cause: new Error(SHORTFALL) }), "the upload session's gas budget is short; a retry pays from the Agent Key's allowance"],
    [new Error("boom"), "boom"],
    ["plain", "plain"],
  ])("%#", (err, text) => {
    expect(humanizeUploadError(err)).toBe(text);
  });
});

describe("text uploads", () => {
  it.each([
    ["a".repeat(131_072), 131_072, ""],
    ["a".repeat(131_073), 0, "text intent is 131073 bytes, above the 131072-byte limit"],
    ["中".repeat(50_000), 0, "text intent is 150000 bytes, above the 131072-byte limit"],
    ["", 0, "text intent is empty"],
  ])("textIntentBytes %#", (text, length, error) => {
    if (error) expect(() => textIntentBytes(text)).toThrow(error);
    else expect(textIntentBytes(text)).toHaveLength(length);
  });

  it("uploadText runs the upload with the text's bytes and the text defaults", async () => {
    const seen: UploadRunOptions[] = [];
    const result = await uploadText("api", { text: "héllo", master: OWNER, fileName: "note" }, async (api, options) => {
      expect(api).toBe("api");
      seen.push(options);
      return { intentId: "i", dealId: "d", dataKeyBase64: "", txHashes: [], lockedFee: "0" };
    });
    expect(result.intentId).toBe("i");
    expect(seen[0]).toMatchObject({ fileSize: 6, dataShards: 4, parityShards: 2, contentType: TEXT_INTENT_CONTENT_TYPE, master: OWNER, fileName: "note" });
    expect(new TextDecoder().decode(seen[0]!.data)).toBe("héllo");
    expect(seen[0]).not.toHaveProperty("text");
    await expect(uploadText("api", { text: "", master: OWNER, fileName: "empty" }, async () => Promise.reject(new Error("not reached")))).rejects.toThrow("text intent is empty");
  });
});
