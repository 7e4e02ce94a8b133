// @vitest-environment node
import { readVectorFile } from "../../test/vectors";
import { ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";
import { signDigest } from "../keys/curve";
import { checkMinerReceipt, resetSignaturePool, signDigestOffPage, warmSignaturePool } from "./signaturePool";
import { type SignatureRequest, answerSignatureRequest } from "./signatureProtocol";

// A stand-in for the browser's Worker that runs the worker's own handler on a later turn, cloning
// messages both ways as postMessage does.
class FakeWorker extends EventTarget {
  static behaviour: "answer" | "fail" | "empty" = "answer";
  static started = 0;
  static received: SignatureRequest[] = [];

  constructor() {
    super();
    FakeWorker.started++;
  }

  postMessage(message: SignatureRequest): void {
    const copy = structuredClone(message);
    FakeWorker.received.push(copy);
    setTimeout(() => {
      if (FakeWorker.behaviour === "fail") this.dispatchEvent(new Event("error"));
      else this.dispatchEvent(new MessageEvent("message", { data: FakeWorker.behaviour === "empty" ? { id: copy.id } : structuredClone(answerSignatureRequest(copy)) }));
    }, 0);
  }

  terminate(): void {}
}

interface ReceiptVector {
  receipt: Record<string, unknown>;
  miner_address: string;
}

const vector = readVectorFile<{ receipts: ReceiptVector[] }>("miner_receipts.json").receipts[0]!;
const expected = { intentId: String(vector.receipt.intent_id), segmentIndex: Number(vector.receipt.segment_id), shardIndex: Number(vector.receipt.shard_index), minerAddress: vector.miner_address };

beforeEach(() => {
  resetSignaturePool();
  FakeWorker.behaviour = "answer";
  FakeWorker.started = 0;
  FakeWorker.received = [];
  vi.stubGlobal("Worker", FakeWorker);
});

afterEach(() => {
  resetSignaturePool();
  vi.unstubAllGlobals();
});

describe("receipts checked off the page's thread", () => {
  it("gives the signer the page's own check gives, from one worker for every receipt", async () => {
    const signers = await Promise.all([1, 2, 3].map(() => checkMinerReceipt(vector.receipt, expected)));
    expect(signers).toEqual(new Array(3).fill(verifyMinerReceipt(vector.receipt, expected)));
    expect(FakeWorker.started).toBe(1);
    expect(FakeWorker.received.map((m) => ("expected" in m ? m.expected : null))).toEqual(new Array(3).fill(expected));
  });

  it.each([
    ["another slot", vector.receipt, { ...expected, shardIndex: 4 }],
    ["a changed shard size", { ...vector.receipt, shard_size: Number(vector.receipt.shard_size) + 1 }, expected],
    ["no receipt at all", null, expected],
  ])("refuses %s with the page's own refusal", async (_name, receipt, slot) => {
    let own: unknown;
    try {
      verifyMinerReceipt(receipt, slot);
    } catch (error) {
      own = error;
    }
    expect(own).toBeInstanceOf(ReceiptCheckError);
    const answer = checkMinerReceipt(receipt, slot);
    await expect(answer).rejects.toBeInstanceOf(ReceiptCheckError);
    await expect(answer).rejects.toThrow((own as Error).message);
    expect(FakeWorker.received).toHaveLength(1);
  });

  it.each(["fail", "empty"] as const)("checks on the page's thread when the worker's answer is lost (%s)", async (behaviour) => {
    FakeWorker.behaviour = behaviour;
    expect(await checkMinerReceipt(vector.receipt, expected)).toBe(vector.miner_address.toLowerCase());
    await expect(checkMinerReceipt(vector.receipt, { ...expected, shardIndex: 4 })).rejects.toBeInstanceOf(ReceiptCheckError);
  });

  it("checks on the page's thread without a worker facility", async () => {
    vi.stubGlobal("Worker", undefined);
    expect(await checkMinerReceipt(vector.receipt, expected)).toBe(vector.miner_address.toLowerCase());
    expect(FakeWorker.started).toBe(0);
  });
});

describe("digests signed off the page's thread", () => {
  const key = "0x" + "3c".repeat(32);
  const digests = [1, 2, 3].map((n) => new Uint8Array(32).fill(n));

  it("gives the page's own signatures, from the one worker that checks receipts, the key only in each request", async () => {
    const signatures = await Promise.all(digests.map((d) => signDigestOffPage(key, d)));
    expect(signatures.map((s) => Buffer.from(s).toString("hex"))).toEqual(digests.map((d) => Buffer.from(signDigest(key, d)).toString("hex")));
    await checkMinerReceipt(vector.receipt, expected);
    expect(FakeWorker.started).toBe(1);
    expect(FakeWorker.received.map((m) => ("sign" in m ? m.sign.key : "receipt"))).toEqual([key, key, key, "receipt"]);
  });

  it.each(["fail", "empty"] as const)("signs on the page's thread when the worker's answer is lost (%s)", async (behaviour) => {
    FakeWorker.behaviour = behaviour;
    expect(Buffer.from(await signDigestOffPage(key, digests[0]!)).equals(Buffer.from(signDigest(key, digests[0]!)))).toBe(true);
  });

  it("signs on the page's thread without a worker facility", async () => {
    vi.stubGlobal("Worker", undefined);
    expect(Buffer.from(await signDigestOffPage(key, digests[1]!)).equals(Buffer.from(signDigest(key, digests[1]!)))).toBe(true);
    expect(FakeWorker.started).toBe(0);
  });

  it("fails for a key that is no key as the page's own signing does", async () => {
    const zero = "0x" + "00".repeat(32);
    let own: unknown;
    try {
      signDigest(zero, digests[0]!);
    } catch (error) {
      own = error;
    }
    expect(own).toBeInstanceOf(Error);
    await expect(signDigestOffPage(zero, digests[0]!)).rejects.toThrow((own as Error).message);
    expect(FakeWorker.received).toHaveLength(1);
  });
});

describe("the worker warmed ahead of a run's first signature", () => {
  const key = "0x" + "5d".repeat(32);
  const digest = new Uint8Array(32).fill(9);

  it("starts the one worker with a warm-up, and the signatures and receipts after it come from that worker", async () => {
    warmSignaturePool();
    expect(FakeWorker.started).toBe(1);
    expect(FakeWorker.received).toEqual([{ id: expect.any(Number), warm: true }]);
    // Warming again while it runs starts nothing more.
    warmSignaturePool();
    const signature = await signDigestOffPage(key, digest);
    expect(Buffer.from(signature).equals(Buffer.from(signDigest(key, digest)))).toBe(true);
    expect(await checkMinerReceipt(vector.receipt, expected)).toBe(vector.miner_address.toLowerCase());
    expect(FakeWorker.started).toBe(1);
    expect(FakeWorker.received.map((m) => ("warm" in m ? "warm" : "sign" in m ? "sign" : "receipt"))).toEqual(["warm", "sign", "receipt"]);
  });

  it("is answered as warm by the worker's own handler", () => {
    expect(answerSignatureRequest({ id: 4, warm: true })).toEqual({ id: 4, warmed: true });
  });

  it("starts nothing without a worker facility, and signing still works", async () => {
    vi.stubGlobal("Worker", undefined);
    warmSignaturePool();
    expect(FakeWorker.started).toBe(0);
    expect(Buffer.from(await signDigestOffPage(key, digest)).equals(Buffer.from(signDigest(key, digest)))).toBe(true);
  });
});
