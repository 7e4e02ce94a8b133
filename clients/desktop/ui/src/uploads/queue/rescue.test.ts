import { describe, expect, it } from "vitest";
import { base64ToBytes } from "../../encoding/base64";
import { OperationQueue } from "../../security/opQueue";
import { PaymentAuthCancelled, PaymentAuthGate, type PaymentSummary } from "../../security/paymentAuth";
import { assetVisibleTo, fallbackAssetOwner, inferredAssetOwner, intentFeeWei, positiveWei, readChainAssets, readUnfinishedIntents } from "./intentReaders";
import type { RescueExecutor } from "./rescue";
import { REASSIGN_MEMO, reassignFingerprint, rescueStuckUpload, runRescueUploadTask } from "./rescue";

const OWNER = "0x" + "ab".repeat(20);
const INTENT = "cd".repeat(32);

function recordingExec(answer: Record<string, unknown>) {
  const calls: Parameters<RescueExecutor>[0][] = [];
  const exec: RescueExecutor = async (o) => {
    calls.push(o);
    return answer;
  };
  return { exec, calls };
}

describe("rescueStuckUpload", () => {
  it.each([
    { name: "not stuck, no reason", diagnosis: { stuck: false, reassignable: true, reason: "" }, reason: "reassign_not_stuck" },
    { name: "not stuck, with the gateway's reason", diagnosis: { stuck: false, reassignable: false, reason: "miners healthy" }, reason: "miners healthy" },
    { name: "stuck but not reassignable", diagnosis: { stuck: true, reassignable: false, reason: " " }, reason: "reassign_not_reassignable" },
  ])("$name: answers not rescued and sends nothing", async ({ diagnosis, reason }) => {
    const { exec, calls } = recordingExec({ txhash: "AA", code: 0 });
    let resumed = 0;
    const result = await rescueStuckUpload({ getStuckDiagnosis: async () => diagnosis }, { master: OWNER, intentId: INTENT, privateKey: "k", resume: () => resumed++ }, exec);
    expect(result).toEqual({ rescued: false, reason });
    expect(calls).toEqual([]);
    expect(resumed).toBe(0);
  });

  it("sends the owner's reassignment with its memo, then resumes the task", async () => {
    const { exec, calls } = recordingExec({ txhash: "BEEF", code: 0 });
    const order: string[] = [];
    const result = await rescueStuckUpload(
      { getStuckDiagnosis: async () => ({ stuck: true, reassignable: true, reason: "" }) },
      { master: OWNER, intentId: INTENT, privateKey: "k", resume: async () => void order.push("resume") },
      async (o) => {
        order.push("tx");
        return exec(o);
      },
    );
    expect(result).toEqual({ rescued: true, reason: "reassigned", txhash: "BEEF" });
    expect(order).toEqual(["tx", "resume"]);
    expect(calls[0]!.memo).toBe(REASSIGN_MEMO);
    const message = calls[0]!.messages[0] as unknown as { type_url: string; value: string };
    expect(message.type_url).toBe("/zelk.storage.MsgReassignShards");
    expect(base64ToBytes(JSON.parse(message.value).intent_id)[0]).toBe(0xcd);
  });

  it.each([
    { name: "a numeric code", code: 7 },
    { name: "a code quoted as text", code: "13" },
  ])("a rejected reassignment ($name) raises reassign_tx_rejected and does not resume", async ({ code }) => {
    const { exec } = recordingExec({ txhash: "AA", code });
    let resumed = 0;
    await expect(
      rescueStuckUpload({ getStuckDiagnosis: async () => ({ stuck: true, reassignable: true, reason: "" }) }, { master: OWNER, intentId: INTENT, resume: () => resumed++ }, exec),
    ).rejects.toThrow("reassign_tx_rejected");
    expect(resumed).toBe(0);
  });

  it("runs in the operation queue behind the payment authorisation; a declined one sends nothing", async () => {
    const gate = new PaymentAuthGate();
    const asked: string[] = [];
    gate.require = async (fingerprint?: string, summary?: PaymentSummary) => {
      asked.push(fingerprint ?? "", summary?.action ?? "");
      throw new PaymentAuthCancelled("no");
    };
    const { exec, calls } = recordingExec({ txhash: "AA", code: 0 });
    let signerAsked = 0;
    const run = runRescueUploadTask({
      api: { getStuckDiagnosis: async () => ({ stuck: true, reassignable: true, reason: "" }) },
      signer: async () => {
        signerAsked++;
        return undefined;
      },
      intentId: INTENT,
      master: OWNER,
      resume: () => undefined,
      queue: new OperationQueue(gate),
      exec,
      summary: { action: "Rescue stuck shards", facts: [] },
    });
    await expect(run).rejects.toThrow("no");
    expect(asked).toEqual([reassignFingerprint(OWNER, INTENT), "Rescue stuck shards"]);
    expect(asked[0]).toBe(`reassign-shards:${OWNER}:${INTENT}`);
    expect([signerAsked, calls.length]).toEqual([0, 0]);
  });
});

