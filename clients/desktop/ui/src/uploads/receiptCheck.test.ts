// @vitest-environment node
// The receipt and batch co-signature checks against what the miner program answers: its
// receipt and /sign-batch reply, written into testing/vectors/miner_receipts.json by the miner's
// own test (cmd/zelk-miner/intake/tests/intake_routes_test.cc), which checks the same file.
import { describe, expect, it } from "vitest";
import { readVectorFile } from "../../test/vectors";
import { fakeMiner, minerReceipt } from "../testing/engineFakes";
import { batchSigner, ReceiptCheckError, receiptBatchDigest, receiptPayload, recoverSignerAddress, verifyMinerReceipt } from "./receiptCheck";

interface ReceiptVector {
  name: string;
  receipt: Record<string, unknown>;
  payload: string;
  miner_address: string;
}

interface BatchVector {
  name: string;
  chain_id: string;
  miner_id: number;
  intent_id: string;
  rows: { segment_index: number; shard_index: number; shard_hash: string }[];
  answer: { miner_id: number; batch_hash: string; signature: string };
  miner_address: string;
}

const file = readVectorFile<{ receipts: ReceiptVector[]; batch_signatures: BatchVector[] }>("miner_receipts.json");

function expected(v: ReceiptVector) {
  return { intentId: String(v.receipt.intent_id), segmentIndex: Number(v.receipt.segment_id), shardIndex: Number(v.receipt.shard_index), minerAddress: v.miner_address };
}

describe("miner receipts", () => {
  it.each(file.receipts)("$name: the payload is the miner's and the receipt is accepted", (v) => {
    expect(new TextDecoder().decode(receiptPayload(v.receipt))).toBe(v.payload);
    expect(verifyMinerReceipt(v.receipt, expected(v))).toBe(v.miner_address.toLowerCase());
    // A bech32 or upper-case form of the assigned miner's address is the same miner.
    expect(verifyMinerReceipt(v.receipt, { ...expected(v), minerAddress: v.miner_address.toUpperCase().replace("0X", "0x") })).toBe(v.miner_address);
  });

  const refusals: { name: string; change: (v: ReceiptVector) => [Record<string, unknown>, ReturnType<typeof expected>]; message: RegExp }[] = [
    { name: "another intent", change: (v) => [v.receipt, { ...expected(v), intentId: "ee".repeat(32) }], message: /receipt is for intent/ },
    { name: "another slot", change: (v) => [v.receipt, { ...expected(v), shardIndex: 4 }], message: /receipt is for segment 0 shard 0/ },
    { name: "another assigned miner", change: (v) => [v.receipt, { ...expected(v), minerAddress: fakeMiner(3).address }], message: /not by the assigned miner/ },
    { name: "a changed shard size", change: (v) => [{ ...v.receipt, shard_size: Number(v.receipt.shard_size) + 1 }, expected(v)], message: /not by the miner it names/ },
    { name: "a changed shard id", change: (v) => [{ ...v.receipt, shard_id: "s0" }, expected(v)], message: /not by the miner it names/ },
    {
      name: "a signature by another key naming the miner",
      change: (v) => [minerReceipt({ ...fakeMiner(3), address: v.miner_address }, { ...v.receipt }), expected(v)],
      message: /not by the miner it names/,
    },
    { name: "a high-s twin of the signature", change: (v) => [{ ...v.receipt, signature: highS(String(v.receipt.signature)) }, expected(v)], message: /half curve order/ },
  ];

  it.each(refusals)("refuses the receipt for $name", ({ change, message }) => {
    const [receipt, exp] = change(file.receipts[0]!);
    expect(() => verifyMinerReceipt(receipt, exp)).toThrow(ReceiptCheckError);
    expect(() => verifyMinerReceipt(receipt, exp)).toThrow(message);
  });
});

const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

function highS(signature: string): string {
  const hex = signature.slice(2);
  const s = N - BigInt("0x" + hex.slice(64, 128));
  const v = parseInt(hex.slice(128), 16) ^ 1;
  return "0x" + hex.slice(0, 64) + s.toString(16).padStart(64, "0") + v.toString(16).padStart(2, "0");
}

describe("batch co-signatures", () => {
  it.each(file.batch_signatures)("$name: the digest is the miner's and it recovers to the miner", (v) => {
    const rows = v.rows.map((r) => ({ segmentIndex: r.segment_index, shardIndex: r.shard_index, shardHash: r.shard_hash }));
    expect("0x" + Buffer.from(receiptBatchDigest(v.chain_id, v.miner_id, rows, v.intent_id)).toString("hex")).toBe(v.answer.batch_hash);
    expect(batchSigner(v.chain_id, v.miner_id, [...rows].reverse(), v.intent_id, v.answer.signature)).toBe(v.miner_address);
    // Bound to the chain, the miner id and the rows.
    expect(batchSigner(v.chain_id + "x", v.miner_id, rows, v.intent_id, v.answer.signature)).not.toBe(v.miner_address);
    expect(batchSigner(v.chain_id, v.miner_id + 1, rows, v.intent_id, v.answer.signature)).not.toBe(v.miner_address);
    expect(batchSigner(v.chain_id, v.miner_id, rows.slice(1), v.intent_id, v.answer.signature)).not.toBe(v.miner_address);
  });

  it("refuses signatures that are not 65 bytes or carry an unusable recovery byte", () => {
    const digest = new Uint8Array(32).fill(1);
    expect(() => recoverSignerAddress(digest, "0x" + "11".repeat(64))).toThrow("signature is not 65 bytes of hex");
    expect(() => recoverSignerAddress(digest, "0x" + "11".repeat(64) + "05")).toThrow("invalid recovery id");
  });
});
