// Base64 texts of a shard's chunks written ahead, off the page's thread, by the encoding worker
// that made the shard. The sender takes each one as it sends that chunk; a chunk sent at any
// other offset or size, or sent again, is written from the bytes as before. A text is let go
// once taken, so a segment's texts are held only until its shards are sent.
const TEXTS = new WeakMap<Uint8Array, { chunk: number; texts: (string | undefined)[] }>();

// Keeps `texts`, the base64 of `shard`'s chunks of `chunk` bytes in order.
export function rememberChunkTexts(shard: Uint8Array, chunk: number, texts: readonly string[]): void {
  if (!Number.isSafeInteger(chunk) || chunk <= 0 || texts.length !== Math.max(1, Math.ceil(shard.length / chunk))) return;
  TEXTS.set(shard, { chunk, texts: [...texts] });
}

// The kept text of `shard`'s bytes [offset, end), once; undefined when none is kept for exactly
// that chunk.
export function takeChunkText(shard: Uint8Array, offset: number, end: number): string | undefined {
  const kept = TEXTS.get(shard);
  if (!kept || offset % kept.chunk !== 0 || end !== Math.min(shard.length, offset + kept.chunk)) return undefined;
  const at = offset / kept.chunk;
  const text = kept.texts[at];
  kept.texts[at] = undefined;
  return text;
}
