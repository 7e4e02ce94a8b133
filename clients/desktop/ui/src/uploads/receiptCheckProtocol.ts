import { type ExpectedReceipt, ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";

// The messages between the page and the receipt checking worker: a miner's receipt and the slot
// it must be for, answered with the signer the signature recovers to, or the refusal's text (a
// receipt for another slot, signed by another key, unreadable), or the fault of the check
// itself. Recovering a signature costs a couple of milliseconds of the page's thread per shard,
// while that thread is needed for the shards still in flight.

export interface ReceiptCheckRequest {
  id: number;
  receipt: unknown;
  expected: ExpectedReceipt;
}

export type ReceiptCheckReply = { id: number; signer: string } | { id: number; refused: string } | { id: number; error: string };

export function answerReceiptCheck(message: ReceiptCheckRequest): ReceiptCheckReply {
  const id = typeof message?.id === "number" ? message.id : -1;
  try {
    return { id, signer: verifyMinerReceipt(message.receipt, message.expected) };
  } catch (error) {
    if (error instanceof ReceiptCheckError) return { id, refused: error.message };
    return { id, error: error instanceof Error ? error.message : String(error) };
  }
}

// What the worker needs of its global scope.
export interface ReceiptCheckScope {
  onmessage: ((event: MessageEvent<ReceiptCheckRequest>) => void) | null;
  postMessage(message: unknown): void;
}

export function serveReceiptChecks(scope: ReceiptCheckScope): void {
  scope.onmessage = (event) => scope.postMessage(answerReceiptCheck(event.data));
}
