import { signDigest } from "../keys/curve";
import { type ExpectedReceipt, ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";

// The messages between the page and the uploads' signature worker, which does a run's secp256k1
// work off the page's thread while that thread is needed for the shards in flight (a couple of
// milliseconds each):
// - a miner's receipt and the slot it must be for, answered with the signer the signature
//   recovers to, or the refusal's text (a receipt for another slot, signed by another key,
//   unreadable);
// - a digest and the key to sign it with (an upload authorisation), answered with the 65-byte
//   signature (r, s, recovery id). The key travels in the request only; the worker keeps nothing.
// Either may be answered with the fault of the work itself.

export interface ReceiptCheckRequest {
  id: number;
  receipt: unknown;
  expected: ExpectedReceipt;
}

export interface DigestSignRequest {
  id: number;
  sign: { key: string; digest: Uint8Array };
}

export type SignatureRequest = ReceiptCheckRequest | DigestSignRequest;

export type SignatureReply = { id: number; signer: string } | { id: number; refused: string } | { id: number; signature: Uint8Array } | { id: number; error: string };

function faultOf(id: number, error: unknown): SignatureReply {
  return { id, error: error instanceof Error ? error.message : String(error) };
}

export function answerReceiptCheck(message: ReceiptCheckRequest): SignatureReply {
  const id = typeof message?.id === "number" ? message.id : -1;
  try {
    return { id, signer: verifyMinerReceipt(message.receipt, message.expected) };
  } catch (error) {
    if (error instanceof ReceiptCheckError) return { id, refused: error.message };
    return faultOf(id, error);
  }
}

export function answerDigestSign(message: DigestSignRequest): SignatureReply {
  const id = typeof message?.id === "number" ? message.id : -1;
  try {
    const { key, digest } = message.sign;
    if (typeof key !== "string" || !(digest instanceof Uint8Array)) throw new Error("digest sign request needs a key and a digest");
    return { id, signature: signDigest(key, digest) };
  } catch (error) {
    return faultOf(id, error);
  }
}

export function answerSignatureRequest(message: SignatureRequest): SignatureReply {
  if (message !== null && typeof message === "object" && "sign" in message) return answerDigestSign(message);
  return answerReceiptCheck(message);
}

// What the worker needs of its global scope.
export interface SignatureWorkerScope {
  onmessage: ((event: MessageEvent<SignatureRequest>) => void) | null;
  postMessage(message: unknown): void;
}

export function serveSignatureRequests(scope: SignatureWorkerScope): void {
  scope.onmessage = (event) => scope.postMessage(answerSignatureRequest(event.data));
}
