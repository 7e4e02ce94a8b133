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
}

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
