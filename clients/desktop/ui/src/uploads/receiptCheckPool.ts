import { type ExpectedReceipt, ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";
import type { ReceiptCheckRequest } from "./receiptCheckProtocol";
import { WorkerLanes } from "./workerLanes";

// Miners' receipts checked by one worker, so that recovering their signatures does not hold up
// the page's thread while the other shards are sent. The answer is verifyMinerReceipt's: the
// signer, or a ReceiptCheckError with its text. Without a worker facility, once a worker cannot
// be started, or when the worker fails, the receipt is checked on the page's thread.

type Answer = { signer: string } | { refused: string };

let unavailable = false;

const lanes = new WorkerLanes<Answer>({
  start: () => new Worker(new URL("./receiptCheckWorker.ts", import.meta.url), { type: "module", name: "receipt-check" }),
  size: () => 1,
  read: (reply) => {
    if (typeof reply.signer === "string") return { signer: reply.signer };
    if (typeof reply.refused === "string") return { refused: reply.refused };
    throw new Error(typeof reply.error === "string" ? reply.error : "receipt check worker returned an empty reply");
  },
  failedText: "receipt check worker failed",
});

async function askWorker(receipt: unknown, expected: ExpectedReceipt): Promise<Answer | null> {
  if (unavailable || typeof Worker === "undefined") return null;
  let lane;
  try {
    lane = lanes.pick();
  } catch {
    unavailable = true;
    return null;
  }
  const message: Omit<ReceiptCheckRequest, "id"> = { receipt, expected: { ...expected } };
  try {
    return await lanes.send(lane, message as unknown as Record<string, unknown>, []);
  } catch {
    // Not posted (a receipt that cannot be cloned), a failed worker or a fault of the check:
    // the page's own check gives the answer, or the fault.
    return null;
  }
}

export async function checkMinerReceipt(receipt: unknown, expected: ExpectedReceipt): Promise<string> {
  const answer = await askWorker(receipt, expected);
  if (answer === null) return verifyMinerReceipt(receipt, expected);
  if ("refused" in answer) throw new ReceiptCheckError(answer.refused);
  return answer.signer;
}

// Stops the worker and forgets the pool's state (tests, and a page that is torn down).
export function resetReceiptCheckPool(): void {
  lanes.reset("receipt check pool reset");
  unavailable = false;
}
