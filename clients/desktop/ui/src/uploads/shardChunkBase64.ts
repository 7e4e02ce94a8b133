// The base64 of a shard's chunks written ahead, off the page's thread, by the encoding worker
// that made the shard (as ASCII bytes, `shardChunkBase64`). The sender takes a chunk's text from
// here when it sends exactly that chunk; any other piece (an offset a miner reported) is written
// from the bytes as before. The text lives as long as the shard's bytes.
const KEPT = new WeakMap<Uint8Array, { chunk: number; base64: Uint8Array }>();

function base64Length(bytes: number): number {
  return 4 * Math.ceil(bytes / 3);
}

// Keeps `base64`, the ASCII base64 of `shard`'s chunks of `chunk` bytes one after the other;
// nothing when its length does not fit that layout.
export function rememberChunkBase64(shard: Uint8Array, chunk: number, base64: Uint8Array): void {
  if (!Number.isSafeInteger(chunk) || chunk <= 0) return;
  const whole = Math.floor(shard.length / chunk);
  if (base64.length !== whole * base64Length(chunk) + base64Length(shard.length - whole * chunk)) return;
  KEPT.set(shard, { chunk, base64 });
}

// The kept ASCII base64 of `shard`'s bytes [offset, end), or undefined when none is kept for
// exactly that chunk.
export function chunkBase64Of(shard: Uint8Array, offset: number, end: number): Uint8Array | undefined {
  const kept = KEPT.get(shard);
  if (!kept || offset % kept.chunk !== 0 || end !== Math.min(shard.length, offset + kept.chunk)) return undefined;
  const at = (offset / kept.chunk) * base64Length(kept.chunk);
  return kept.base64.subarray(at, at + base64Length(end - offset));
}
