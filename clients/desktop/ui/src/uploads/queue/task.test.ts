import { decideUploadAction } from "./decisions";
import type { UploadAction, UploadDecisionContext } from "./decisions";
import {
  AgentAllowanceExceededError,
  AgentKeyUnavailableError,
  UploadDeadlineExceededError,
  UploadFundsExceededError,
  UploadPausedError,
  UploadSourceChangedError,
  UploadStopRequestedError,
  errorText,
  isAgentAllowanceError,
  isInsufficientFundsError,
  isRetryableUploadError,
} from "./errors";
import type { UploadStatus } from "./task";
import { canRescueUpload, cloneTask, createUploadTask, isActiveStatus, isFinishedStatus, newTaskId } from "./task";

const NOW = 1_700_000_000;

describe("createUploadTask", () => {
  it("fills every field with its default, queued at the given time", () => {
    const task = createUploadTask({ master: "0xabc", fileName: "a.txt", fileSize: 5, now: NOW, sessionPlannedIntents: 0 });
    expect(task).toMatchObject({
      master: "0xabc",
      fileName: "a.txt",
      fileSize: 5,
      agentAddress: "",
      sessionPlannedIntents: 1,
      sourceOwned: false,
      status: "queued",
      stage: "init",
      attempt: 0,
      stopRequested: false,
      createdAt: NOW,
      updatedAt: NOW,
      completedAt: 0,
    });
    expect(Object.keys(task).slice(0, 6)).toEqual(["id", "master", "agentAddress", "estimatedCostWei", "sessionId", "batchId"]);
    expect(task.id).not.toBe("");
    expect(createUploadTask({ sessionPlannedIntents: 3.7 }).sessionPlannedIntents).toBe(3);
  });

  it("makes a time-and-random id without the platform's UUID", () => {
    const original = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, "randomUUID", { value: undefined, configurable: true });
    try {
      expect(newTaskId()).toMatch(/^upload_[0-9a-z]+_[0-9a-z]{1,8}$/);
    } finally {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: original, configurable: true });
    }
    expect(newTaskId()).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("hands out copies whose lists are their own", () => {
    const task = { ...createUploadTask({ now: NOW }), transports: ["minerDirect"] };
    const copy = cloneTask(task);
    copy.transports?.push("gatewayRelay");
    copy.fileName = "changed";
    expect(task.transports).toEqual(["minerDirect"]);
    expect(task.fileName).toBe("");
  });
});

const STATUSES: UploadStatus[] = ["creating", "queued", "uploading", "paused", "needs_source", "failed", "completed", "terminated"];

describe("statuses", () => {
  it.each(STATUSES.map((s) => [s] as const))("%s: active, finished and rescue flags", (status) => {
    const active = ["creating", "queued", "uploading"].includes(status);
    const finished = ["completed", "terminated"].includes(status);
    expect([isActiveStatus(status), isFinishedStatus(status)]).toEqual([active, finished]);
    expect(canRescueUpload({ status, intentId: "ab".repeat(32) })).toBe(active || status === "paused" || status === "failed");
    expect(canRescueUpload({ status, intentId: "" })).toBe(false);
  });
});

describe("decideUploadAction", () => {
  const base: UploadDecisionContext = { chainStatus: "pending", nowUnix: NOW, deadlineUnix: 0, sourceReady: true, segmentsDone: false };
  const cases: Array<[string, UploadStatus, boolean, Partial<UploadDecisionContext>, UploadAction]> = [
    ["a paused task is left alone", "paused", false, {}, "SKIP"],
    ["a finished task is left alone", "completed", false, { chainStatus: "finalized" }, "SKIP"],
    ["an unreadable chain", "queued", true, { chainStatus: null }, "SKIP"],
    ["finalized on the chain", "uploading", true, { chainStatus: "finalized" }, "FINISH"],
    ["terminated on the chain", "queued", false, { chainStatus: "terminated" }, "MARK_TERMINATED"],
    ["expired on the chain", "queued", false, { chainStatus: "expired" }, "MARK_TERMINATED"],
    ["settled on the chain", "creating", false, { chainStatus: "settled" }, "MARK_TERMINATED"],
    ["missing on the chain", "queued", false, { chainStatus: "missing" }, "MARK_TERMINATED"],
    ["stop requested", "queued", true, {}, "TERMINATE"],
    ["deadline exactly 7,200 s away", "queued", false, { deadlineUnix: NOW + 7_200 }, "TERMINATE"],
    ["deadline 7,201 s away", "queued", false, { deadlineUnix: NOW + 7_201 }, "UPLOAD"],
    ["deadline close but all segments done", "uploading", false, { deadlineUnix: NOW + 60, segmentsDone: true }, "UPLOAD"],
    ["deadline passed", "queued", false, { deadlineUnix: NOW - 1 }, "TERMINATE"],
    ["no source", "queued", false, { sourceReady: false }, "NEEDS_SOURCE"],
    ["a stored creating task uploads", "creating", false, {}, "UPLOAD"],
  ];
  it.each(cases)("%s", (_name, status, stopRequested, context, action) => {
    expect(decideUploadAction({ status, stopRequested }, { ...base, ...context })).toBe(action);
  });
});

