import { sha256 } from "@noble/hashes/sha2";
import { MAX_LEAF_BYTES, createLeafHasher } from "./leafSha256";

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const ascii = (text: string) => new TextEncoder().encode(text);

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 31 + (i >> 8) * 7 + (i >> 12)) % 251);
}

// The pieces' digests by noble's SHA-256, the way the module should give them.
function expected(data: Uint8Array, size: number): string {
  if (data.length === 0) return hex(sha256(data));
  let out = "";
  for (let at = 0; at < data.length; at += size) out += hex(sha256(data.subarray(at, Math.min(at + size, data.length))));
  return out;
}

const HASHERS = [
  { name: "four lanes", hasher: createLeafHasher(true) },
  { name: "scalar", hasher: createLeafHasher(false) },
];

describe.each(HASHERS)("leaf SHA-256, $name", ({ name, hasher }) => {
  it("reports its path", () => {
    expect(hasher.path).toBe(name === "scalar" ? "wasm" : "wasm-simd");
  });

  // FIPS 180-4's examples, each also as five equal leaves so that the vector lanes see them.
  it.each([
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
    ["abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"],
  ])("of %j is the standard's digest", (text, digest) => {
    const message = ascii(text);
    expect(hex(hasher.digests(message, Math.max(1, message.length)))).toBe(digest);
    if (message.length > 0) expect(hex(hasher.digests(ascii(text.repeat(5)), message.length))).toBe(digest.repeat(5));
  });

  it("of a million 'a' is the standard's digest", () => {
    const message = new Uint8Array(1_000_000).fill(0x61);
    expect(hex(hasher.digests(message, message.length))).toBe("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  });

  it("agrees with noble for every leaf length up to 300, whole leaves and a short last one", () => {
    for (let size = 1; size <= 300; size++) {
      for (const length of [size, 4 * size, 5 * size + (size >> 1), 9 * size - 1]) {
        const data = bytes(length);
        const got = hex(hasher.digests(data, size));
        if (got !== expected(data, size)) throw new Error(`leaf length ${size}, ${length} bytes: ${got}`);
      }
    }
  });

  it.each([0, 1, 55, 56, 63, 64, 65, 119, 120, 4095, 4096, 4097, 3 * 4096 + 1, 4 * 4096, 5 * 4096, 4 * 4096 + 57, 8 * 4096 + 4095, 9 * 4096 - 1])(
    "agrees with noble over %i bytes in leaves of 4096",
    (length) => {
      const data = bytes(length);
      expect(hex(hasher.digests(data, 4096))).toBe(expected(data, 4096));
    },
  );

  it("takes input longer than the batch it copies in, with small and large leaves", () => {
    const data = bytes(5 * 1_048_576 + 7);
    for (const size of [4096, 1000, 3 * 1_048_576, MAX_LEAF_BYTES]) expect(hex(hasher.digests(data, size))).toBe(expected(data, size));
  });

  it("refuses leaf sizes it cannot hold", () => {
    for (const size of [0, -1, 1.5, MAX_LEAF_BYTES + 1]) expect(() => hasher.digests(bytes(10), size)).toThrow(RangeError);
  });
});

describe("the thread's leaf hasher", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("uses the four lanes where the engine has them", async () => {
    vi.resetModules();
    const { leafHashPath, sharedLeafHasher } = await import("./leafSha256");
    expect(leafHashPath()).toBe("wasm-simd");
    expect(sharedLeafHasher()).toBe(sharedLeafHasher());
  });

  it("is none, asked once, when the policy refuses WebAssembly", async () => {
    const refuse = vi.fn(() => {
      throw new WebAssembly.CompileError("Refused to compile or instantiate WebAssembly module");
    });
    vi.stubGlobal("WebAssembly", { ...WebAssembly, validate: WebAssembly.validate, Module: refuse });
    vi.resetModules();
    const { leafHashPath, sharedLeafHasher } = await import("./leafSha256");
    expect(sharedLeafHasher()).toBeNull();
    expect(leafHashPath()).toBe("script");
    expect(sharedLeafHasher()).toBeNull();
    expect(refuse).toHaveBeenCalledTimes(1);
  });

  it("is none without WebAssembly at all", async () => {
    vi.stubGlobal("WebAssembly", undefined);
    vi.resetModules();
    const { leafHashPath } = await import("./leafSha256");
    expect(leafHashPath()).toBe("script");
  });
});
