import { createCipheriv, createHash, createHmac } from "node:crypto";
import { decryptSegment, encryptSegment, initialSegmentChain, keyHashHex, segmentAAD, segmentChainNext, segmentNonce, segmentPlanHashHex, uint64be } from "./segmentCrypto";

const dataKey = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const nonceBase = Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + i);
const u64 = (v: number) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(v));
  return b;
};

// The format written out with node's crypto, which the code under test does not use.
function nodeSeal(plain: Uint8Array, index: number, keyHash: string, planHash: string, chain: Uint8Array): Buffer {
  const nonce = createHmac("sha256", dataKey).update("AES-256-GCM/segment-v2").update(nonceBase).update(u64(index)).digest().subarray(0, 12);
  const cipher = createCipheriv("aes-256-gcm", dataKey, nonce);
  cipher.setAAD(Buffer.concat([Buffer.from(`AES-256-GCM/segment-v2:${keyHash}:${planHash}:`), u64(index), chain]));
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

describe("segment encryption", () => {
  const fileSize = 3 * 1000 + 17;
  const segmentSize = 1000;
  const segments = [0, 1, 2, 3].map((i) => Uint8Array.from({ length: i === 3 ? 17 : segmentSize }, (_, j) => (i * 7 + j) & 0xff));

  async function sealAll(plan: string, keyHash: string) {
    const stored: Uint8Array[] = [];
    const chains: Uint8Array[] = [initialSegmentChain()];
    for (const [i, plain] of segments.entries()) {
      stored.push(await encryptSegment(plain, dataKey, nonceBase, keyHash, i, plan, chains[i]!));
      chains.push(await segmentChainNext(stored[i]!, i));
    }
    return { stored, chains };
  }

  it("derives the key hash, plan hash, nonce and chain by the written rule", async () => {
    const keyHash = await keyHashHex(dataKey);
    expect(keyHash).toBe(createHash("sha256").update(dataKey).digest("hex"));
    const plan = await segmentPlanHashHex(keyHash, nonceBase, fileSize, segmentSize, 4);
    const wantPlan = createHash("sha256")
      .update(`AES-256-GCM/plan-v2:${keyHash}:`)
      .update(nonceBase)
      .update(Buffer.concat([u64(fileSize), u64(segmentSize), u64(4)]))
      .digest("hex");
    expect(plan).toBe(wantPlan);
    expect(await segmentPlanHashHex(keyHash, nonceBase, fileSize, segmentSize, 0)).toBe(await segmentPlanHashHex(keyHash, nonceBase, fileSize, segmentSize, 1));
    expect(Buffer.from(await segmentNonce(dataKey, nonceBase, 5)).toString("hex")).toBe(
      createHmac("sha256", dataKey).update("AES-256-GCM/segment-v2").update(nonceBase).update(u64(5)).digest().subarray(0, 12).toString("hex"),
    );
    const stored = new Uint8Array([1, 2, 3]);
    expect(Buffer.from(await segmentChainNext(stored, 7)).toString("hex")).toBe(createHash("sha256").update(stored).update(u64(7)).digest("hex"));
    expect(segmentAAD(keyHash.toUpperCase(), 2, plan, initialSegmentChain())).toEqual(segmentAAD(keyHash, 2, plan, new Uint8Array(32)));
  });

  it("seals each segment as node's AES-256-GCM does, 16 bytes longer, and opens it again", async () => {
    const keyHash = await keyHashHex(dataKey);
    const plan = await segmentPlanHashHex(keyHash, nonceBase, fileSize, segmentSize, 4);
    const { stored, chains } = await sealAll(plan, keyHash);
    for (const [i, plain] of segments.entries()) {
      expect(stored[i]!.length).toBe(plain.length + 16);
      expect(Buffer.from(stored[i]!)).toEqual(nodeSeal(plain, i, keyHash, plan, chains[i]!));
      expect(await decryptSegment(stored[i]!, dataKey, nonceBase, keyHash, i, plan, chains[i]!)).toEqual(plain);
    }
    const again = await sealAll(plan, keyHash);
    expect(again.stored).toEqual(stored);
  });

  it("opens a segment only at its own index, under its own plan and after its own predecessor", async () => {
    const keyHash = await keyHashHex(dataKey);
    const plan = await segmentPlanHashHex(keyHash, nonceBase, fileSize, segmentSize, 4);
    const { stored, chains } = await sealAll(plan, keyHash);
    const otherPlan = await segmentPlanHashHex(keyHash, nonceBase, fileSize + 1, segmentSize, 4);
    await expect(decryptSegment(stored[3]!, dataKey, nonceBase, keyHash, 3, plan, chains[1]!)).rejects.toThrow();
    await expect(decryptSegment(stored[3]!, dataKey, nonceBase, keyHash, 3, otherPlan, chains[3]!)).rejects.toThrow();
    await expect(decryptSegment(stored[2]!, dataKey, nonceBase, keyHash, 1, plan, chains[2]!)).rejects.toThrow();
    const damaged = stored[0]!.slice();
    damaged[0]! ^= 1;
    await expect(decryptSegment(damaged, dataKey, nonceBase, keyHash, 0, plan, chains[0]!)).rejects.toThrow();
  });

  it("refuses a data key or nonce base that is not 32 bytes instead of sealing with AES-128", async () => {
    const keyHash = await keyHashHex(dataKey);
    const plain = new Uint8Array(5);
    await expect(encryptSegment(plain, dataKey.subarray(0, 16), nonceBase, keyHash, 0, "", initialSegmentChain())).rejects.toThrow("segment data key must be 32 bytes, got 16");
    await expect(decryptSegment(plain, dataKey, nonceBase.subarray(1), keyHash, 0, "", initialSegmentChain())).rejects.toThrow("segment nonce base must be 32 bytes, got 31");
  });

  it("writes integers as 8 big-endian bytes and refuses what does not fit", () => {
    expect(Buffer.from(uint64be(0x0102030405)).toString("hex")).toBe("0000000102030405");
    expect(() => uint64be(-1)).toThrow("does not fit in uint64");
    expect(() => uint64be(2n ** 64n)).toThrow("does not fit in uint64");
  });
});
