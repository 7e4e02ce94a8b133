import { secp256k1 } from "@noble/curves/secp256k1";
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
// - a warm-up, sent when the worker is started ahead of a run's first signature: the worker builds
//   the curve's tables of the base point (over a hundred milliseconds of a fresh thread's time,
//   which the first signature would otherwise pay) and answers that it is warm.
// Either of the first two may be answered with the fault of the work itself.

export interface ReceiptCheckRequest {
  id: number;
  receipt: unknown;
  expected: ExpectedReceipt;
}

export interface DigestSignRequest {
  id: number;
  sign: { key: string; digest: Uint8Array };
}

export interface WarmRequest {
  id: number;
  warm: true;
}

export type SignatureRequest = ReceiptCheckRequest | DigestSignRequest | WarmRequest;

export type SignatureReply = { id: number; signer: string } | { id: number; refused: string } | { id: number; signature: Uint8Array } | { id: number; warmed: true } | { id: number; error: string };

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

// The base point's product, whose tables every signature's product then reuses.
export function answerWarm(message: WarmRequest): SignatureReply {
  const id = typeof message?.id === "number" ? message.id : -1;
  secp256k1.ProjectivePoint.BASE.multiply(1n);
  return { id, warmed: true };
}

export function answerSignatureRequest(message: SignatureRequest): SignatureReply {
  if (message !== null && typeof message === "object" && "sign" in message) return answerDigestSign(message);
  if (message !== null && typeof message === "object" && "warm" in message && message.warm === true) return answerWarm(message);
  return answerReceiptCheck(message as ReceiptCheckRequest);
}

// What the worker needs of its global scope.
export interface SignatureWorkerScope {
  onmessage: ((event: MessageEvent<SignatureRequest>) => void) | null;
  postMessage(message: unknown): void;
}

export function serveSignatureRequests(scope: SignatureWorkerScope): void {
  scope.onmessage = (event) => scope.postMessage(answerSignatureRequest(event.data));
}
