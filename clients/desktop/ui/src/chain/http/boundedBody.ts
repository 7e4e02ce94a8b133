// Reads an answer's body without ever holding more than a fixed number of bytes, whatever the
// peer sends or claims in its headers.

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

export async function readBytesBounded(response: Response, maxBytes: number): Promise<Uint8Array> {
  const stream = response.body;
  if (!stream) {
    const whole = new Uint8Array(await response.arrayBuffer());
    if (whole.byteLength > maxBytes) throw new BodyTooLarge();
    return whole;
  }
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > maxBytes) {
        void reader.cancel().catch(() => undefined);
        throw new BodyTooLarge();
      }
      parts.push(value);
    }
  } finally {
    reader.releaseLock();
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

// A UTF-8 character takes at most three bytes per UTF-16 code unit, so reading three bytes per
// allowed character never refuses a text within the limit and still bounds what is held.
export async function readTextBounded(response: Response, maxChars: number): Promise<string> {
  const bytes = await readBytesBounded(response, maxChars * 3);
  const text = new TextDecoder().decode(bytes);
  if (text.length > maxChars) throw new BodyTooLarge();
  return text;
}
