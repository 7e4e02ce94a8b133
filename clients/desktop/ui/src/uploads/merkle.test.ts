import { createHash } from "node:crypto";
import { leafHashPath } from "./leafSha256";
import { leafHashes, merkleRoot, shardHash, shardHashAsync } from "./merkle";

// node's own SHA-256, so the tree rule is checked against an implementation the code does not use.
const sha = (data: Uint8Array | string) => createHash("sha256").update(data).digest("hex");
const EMPTY = sha(new Uint8Array(0));

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 31 + (i >> 12)) % 251);
}

describe("shard hash", () => {
  it("of nothing is SHA-256 of nothing, as is the root of no hashes", () => {
    expect(shardHash(new Uint8Array(0))).toBe(EMPTY);
    expect(merkleRoot([])).toBe(EMPTY);
    expect(leafHashes(new Uint8Array(0))).toEqual([EMPTY]);
  });

  it.each([1, 4095, 4096])("of %i bytes is the plain SHA-256 of one leaf", (n) => {
    const data = bytes(n);
    expect(leafHashes(data)).toEqual([sha(data)]);
    expect(shardHash(data)).toBe(sha(data));
  });

  it("of 4097 bytes is the parent of two leaves over their hex text", () => {
    const data = bytes(4097);
    const [a, b] = [sha(data.subarray(0, 4096)), sha(data.subarray(4096))];
    expect(leafHashes(data)).toEqual([a, b]);
    expect(shardHash(data)).toBe(sha(a + b));
  });

  it("pairs a third leaf with itself on the first level", () => {
    const data = bytes(3 * 4096);
    const [a, b, c] = [0, 1, 2].map((i) => sha(data.subarray(i * 4096, (i + 1) * 4096))) as [string, string, string];
    expect(shardHash(data)).toBe(sha(sha(a + b) + sha(c + c)));
    expect(merkleRoot([a, b, c])).toBe(shardHash(data));
  });

  it("hashes the 128 hex characters, not the raw digests, and keeps the case it is given", () => {
    const a = sha("a");
    const b = sha("b");
    expect(merkleRoot([a, b])).toBe(sha(a + b));
    expect(merkleRoot([a, b])).not.toBe(
      createHash("sha256")
        .update(Buffer.from(a + b, "hex"))
        .digest("hex"),
    );
    expect(merkleRoot([a.toUpperCase(), b])).not.toBe(merkleRoot([a, b]));
  });

  it.each([0, 1, 4096, 4097, 3 * 4096, 37 * 4096 + 5])("of %i bytes through the platform's SHA-256 is the same", async (n) => {
    expect(await shardHashAsync(bytes(n))).toBe(shardHash(bytes(n)));
    expect(await shardHashAsync(bytes(n), 1000)).toBe(shardHash(bytes(n), 1000));
  });

  it("agrees with the text fold over many leaves and takes a bad leaf size as 4096", () => {
    const data = bytes(37 * 4096 + 5);
    expect(shardHash(data)).toBe(merkleRoot(leafHashes(data)));
    for (const bad of [0, -1, 1.5, Number.NaN]) expect(shardHash(data, bad)).toBe(shardHash(data));
    expect(leafHashes(data, 1024)).toHaveLength(37 * 4 + 1);
  });
});

describe("shard hash without WebAssembly", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  // The lengths cross the SIMD groups of four leaves, a short last leaf and parents that pair
  // with themselves; 600 * 4096 bytes exceed the hasher's 2 MiB batch.
  const LENGTHS = [0, 1, 4096, 4097, 3 * 4096 + 1, 4 * 4096, 5 * 4096, 9 * 4096 - 1, 37 * 4096 + 5, 600 * 4096 + 3];

  it("gives the roots of the WebAssembly hasher, synchronously and through the platform's SHA-256", async () => {
    expect(leafHashPath()).toBe("wasm-simd");
    const withWasm = LENGTHS.map((n) => [shardHash(bytes(n)), shardHash(bytes(n), 1000), leafHashes(bytes(n)).join()]);
    vi.stubGlobal("WebAssembly", undefined);
    vi.resetModules();
    const plain = await import("./merkle");
    const { leafHashPath: plainPath } = await import("./leafSha256");
    expect(plainPath()).toBe("script");
    for (const [i, n] of LENGTHS.entries()) {
      expect([plain.shardHash(bytes(n)), plain.shardHash(bytes(n), 1000), plain.leafHashes(bytes(n)).join()]).toEqual(withWasm[i]);
      expect(await plain.shardHashAsync(bytes(n))).toBe(withWasm[i]![0]);
      expect(await plain.shardHashAsync(bytes(n), 1000)).toBe(withWasm[i]![1]);
    }
  });

  it("takes leaves longer than the WebAssembly hasher holds by the script's own SHA-256", async () => {
    const data = bytes(9 * 1_048_576 + 1);
    const size = 4 * 1_048_576 + 1;
    const [a, b, c] = [0, 1, 2].map((i) => sha(data.subarray(i * size, (i + 1) * size))) as [string, string, string];
    expect(shardHash(data, size)).toBe(sha(sha(a + b) + sha(c + c)));
    expect(await shardHashAsync(data, size)).toBe(shardHash(data, size));
  });
});