function withFields(message: string, fields: Record<string, unknown>): Error {
  return Object.assign(new Error(message), fields);
}

describe("error classifiers", () => {
  const cases: Array<[string, unknown, { retry: boolean; funds?: boolean; allowance?: boolean }]> = [
    ["status 404", withFields("not found", { status: 404 }), { retry: false }],
    ["status 408", withFields("timeout", { status: 408 }), { retry: true }],
    ["status 409", withFields("conflict", { status: 409 }), { retry: true }],
    ["status 429", withFields("slow down", { status: 429 }), { retry: true }],
    ["status 503", withFields("unavailable", { status: 503 }), { retry: true }],
    ["no status", new Error("socket hang up"), { retry: true }],
    ["a plain text", "boom", { retry: true }],
    ["(code 5) at the end", new Error("tx rejected (code 5)"), { retry: false, funds: true }],
    ["(code 55) is something else", new Error("tx rejected (code 55)"), { retry: true }],
    ["(CODE 1105)", new Error("failed (CODE 1105)"), { retry: false, funds: true }],
    ["insufficient funds in the text", new Error("Insufficient Funds for fee"), { retry: false, funds: true }],
    ["the funds error", new UploadFundsExceededError(), { retry: false, funds: true }],
    ["(code 1206)", new Error("rejected (code 1206)"), { retry: false, allowance: true }],
    ["allowance text", new Error("Daily allowance exhausted today"), { retry: false, allowance: true }],
    ["the allowance error", new AgentAllowanceExceededError(), { retry: false, allowance: true }],
    ["paused", new UploadPausedError(), { retry: false }],
    ["stop requested", new UploadStopRequestedError(), { retry: false }],
    ["deadline", new UploadDeadlineExceededError(), { retry: false }],
    ["agent key", new AgentKeyUnavailableError(), { retry: false }],
    ["source changed", new UploadSourceChangedError(5, 6), { retry: false }],
    ["the engine's resume error", withFields("resume", { name: "UploadResumeError" }), { retry: false }],
    ["the engine's mismatch error", withFields("mismatch", { name: "ResumeMismatchError" }), { retry: false }],
    ["an abort", withFields("operation cancelled", { name: "AbortError" }), { retry: false }],
    ["a declined payment", withFields("payment verification cancelled", { name: "PaymentAuthCancelled" }), { retry: false }],
    ["a declined payment by code", withFields("x", { code: "pay_auth_cancelled" }), { retry: false }],
    ["retryable false", withFields("x", { retryable: false, status: 503 }), { retry: false }],
  ];
  it.each(cases)("%s", (_name, error, want) => {
    expect(isRetryableUploadError(error)).toBe(want.retry);
    expect(isInsufficientFundsError(error)).toBe(want.funds ?? false);
    expect(isAgentAllowanceError(error)).toBe(want.allowance ?? false);
  });

  it("names and messages", () => {
    expect(new UploadSourceChangedError(10).message).toBe("source size changed: the file is no longer readable (expected 10 bytes)");
    expect(new UploadSourceChangedError(10, 11).message).toBe("source size changed from 10 to 11 bytes; reselect the file");
    expect([new UploadPausedError().name, new AgentKeyUnavailableError().message]).toEqual(["UploadPausedError", "agent_key_unavailable"]);
    expect([errorText(new Error("x")), errorText(new Error("  ")), errorText(42), errorText({ message: "m" })]).toEqual(["x", "Error:   ", "42", "m"]);
  });
});
