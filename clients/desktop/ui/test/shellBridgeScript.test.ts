// The shell's channel script (src/shell/resources/bridge.js) as the page runs it: answers reach
// the caller as the native side wrote them, whichever way the script reads them.
import { readFileSync } from "node:fs";
import path from "node:path";
import { beforeAll, describe, expect, it, vi } from "vitest";

const SCRIPT = path.join(__dirname, "..", "..", "src", "shell", "resources", "bridge.js");

let nextAnswer = "";
const posted: string[] = [];

interface Ipc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeForBytes(cmd: string, args: Record<string, unknown>, into?: Uint8Array): Promise<Uint8Array>;
}

// The body route as the page's fetch reaches it: the next answer, and the requests made.
let nextRouteAnswer: () => Response = () => new Response(null, { status: 500 });
const routed: Array<{ url: string; init: RequestInit }> = [];

function ipc(): Ipc {
  return (window as unknown as { __ZELK_IPC__: Ipc }).__ZELK_IPC__;
}

beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      zelk: {
        postMessage: (message: string) => {
          posted.push(message);
          return Promise.resolve(nextAnswer);
        },
      },
    },
  };
  window.fetch = ((url: string, init: RequestInit) => {
    routed.push({ url, init });
    return Promise.resolve().then(() => nextRouteAnswer());
  }) as typeof window.fetch;
  new Function(readFileSync(SCRIPT, "utf8"))();
});

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const large = (length: number, alphabet = BASE64) => Array.from({ length }, (_, i) => alphabet[(i * 7) % alphabet.length]).join("");

describe("the shell's channel script", () => {
  it.each([
    ["a large text answer (a read's base64)", { ok: large(3 << 20) }],
    ["a large text with quotes and escapes", { ok: `${large(100_000)}"\\\n\u00e9\u2028${large(10)}` }],
    ["a large text of other characters", { ok: large(70_000, "é中 ~") }],
    ["a large record", { ok: { first: large(80_000), second: large(80_000) } }],
    ["a large list of texts", { ok: [large(80_000), large(80_000)] }],
    ["a short text", { ok: "abc" }],
    ["a number", { ok: 7 }],
    ["null", { ok: null }],
  ])("answers %s as the native side wrote it", async (_name, answer) => {
    nextAnswer = JSON.stringify(answer);
    await expect(ipc().invoke("uploads_read_range", { file_path: "/a", offset: 0, length: 1 })).resolves.toEqual(answer.ok);
    expect(JSON.parse(posted.at(-1)!)).toEqual({ cmd: "uploads_read_range", args: { file_path: "/a", offset: 0, length: 1 } });
  });

  it("takes a large text answer as it stands, without parsing megabytes again", async () => {
    const text = large(3 << 20);
    nextAnswer = JSON.stringify({ ok: text });
    const parse = vi.spyOn(JSON, "parse");
    try {
      await expect(ipc().invoke("uploads_read_range", {})).resolves.toBe(text);
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
  });

  it("rejects with the error of a large error answer", async () => {
    const text = large(70_000);
    nextAnswer = JSON.stringify({ error: text });
    await expect(ipc().invoke("uploads_read_range", {})).rejects.toBe(text);
  });
});

describe("the shell's channel script's reads through the body route", () => {
  const octets = (bytes: number[]) => () => new Response(new Uint8Array(bytes), { headers: { "Content-Type": "application/octet-stream" } });
  const json =
    (answer: unknown, status = 200) =>
    () =>
      new Response(JSON.stringify(answer), { status, headers: { "Content-Type": "application/json" } });

  it("gets the bytes a command answers by a GET naming its arguments, from the embedded page", async () => {
    nextRouteAnswer = octets([0, 255, 7]);
    const bytes = await ipc().invokeForBytes("uploads_read_range", { file_path: "/home/a b/季度&x=1.bin", offset: 4, length: 3, skipped: null });
    expect(Array.from(bytes)).toEqual([0, 255, 7]);
    expect(bytes.byteOffset).toBe(0);
    expect(bytes.buffer.byteLength).toBe(3);
    const { url, init } = routed.at(-1)!;
    expect(url).toBe(`/native/uploads_read_range?file_path=${encodeURIComponent("/home/a b/季度&x=1.bin")}&offset=4&length=3`);
    expect(init).toMatchObject({ method: "GET", cache: "no-store", referrerPolicy: "same-origin" });
    expect(init.body).toBeUndefined();
  });

  // An answer that comes in pieces, as the route's large reads do.
  const inPieces = (pieces: number[][]) => () =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (const piece of pieces) controller.enqueue(new Uint8Array(piece));
          controller.close();
        },
      }),
      { headers: { "Content-Type": "application/octet-stream" } },
    );

  it.each([
    ["fits, written into the buffer given", [[1, 2, 3], [4], [5, 6]], 8, true],
    [
      "fills the buffer given exactly",
      [
        [1, 2],
        [3, 4, 5, 6],
      ],
      6,
      true,
    ],
    ["is longer than the buffer given, whole in a buffer of its own", [[1, 2, 3], [4, 5], [6]], 4, false],
    ["fits no piece of it, whole in a buffer of its own", [[1, 2, 3, 4, 5, 6]], 2, false],
  ])("gets an answer that %s", async (_name, pieces, room, inPlace) => {
    nextRouteAnswer = inPieces(pieces);
    const into = new Uint8Array(room).fill(0xee);
    const bytes = await ipc().invokeForBytes("uploads_read_range", { file_path: "/a", offset: 0, length: 6 }, into);
    expect(Array.from(bytes)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(bytes.buffer === into.buffer).toBe(inPlace);
    expect(bytes.byteOffset).toBe(0);
    if (!inPlace) expect(bytes.buffer.byteLength).toBe(6);
  });

  it.each([
    ["the command's error", json({ error: "upload source is not allowlisted" }), "upload source is not allowlisted"],
    ["the route's refusal", json({ error: "the body route is busy" }, 503), "the body route is busy"],
    ["an answer that is not bytes", json({ ok: "AAEC" }), "the body route answered no bytes"],
  ])("rejects with %s as invoke would", async (_name, answer, text) => {
    nextRouteAnswer = answer;
    await expect(ipc().invokeForBytes("uploads_read_range", { file_path: "/a", offset: 0, length: 1 })).rejects.toBe(text);
  });

  it("rejects with the failure's text when the request fails", async () => {
    nextRouteAnswer = () => {
      throw new TypeError("Load failed");
    };
    await expect(ipc().invokeForBytes("uploads_read_range", { file_path: "/a", offset: 0, length: 1 })).rejects.toBe("Load failed");
  });
});