const intent = (id: string, fields: Record<string, unknown> = {}) => ({ intent_id: id, status: "pending", ...fields });

describe("intent readers", () => {
  it("lists unfinished intents once each, most urgent first", () => {
    const rows = readUnfinishedIntents([
      intent("a", { deadline_unix: 300, file_name: "late.bin", segments: [1, 2], encryption: { v: 1 }, policy: { duration: 60 }, locked_fee: "12" }),
      intent("b", { deadlineUnix: 100, status: "uploaded" }),
      intent("a", { deadline_unix: 1 }),
      intent("c", { status: "finalized" }),
      { status: "pending" },
      7,
    ]);
    expect(rows.map((r) => [r.intentId, r.fileName, r.deadlineUnix])).toEqual([
      ["b", "b", 100],
      ["a", "late.bin", 300],
    ]);
    expect(rows[1]).toMatchObject({ segmentCount: 2, encrypted: true, durationSeconds: 60, lockedFeeWei: 12n });
    expect(readUnfinishedIntents({ intents: [] })).toEqual([]);
  });

  it.each([
    ["a fee beyond 2^53 wei, as the gateway writes it", { locked_fee_wei: "123456789012345678901234567" }, 123456789012345678901234567n],
    ["the snake_case key before the short one", { locked_fee_wei: "9007199254740993", locked_fee: "1" }, 9007199254740993n],
    ["the short key alone", { locked_fee: " 250 " }, 250n],
    ["a whole number the gateway can state exactly", { locked_fee_wei: 4096 }, 4096n],
    ["a number beyond exact integers", { locked_fee_wei: 2 ** 60 }, 0n],
    ["a negative text", { locked_fee_wei: "-5" }, 0n],
    ["a fraction", { locked_fee_wei: "1.5" }, 0n],
    ["no fee", {}, 0n],
  ])("reads the locked fee exactly: %s", (_name, fields, fee) => {
    const [row] = readUnfinishedIntents([intent("a", fields)]);
    expect(row!.lockedFeeWei).toBe(fee);
  });

  it("keeps only the owner's finalised, live files as stored-file rows", () => {
    const rows = readChainAssets(
      [
        intent("x", { status: "finalized", user: OWNER.toUpperCase().replace("0X", "0x"), policy: { duration: 0 }, created_at_unix: 5, paid_fee: "0", locked_fee: "250" }),
        intent("x", { status: "finalized", user: OWNER }),
        intent("y", { status: "finalized", user: "0x" + "99".repeat(20) }),
        intent("z", { status: "finalized", user: OWNER, storage_status: "terminating" }),
        intent("w", { status: "finalized", user: OWNER, storage_status: "deleted" }),
        intent("v", { status: "pending", user: OWNER }),
        intent("u", { status: "finalized", user: OWNER, encryption: { key_hash: "ab", nonce_base64: "AAAA" }, policy: { duration: 3600 }, expires_at_unix: 99 }),
        // The chain's view of a public intent carries an empty encryption record.
        intent("t", { status: "finalized", user: OWNER, encryption: {} }),
      ],
      ` ${OWNER} `,
    );
    expect(rows.map((r) => r.id)).toEqual(["chain:x", "chain:u", "chain:t"]);
    expect(rows[2]).toMatchObject({ access: "public" });
    expect(rows[0]).toMatchObject({ access: "public", storageClass: "permanent", feeWei: "250", createdAt: 5_000, updatedAt: 5_000, chainOnly: true, cidMode: "shared" });
    expect(rows[0]!.expiresAtUnix).toBeUndefined();
    expect(rows[1]).toMatchObject({ access: "private", storageClass: "standard", duration: 3600, expiresAtUnix: 99 });
    expect(rows[1]!.feeWei).toBeUndefined();
    expect(readChainAssets([intent("x", { status: "finalized", user: OWNER })], "  ")).toEqual([]);
  });

  it("reads the term as the chain writes it, and an encrypted file's own content id", () => {
    const rows = readChainAssets(
      [
        intent("s", { status: "finalized", user: OWNER, policy: { duration_seconds: 31_536_000 }, expires_at_unix: 1_829_064_764, encryption: { algorithm: "aes-256-gcm", key_hash: "6b88" } }),
        intent("c", { status: "finalized", user: OWNER, policy: { durationSeconds: 86_400 }, encryption: {} }),
      ],
      OWNER,
    );
    expect(rows[0]).toMatchObject({ access: "private", cidMode: "unique", storageClass: "standard", duration: 31_536_000, expiresAtUnix: 1_829_064_764 });
    expect(rows[1]).toMatchObject({ access: "public", cidMode: "shared", storageClass: "standard", duration: 86_400 });
  });

  it.each([
    { paid: "0", locked: "250", fee: "250" },
    { paid: "17", locked: "250", fee: "17" },
    { paid: "12abc", locked: "250", fee: "" },
    { paid: "0.5", locked: "", fee: "" },
    { paid: undefined, locked: 40, fee: "40" },
  ])("fee of paid $paid / locked $locked is '$fee'", ({ paid, locked, fee }) => {
    expect(intentFeeWei({ paid_fee: paid, locked_fee: locked })).toBe(fee);
  });

  it("tells positive wei texts", () => {
    expect(["1", "007", "10x"].map(positiveWei)).toEqual([true, true, true]);
    expect(["0", "000", "", "x1", undefined].map(positiveWei)).toEqual([false, false, false, false, false]);
  });

  it("decides which wallet a file belongs to", () => {
    expect(fallbackAssetOwner(["A", "b", "B", "a"], ["w"])).toBe("A");
    expect(fallbackAssetOwner([" ", null, "c", "D", "d"], ["w"])).toBe("D");
    expect(fallbackAssetOwner([], [" w1 ", "w2"])).toBe("w1");
    expect(fallbackAssetOwner([], [])).toBe("");
    expect(assetVisibleTo("", "0xabc")).toBe(true);
    expect(assetVisibleTo("0xABC", "0xabc")).toBe(true);
    expect(assetVisibleTo("0xABC", "0xdef")).toBe(false);
    expect(assetVisibleTo("0xABC", "")).toBe(false);
    expect(inferredAssetOwner({ id: "f1", intentId: "AB" }, { f1: "o1" }, { ab: "o2" })).toBe("o1");
    expect(inferredAssetOwner({ id: "f2", intentId: "AB" }, { f1: "o1" }, { ab: "o2" })).toBe("o2");
    expect(inferredAssetOwner({ id: "f2" }, {}, {})).toBe("");
  });
});
