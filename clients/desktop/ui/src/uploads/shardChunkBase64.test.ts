import { describe, expect, it } from "vitest";
import { shardChunkBase64 } from "./segmentEncode";
import { chunkBase64Of, rememberChunkBase64 } from "./shardChunkBase64";

const latin1 = (bytes: Uint8Array | undefined) => (bytes === undefined ? undefined : Buffer.from(bytes).toString("latin1"));
const shard = () => Uint8Array.from({ length: 2500 }, (_, i) => (i * 13) & 0xff);
const text = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

describe("chunk base64 written ahead", () => {
  it("gives each chunk's text, as often as it is sent", () => {
    const bytes = shard();
    rememberChunkBase64(bytes, 1000, shardChunkBase64(bytes, 1000));
    expect(latin1(chunkBase64Of(bytes, 1000, 2000))).toBe(text(bytes.subarray(1000, 2000)));
    expect(latin1(chunkBase64Of(bytes, 1000, 2000))).toBe(text(bytes.subarray(1000, 2000)));
    expect(latin1(chunkBase64Of(bytes, 2000, 2500))).toBe(text(bytes.subarray(2000)));
    expect(latin1(chunkBase64Of(bytes, 0, 1000))).toBe(text(bytes.subarray(0, 1000)));
  });

  it.each([
    ["an offset inside a chunk (a miner that holds part of one)", 600, 1600],
    ["a shorter piece", 0, 500],
    ["a longer piece", 0, 2000],
    ["the last chunk cut short", 2000, 2400],
  ])("gives nothing for %s", (_name, offset, end) => {
    const bytes = shard();
    rememberChunkBase64(bytes, 1000, shardChunkBase64(bytes, 1000));
    expect(chunkBase64Of(bytes, offset, end)).toBeUndefined();
  });

  it("keeps nothing whose length does not fit the shard's chunks, nor for other bytes", () => {
    const bytes = shard();
    rememberChunkBase64(bytes, 1000, shardChunkBase64(bytes, 1000).subarray(4));
    expect(chunkBase64Of(bytes, 0, 1000)).toBeUndefined();
    rememberChunkBase64(bytes, 0, shardChunkBase64(bytes, 1000));
    expect(chunkBase64Of(bytes, 0, 1000)).toBeUndefined();
    rememberChunkBase64(bytes, 1000, shardChunkBase64(bytes, 1000));
    expect(chunkBase64Of(bytes.slice(), 0, 1000)).toBeUndefined();
    // A shard held whole by the miner ends with an empty final piece at its length.
    expect(latin1(chunkBase64Of(new Uint8Array(0), 0, 0))).toBeUndefined();
    const full = new Uint8Array(2000);
    rememberChunkBase64(full, 1000, shardChunkBase64(full, 1000));
    expect(latin1(chunkBase64Of(full, 2000, 2000))).toBe("");
  });
});
