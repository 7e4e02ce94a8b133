import type { PaymentAuthGate, PaymentSummary } from "./paymentAuth";
import { paymentAuth } from "./paymentAuth";

// An operation that signs passes the payment authorisation inside its turn, under its
// fingerprint and with the summary of what it signs, which the PIN prompt shows; one that signs
// nothing (or was authorised as part of a batch before) says `auth: false`.
export type RunOptions = { auth: false } | { auth?: true; authFingerprint?: string; summary: PaymentSummary };

// Runs chain operations one at a time in arrival order. A waiting operation is told its place
// (operations ahead of it, the running one included); the payment gate is passed inside the
// operation's own turn, and a cancelled payment fails only that operation.
export class OperationQueue {
  private running = false;
  private waiting: (() => void)[] = [];

  constructor(private readonly gate: PaymentAuthGate = paymentAuth) {}

  async run<T>(operation: () => Promise<T>, onQueued: ((position: number) => void) | undefined, options: RunOptions): Promise<T> {
    if (this.running) {
      onQueued?.(this.waiting.length + 1);
      await new Promise<void>((resolve) => this.waiting.push(resolve));
    }
    this.running = true;
    try {
      if (options.auth !== false) await this.gate.require(options.authFingerprint, options.summary);
      return await operation();
    } finally {
      const next = this.waiting.shift();
      if (next) next();
      else this.running = false;
    }
  }
}

export const opQueue = new OperationQueue();
