import { BodyTooLarge, readBytesBounded } from "./boundedBody";

// A response whose body arrives in the given pieces, with the given declared length.
function answer(pieces: number[], declared?: number): { response: Response; bytes: Uint8Array } {
  const total = pieces.reduce((a, b) => a + b, 0);
  const bytes = Uint8Array.from({ length: total }, (_, i) => (i * 7 + 3) & 0xff);
  let at = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const n = pieces.shift();
      if (n === undefined) return controller.close();
      controller.enqueue(bytes.slice(at, at + n));
      at += n;
    },
  });
  const headers = declared === undefined ? undefined : { "content-length": String(declared) };
  return { response: new Response(stream, { headers }), bytes };
}

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");

describe("readBytesBounded", () => {
  it.each([
    { name: "the declared length in several pieces", pieces: [65_536, 65_536, 1000], declared: 132_072 },
    { name: "more bytes than declared", pieces: [1000, 70_000, 5], declared: 1000 },
    { name: "fewer bytes than declared", pieces: [4096, 100], declared: 10_000 },
    { name: "no declared length", pieces: [70_000, 70_000, 3] },
    { name: "a declared length past the limit, the body within it", pieces: [500], declared: 1 << 30 },
    { name: "an empty body", pieces: [], declared: 0 },
  ])("reads $name whole, into an array of its own", async ({ pieces, declared }) => {
    const { response, bytes } = answer([...pieces], declared);
    const got = await readBytesBounded(response, 1 << 20);
    expect(hex(got)).toBe(hex(bytes));
    expect(got.byteOffset === 0 && got.byteLength === got.buffer.byteLength).toBe(true);
  });

  // Each piece is the reader's alone once read: copied, then given back at once. A piece that is
  // a view of part of a larger buffer (a pool's) is left as it is, the rest of that buffer being
  // others'.
  it("releases every piece it copied that spans its own buffer, and no other", async () => {
    const pool = new Uint8Array(3000).fill(9);
    const own = [Uint8Array.from({ length: 2000 }, (_, i) => i & 0xff), Uint8Array.from({ length: 1000 }, (_, i) => (i * 3) & 0xff)];
    const pieces = [own[0]!, pool.subarray(1000, 1500), own[1]!];
    const expected = hex(new Uint8Array([...own[0]!, ...pool.subarray(1000, 1500), ...own[1]!]));
    const queue = [...pieces];
    const stream = new ReadableStream<Uint8Array>({ pull: (c) => (queue.length > 0 ? c.enqueue(queue.shift()!) : c.close()) });
    const got = await readBytesBounded(new Response(stream, { headers: { "content-length": "3500" } }), 1 << 20);
    expect(hex(got)).toBe(expected);
    expect(own.map((p) => p.byteLength)).toEqual([0, 0]);
    expect(pool.every((b) => b === 9) && pool.byteLength === 3000).toBe(true);
  });

  it.each([
    { name: "declared within the limit", declared: 1000 },
    { name: "declared nothing", declared: undefined },
  ])("refuses a body past the limit, $name", async ({ declared }) => {
    const { response } = answer([800, 800], declared);
    await expect(readBytesBounded(response, 1200)).rejects.toBeInstanceOf(BodyTooLarge);
  });
});
