// The one way the desktop runs a chain write for a person: in the single operation queue,
// behind the payment authorisation of its fingerprint (asked for with `summary`), checked again
// as the write starts, so that only what was approved is signed. The root's services and the
// agent keys' services both hand it out. A write that waits is told its place (`onQueued`,
// operations ahead of it).
import type { PaymentSummary } from "../../lib/paymentSummary";
import { opQueue } from "../../security/opQueue";
import { paymentAuth } from "../../security/paymentAuth";

export function runPaid<T>(fingerprint: string, operation: () => Promise<T>, summary: PaymentSummary, onQueued?: (ahead: number) => void): Promise<T> {
  return opQueue.run(
    async () => {
      paymentAuth.assert(fingerprint);
      return operation();
    },
    onQueued,
    { authFingerprint: fingerprint, summary },
  );
}
