// The one way the desktop runs a chain write for a person: in the single operation queue,
// behind the payment authorisation of its fingerprint (asked for with `summary`), checked again
// as the write starts, so that only what was approved is signed (a lapsed approval fails as
// PaymentApprovalLapsed, a declined prompt as PaymentAuthCancelled). A write without a fingerprint
// of its own passes the gate's window alone. The root's services and the agent keys' services
// both hand it out. A write that waits is told its place (`onQueued`, operations ahead of it).
import { PaymentApprovalLapsed } from "../../lib/paymentCancelled";
import type { PaymentSummary } from "../../lib/paymentSummary";
import { OperationQueue, opQueue } from "../../security/opQueue";
import { type PaymentAuthGate, paymentAuth } from "../../security/paymentAuth";

export type PaidRun = <T>(fingerprint: string | undefined, operation: () => Promise<T>, summary: PaymentSummary, onQueued?: (ahead: number) => void) => Promise<T>;

// The paid run over `gate` and a queue of its own (tests give their own gate).
export function paidRunOver(gate: PaymentAuthGate, queue: OperationQueue = new OperationQueue(gate)): PaidRun {
  return (fingerprint, operation, summary, onQueued) =>
    queue.run(
      async () => {
        if (fingerprint !== undefined) {
          try {
            gate.assert(fingerprint);
          } catch (err) {
            throw new PaymentApprovalLapsed(err instanceof Error ? err.message : String(err));
          }
        }
        return operation();
      },
      onQueued,
      fingerprint === undefined ? { summary } : { authFingerprint: fingerprint, summary },
    );
}

export const runPaid: PaidRun = paidRunOver(paymentAuth, opQueue);
