import { keccak_256 } from "@noble/hashes/sha3";
import { utf8Bytes } from "../encoding/base64";
import { bytesToHexString } from "../encoding/hex";
import { isPayAuthEnabled, quickPayMinutes } from "./payPreferences";
import { loadLockConfig } from "./pinLock";
import type { PaymentFact, PaymentSummary } from "../lib/paymentSummary";
import { PaymentAuthCancelled } from "../lib/paymentCancelled";

export type { PaymentFact, PaymentSummary };
export { PaymentAuthCancelled };

export type PayAuthMode = "skip_off" | "skip_no_credential" | "skip_window" | "ask_pin";

export const APPROVED_BATCH_LIMIT = 64;
export const DEFAULT_CANCEL_TEXT = "payment verification cancelled";
// How long a PIN entry covers the signature that follows when no quick-pay window is set.
export const ASSERT_GRACE_MS = 60_000;

// Keccak-256 of the text's UTF-8 bytes, as "0x" and 64 hex digits.
export function fingerprintDigest(text: string): string {
  return "0x" + bytesToHexString(keccak_256(utf8Bytes(text)));
}

export function decidePayAuth(enabled: boolean, hasPin: boolean, windowMs: number, lastPassMs: number, nowMs: number): PayAuthMode {
  if (!enabled) return "skip_off";
  if (!hasPin) return "skip_no_credential";
  const since = nowMs - lastPassMs;
  if (windowMs > 0 && lastPassMs > 0 && since >= 0 && since < windowMs) return "skip_window";
  return "ask_pin";
}

type Policy = () => PayAuthMode;
type Prompt = (mode: PayAuthMode, summary: PaymentSummary | null) => Promise<boolean>;

// The gate every spending operation passes: asks for the PIN unless payment authorisation is
// off, no PIN is set, or a quick-pay window opened by an earlier entry covers the same payment.
// Requirements are settled one at a time, so at most one prompt is open.
export class PaymentAuthGate {
  private policy: Policy = () => "skip_off";
  private prompt: Prompt | null = null;
  private cancelText: () => string = () => DEFAULT_CANCEL_TEXT;
  private lastPassAt = 0;
  private approvedFingerprint: string | null = null;
  private approvedAt = 0;
  private batches: string[] = [];
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly now: () => number = Date.now) {}

  setPolicy(policy: Policy): () => void {
    this.policy = policy;
    return () => {
      if (this.policy === policy) this.policy = () => "skip_off";
    };
  }

  setPrompt(prompt: Prompt): () => void {
    this.prompt = prompt;
    return () => {
      if (this.prompt === prompt) this.prompt = null;
    };
  }

  setCancelText(text: () => string): () => void {
    this.cancelText = text;
    return () => {
      this.cancelText = () => DEFAULT_CANCEL_TEXT;
    };
  }

  resetWindow(): void {
    this.lastPassAt = 0;
    this.approvedFingerprint = null;
    this.approvedAt = 0;
    this.batches = [];
  }

  notePassed(at: number): void {
    this.lastPassAt = at;
  }

  lastPassedAtMs(): number {
    return this.lastPassAt;
  }

  require(fingerprint?: string, summary?: PaymentSummary): Promise<void> {
    const run = this.tail.then(() => this.settle(fingerprint === undefined ? null : fingerprintDigest(fingerprint), summary ?? null));
    this.tail = run.catch(() => {});
    return run;
  }

  assert(text: string): void {
    const mode = this.policy();
    if (mode === "skip_off" || mode === "skip_no_credential") return;
    const windowMs = quickPayMinutes() * 60_000 || ASSERT_GRACE_MS;
    const fresh = this.now() - this.approvedAt <= windowMs;
    if (this.approvedFingerprint !== fingerprintDigest(text) || !fresh) throw this.cancelled();
  }

  assertBatch(text: string): void {
    const mode = this.policy();
    if (mode === "skip_off" || mode === "skip_no_credential") return;
    if (!this.batches.includes(fingerprintDigest(text))) throw this.cancelled();
  }

  private cancelled(): PaymentAuthCancelled {
    return new PaymentAuthCancelled(this.cancelText());
  }

  private async settle(digest: string | null, summary: PaymentSummary | null): Promise<void> {
    let mode = this.policy();
    if (mode === "skip_off" || mode === "skip_no_credential") return;
    if (mode === "skip_window") {
      if (digest === null || digest === this.approvedFingerprint) return;
      mode = "ask_pin";
    }
    const prompt = this.prompt;
    if (!prompt || !(await prompt(mode, summary))) throw this.cancelled();
    const at = this.now();
    this.lastPassAt = at;
    this.approvedAt = at;
    this.approvedFingerprint = digest;
    if (digest !== null) {
      this.batches = this.batches.filter((batch) => batch !== digest);
      this.batches.push(digest);
      if (this.batches.length > APPROVED_BATCH_LIMIT) this.batches.shift();
    }
  }
}

export const paymentAuth = new PaymentAuthGate();

// The mode for the stored preferences and the gate's last pass.
export function currentPayAuthMode(now: number = Date.now(), gate: PaymentAuthGate = paymentAuth): PayAuthMode {
  return decidePayAuth(isPayAuthEnabled(), loadLockConfig() !== null, quickPayMinutes() * 60_000, gate.lastPassedAtMs(), now);
}
