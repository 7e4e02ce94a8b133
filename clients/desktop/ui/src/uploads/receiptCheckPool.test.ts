// @vitest-environment node
import { readVectorFile } from "../../test/vectors";
import { ReceiptCheckError, verifyMinerReceipt } from "./receiptCheck";
import { checkMinerReceipt, resetReceiptCheckPool } from "./receiptCheckPool";
import { type ReceiptCheckRequest, answerReceiptCheck } from "./receiptCheckProtocol";

// A stand-in for the browser's Worker that runs the worker's own handler on a later turn, cloning
// messages both ways as postMessage does.
class FakeWorker extends EventTarget {
  static behaviour: "answer" | "fail" | "empty" = "answer";
  static started = 0;
  static received: ReceiptCheckRequest[] = [];

  constructor() {
    super();
    FakeWorker.started++;
  }

  postMessage(message: ReceiptCheckRequest): void {
    const copy = structuredClone(message);
    FakeWorker.received.push(copy);
    setTimeout(() => {
      if (FakeWorker.behaviour === "fail") this.dispatchEvent(new Event("error"));
      else this.dispatchEvent(new MessageEvent("message", { data: FakeWorker.behaviour === "empty" ? { id: copy.id } : structuredClone(answerReceiptCheck(copy)) }));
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
  resetReceiptCheckPool();
  FakeWorker.behaviour = "answer";
  FakeWorker.started = 0;
  FakeWorker.received = [];
  vi.stubGlobal("Worker", FakeWorker);
});

afterEach(() => {
  resetReceiptCheckPool();
  vi.unstubAllGlobals();
});

describe("receipts checked off the page's thread", () => {
  it("gives the signer the page's own check gives, from one worker for every receipt", async () => {
    const signers = await Promise.all([1, 2, 3].map(() => checkMinerReceipt(vector.receipt, expected)));
    expect(signers).toEqual(new Array(3).fill(verifyMinerReceipt(vector.receipt, expected)));
    expect(FakeWorker.started).toBe(1);
    expect(FakeWorker.received.map((m) => m.expected)).toEqual(new Array(3).fill(expected));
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
