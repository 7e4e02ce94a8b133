import { describe, expect, it } from "vitest";
import { rememberChunkTexts, takeChunkText } from "./shardChunkTexts";

const shard = () => new Uint8Array(2500);

describe("chunk texts written ahead", () => {
  it("gives each chunk's text once, for exactly that chunk", () => {
    const bytes = shard();
    rememberChunkTexts(bytes, 1000, ["A", "B", "C"]);
    expect(takeChunkText(bytes, 1000, 2000)).toBe("B");
    // Sent again (a retry): written from the bytes.
    expect(takeChunkText(bytes, 1000, 2000)).toBeUndefined();
    expect(takeChunkText(bytes, 2000, 2500)).toBe("C");
    expect(takeChunkText(bytes, 0, 1000)).toBe("A");
  });

  it.each([
    ["an offset inside a chunk (a miner that holds part of one)", 600, 1600],
    ["a shorter piece", 0, 500],
    ["a longer piece", 0, 2000],
    ["the last chunk cut short", 2000, 2400],
  ])("gives nothing for %s", (_name, offset, end) => {
    const bytes = shard();
    rememberChunkTexts(bytes, 1000, ["A", "B", "C"]);
    expect(takeChunkText(bytes, offset, end)).toBeUndefined();
  });

  it("keeps nothing for texts that do not fit the shard's chunks, nor for other bytes", () => {
    const bytes = shard();
    rememberChunkTexts(bytes, 1000, ["A", "B"]);
    expect(takeChunkText(bytes, 0, 1000)).toBeUndefined();
    rememberChunkTexts(bytes, 0, ["A"]);
    expect(takeChunkText(bytes, 0, 2500)).toBeUndefined();
    rememberChunkTexts(bytes, 1000, ["A", "B", "C"]);
    expect(takeChunkText(bytes.slice(), 0, 1000)).toBeUndefined();
    const empty = new Uint8Array(0);
    rememberChunkTexts(empty, 1000, [""]);
    expect(takeChunkText(empty, 0, 0)).toBe("");
  });
});
