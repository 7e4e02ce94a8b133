// Reads an answer's body without ever holding more than a fixed number of bytes, whatever the
// peer sends or claims in its headers.

import { releaseBuffers } from "../../lib/releaseBuffers";

export class BodyTooLarge extends Error {
  override name = "BodyTooLarge";
}

// The declared Content-Length when it is a finite number, else nothing.
export function declaredLength(response: Response): number | undefined {
  const header = response.headers.get("content-length");
  if (header === null || header.trim() === "") return undefined;
  const n = Number(header);
  return Number.isFinite(n) ? n : undefined;
}

// A body that declares its length (within the limit) is read straight into an array of that
// length, each piece copied in as it arrives: no list of pieces held to the end and copied
// again. Should more bytes come than were declared (a body the platform decoded, say), the
// array grows by doubling, still within the limit; fewer give an array of the bytes read.
export async function readBytesBounded(response: Response, maxBytes: number): Promise<Uint8Array> {
  const stream = response.body;
  if (!stream) {
    const whole = new Uint8Array(await response.arrayBuffer());
    if (whole.byteLength > maxBytes) throw new BodyTooLarge();
    return whole;
  }
  const declared = declaredLength(response);
  const sized = declared !== undefined && Number.isSafeInteger(declared) && declared >= 0 && declared <= maxBytes;
  let out = new Uint8Array(sized ? declared : Math.min(maxBytes, 65_536));
  let total = 0;
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (total + value.byteLength > maxBytes) {
        void reader.cancel().catch(() => undefined);
        throw new BodyTooLarge();
      }
      if (total + value.byteLength > out.byteLength) {
        const grown = new Uint8Array(Math.min(maxBytes, Math.max(total + value.byteLength, 2 * out.byteLength)));
        grown.set(out.subarray(0, total));
        out = grown;
      }
      out.set(value, total);
      total += value.byteLength;
      // The piece is this reader's alone (no answer is read twice) and now copied: its memory
      // goes back at once instead of waiting for a collection, which in a worker fetching
      // shards came only when the worker stopped (some hundreds of MiB later).
      releaseBuffers([value]);
    }
  } finally {
    reader.releaseLock();
  }
  return total === out.byteLength ? out : out.slice(0, total);
}

// A UTF-8 character takes at most three bytes per UTF-16 code unit, so reading three bytes per
// allowed character never refuses a text within the limit and still bounds what is held.
export async function readTextBounded(response: Response, maxChars: number): Promise<string> {
  const bytes = await readBytesBounded(response, maxChars * 3);
  const text = new TextDecoder().decode(bytes);
  if (text.length > maxChars) throw new BodyTooLarge();
  return text;
}
