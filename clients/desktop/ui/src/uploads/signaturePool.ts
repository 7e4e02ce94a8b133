import { signDigest } from "../keys/curve";
import { type ExpectedReceipt, ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";
import type { DigestSignRequest, ReceiptCheckRequest } from "./signatureProtocol";
import { WorkerLanes } from "./workerLanes";

// A run's secp256k1 work done by one worker, so that recovering receipts' signers and signing
// upload authorisations does not hold up the page's thread while the other shards are sent. The
// answers are the page's own: verifyMinerReceipt's signer or ReceiptCheckError, signDigest's
// signature. Without a worker facility, once a worker cannot be started, or when the worker
// fails, the work is done on the page's thread.

type Answer = { signer: string } | { refused: string } | { signature: Uint8Array } | { warmed: true };

let unavailable = false;

const lanes = new WorkerLanes<Answer>({
  start: () => new Worker(new URL("./signatureWorker.ts", import.meta.url), { type: "module", name: "upload-signatures" }),
  size: () => 1,
  read: (reply) => {
    if (typeof reply.signer === "string") return { signer: reply.signer };
    if (typeof reply.refused === "string") return { refused: reply.refused };
    if (reply.signature instanceof Uint8Array && reply.signature.length === 65) return { signature: reply.signature };
    if (reply.warmed === true) return { warmed: true };
    throw new Error(typeof reply.error === "string" ? reply.error : "signature worker returned an empty reply");
  },
  failedText: "signature worker failed",
});

async function askWorker(message: Omit<ReceiptCheckRequest, "id"> | Omit<DigestSignRequest, "id">): Promise<Answer | null> {
  if (unavailable || typeof Worker === "undefined") return null;
  let lane;
  try {
    lane = lanes.pick();
  } catch {
    unavailable = true;
    return null;
  }
  try {
    return await lanes.send(lane, message as unknown as Record<string, unknown>, []);
  } catch {
    // Not posted (a receipt that cannot be cloned), a failed worker or a fault of the work: the
    // page's own work gives the answer, or the fault.
    return null;
  }
}

export async function checkMinerReceipt(receipt: unknown, expected: ExpectedReceipt): Promise<string> {
  const answer = await askWorker({ receipt, expected: { ...expected } });
  if (answer === null || !("signer" in answer || "refused" in answer)) return verifyMinerReceipt(receipt, expected);
  if ("refused" in answer) throw new ReceiptCheckError(answer.refused);
  return answer.signer;
}

// `digest` signed with `privateKeyHex`: r, s and the recovery id, as signDigest gives them.
export async function signDigestOffPage(privateKeyHex: string, digest: Uint8Array): Promise<Uint8Array> {
  const answer = await askWorker({ sign: { key: privateKeyHex, digest: Uint8Array.from(digest) } });
  if (answer !== null && "signature" in answer) return new Uint8Array(answer.signature);
  return signDigest(privateKeyHex, digest);
}

// Starts the worker ahead of a run's first signature or receipt, so that its start, its script
// and the curve's tables are behind it by then (a run warms it while its intent is created, just
// before the first shards need their authorisations). Nothing happens where no worker can be had;
// a worker left idle stops as any other does.
export function warmSignaturePool(): void {
  if (unavailable || typeof Worker === "undefined") return;
  try {
    lanes.warm(1, () => ({ warm: true }));
  } catch {
    // A worker that cannot be started is the first request's to find out.
  }
}

// Stops the worker and forgets the pool's state (tests, and a page that is torn down).
export function resetSignaturePool(): void {
  lanes.reset("signature pool reset");
  unavailable = false;
}
