import { releaseBuffers } from "./releaseBuffers";

// Releasing frees a buffer at once by detaching it: every array that spans its own buffer is
// emptied; a view of part of a buffer, a shared buffer and a WebAssembly memory's are left whole.
describe("releaseBuffers", () => {
  it("detaches arrays that span their whole buffer, once each, skipping nulls", () => {
    const a = new Uint8Array(4096).fill(1);
    const b = new Uint8Array(10).fill(2);
    const viewOfA = a.subarray(0, 100);
    releaseBuffers([a, null, b, a, undefined, viewOfA]);
    expect([a.byteLength, b.byteLength, viewOfA.byteLength]).toEqual([0, 0, 0]);
    // Already released: nothing left to do, nothing thrown.
    expect(() => releaseBuffers([a, b])).not.toThrow();
  });

  it.each([
    ["a view of part of a larger buffer", () => new Uint8Array(8192).fill(3).subarray(4096)],
    ["a view starting past the buffer's start", () => new Uint8Array(8192).fill(3).subarray(1)],
    ["a shared buffer", () => new Uint8Array(new SharedArrayBuffer(64)).fill(3)],
    ["a WebAssembly memory's buffer", () => new Uint8Array(new WebAssembly.Memory({ initial: 1 }).buffer).fill(3)],
    ["an empty array", () => new Uint8Array(0)],
  ])("leaves %s as it is", (_name, make) => {
    const bytes = make();
    const length = bytes.byteLength;
    expect(() => releaseBuffers([bytes])).not.toThrow();
    expect(bytes.byteLength).toBe(length);
    expect(bytes.every((x) => x === 3)).toBe(true);
  });
});
