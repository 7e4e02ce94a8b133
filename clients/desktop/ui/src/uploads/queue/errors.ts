// The upload queue's errors, the codes it writes into a task's `lastError`, and the
// classifiers the runner decides retries with.

export const UPLOAD_ERROR_FUNDS = "funds";
export const UPLOAD_ERROR_AGENT_ALLOWANCE = "agent_allowance";
export const UPLOAD_ERROR_AGENT_KEY = "agent_key_unavailable";
export const UPLOAD_ERROR_SOURCE_CHANGED = "source_changed";

class NamedError extends Error {
  constructor(name: string, message: string) {
    super(message);
    this.name = name;
  }
}

// An error class whose `name` is `name` and whose message is `defaultMessage` unless given.
function namedErrorClass(name: string, defaultMessage: string) {
  return class extends NamedError {
    constructor(message = defaultMessage) {
      super(name, message);
    }
  };
}

// Raised inside a running upload that must stop without failing.
export class UploadPausedError extends namedErrorClass("UploadPausedError", "upload paused") {}
export class UploadStopRequestedError extends namedErrorClass("UploadStopRequestedError", "upload stop requested") {}
export class UploadDeadlineExceededError extends namedErrorClass("UploadDeadlineExceededError", "upload deadline close") {}
export class AgentAllowanceExceededError extends namedErrorClass("AgentAllowanceExceededError", "agent_allowance_exceeded") {}
export class AgentKeyUnavailableError extends namedErrorClass("AgentKeyUnavailableError", "agent_key_unavailable") {}
export class UploadFundsExceededError extends namedErrorClass("UploadFundsExceededError", "insufficient funds") {}

// The source file is no longer what the task was made from; `actual` is undefined when the
// file cannot be read at all. Never worth a retry.
export class UploadSourceChangedError extends NamedError {
  readonly retryable = false;
  readonly code = UPLOAD_ERROR_SOURCE_CHANGED;
  readonly expected: number;
  readonly actual: number | undefined;

  constructor(expected: number, actual?: number) {
    super(
      "UploadSourceChangedError",
      actual === undefined ? `source size changed: the file is no longer readable (expected ${expected} bytes)` : `source size changed from ${expected} to ${actual} bytes; reselect the file`,
    );
    this.expected = expected;
    this.actual = actual;
  }
}

// The upload engine's resume refusals, known here by name so the queue needs no import of the
// engine: the stored progress or the intent no longer fits the file.
export const UPLOAD_ENGINE_RESUME_ERRORS = ["UploadResumeError", "ResumeMismatchError"] as const;

const NEVER_RETRIED = [
  "UploadPausedError",
  "UploadStopRequestedError",
  "UploadDeadlineExceededError",
  ...UPLOAD_ENGINE_RESUME_ERRORS,
  "AgentAllowanceExceededError",
  "AgentKeyUnavailableError",
  "AbortError",
  "PaymentAuthCancelled",
];

function field(error: unknown, key: string): unknown {
  return error !== null && typeof error === "object" ? (error as Record<string, unknown>)[key] : undefined;
}

function nameOf(error: unknown): string {
  const name = field(error, "name");
  return typeof name === "string" ? name : "";
}

// The error's message when it is non-blank text, else the value as text.
export function errorText(error: unknown): string {
  const message = field(error, "message");
  if (typeof message === "string" && message.trim() !== "") return message;
  return String(error);
}

// Whether `error` is the source-changed refusal, also as it comes across from another realm.
export function isSourceChangedError(error: unknown): boolean {
  return error instanceof UploadSourceChangedError || (nameOf(error) === "UploadSourceChangedError" && field(error, "code") === UPLOAD_ERROR_SOURCE_CHANGED);
}

export function isInsufficientFundsError(error: unknown): boolean {
  if (error instanceof UploadFundsExceededError || nameOf(error) === "UploadFundsExceededError") return true;
  const text = errorText(error);
  return /\(code\s*(?:1105|5)\)/i.test(text) || /insufficient funds/i.test(text);
}

const ALLOWANCE_TEXTS = ["agent key limit exceeded", "daily allowance exhausted", "agent key allowance", "allowance is exhausted"];

export function isAgentAllowanceError(error: unknown): boolean {
  if (error instanceof AgentAllowanceExceededError || nameOf(error) === "AgentAllowanceExceededError") return true;
  const text = errorText(error).toLowerCase();
  return /\(code\s*1206\)/.test(text) || ALLOWANCE_TEXTS.some((t) => text.includes(t));
}

export function isRetryableUploadError(error: unknown): boolean {
  if (NEVER_RETRIED.includes(nameOf(error))) return false;
  if (isAgentAllowanceError(error) || isInsufficientFundsError(error)) return false;
  if (field(error, "retryable") === false || field(error, "code") === "pay_auth_cancelled") return false;
  const status = field(error, "status");
  if (typeof status === "number" && status >= 400 && status <= 499) {
    return status === 408 || status === 409 || status === 429;
  }
  return true;
}
