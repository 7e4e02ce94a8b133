// Standard base64 (with padding). The platform's own encoder of byte arrays where it has one
// (Uint8Array.prototype.toBase64, or Node's Buffer);
// elsewhere the characters are written as ASCII bytes from a table, two characters (12 bits)
// at a time, and read as one text: large shards (megabytes, sent as base64 in their upload
// documents) then cost no string operation per byte.
const ALPHABET = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="
const ASCII_TEXT = new TextDecoder();
// The two characters of each 12-bit value, stored as bytes in text order, so that a 16-bit
// element copied from here lands in that order whatever the platform's byte order.
const PAIRS = new Uint16Array(4096);
{
  const pairBytes = new Uint8Array(PAIRS.buffer);
  for (let v = 0; v < 4096; v++) {
    pairBytes[2 * v] = ALPHABET[v >> 6]!;
    pairBytes[2 * v + 1] = ALPHABET[v & 63]!;
  }
}

type NativeBase64 = Uint8Array & { toBase64?: () => string };

// Node's byte buffers, where the engines run under Node (which has no toBase64 before version
// 25): their base64 writer is native too, several times faster than the table.
interface NodeBuffers {
  from(buffer: ArrayBufferLike, byteOffset: number, length: number): { toString(encoding: "base64"): string };
}
const NODE_BUFFER = (globalThis as { Buffer?: NodeBuffers }).Buffer;

export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as NativeBase64).toBase64;
  if (typeof native === "function") return native.call(bytes);
  if (NODE_BUFFER && typeof NODE_BUFFER.from === "function") return NODE_BUFFER.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
  return tableBase64(bytes);
}

// The encoder of platforms without Uint8Array.prototype.toBase64.
export function tableBase64(bytes: Uint8Array): string {
  const n = bytes.length;
  const out = new Uint16Array(Math.ceil(n / 3) * 2);
  const whole = n - (n % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o] = PAIRS[v >>> 12]!;
    out[o + 1] = PAIRS[v & 4095]!;
    o += 2;
  }
  const text = new Uint8Array(out.buffer);
  if (whole < n) {
    const two = whole + 1 < n;
    const v = (bytes[whole]! << 16) | (two ? bytes[whole + 1]! << 8 : 0);
    const at = 2 * o;
    text[at] = ALPHABET[v >>> 18]!;
    text[at + 1] = ALPHABET[(v >>> 12) & 63]!;
    text[at + 2] = two ? ALPHABET[(v >>> 6) & 63]! : PAD;
    text[at + 3] = PAD;
  }
  return ASCII_TEXT.decode(text);
}

// Throws on text that is not base64, as the webview's decoder does: the platform's own decoder
// where it has one (Uint8Array.fromBase64: the webview and Chromium;
// its default, loose last chunk is the forgiving decoding atob does), else atob and a copy of its
// characters, one string operation per byte: several times slower on a 16 MiB native read.
type NativeFromBase64 = (text: string) => Uint8Array<ArrayBuffer>;
const NATIVE_FROM_BASE64 = (Uint8Array as unknown as { fromBase64?: NativeFromBase64 }).fromBase64;

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (typeof NATIVE_FROM_BASE64 === "function") return NATIVE_FROM_BASE64.call(Uint8Array, text);
  return atobBytes(text);
}

// Decodes `text` into the start of `into` where the platform decodes in place
// (Uint8Array.prototype.setFromBase64: the webview) and all of its bytes fit: their count. Null
// where it cannot (no such decoder, or `into` too short; `into` may then hold part of them), and
// the caller decodes with base64ToBytes. Throws on text that is not base64, as base64ToBytes does.
type NativeSetFromBase64 = (text: string) => { read: number; written: number };

export function base64Into(text: string, into: Uint8Array): number | null {
  const decode = (into as Uint8Array & { setFromBase64?: NativeSetFromBase64 }).setFromBase64;
  if (typeof decode !== "function") return null;
  const { read, written } = decode.call(into, text);
  return read === text.length ? written : null;
}

// The decoder of platforms without Uint8Array.fromBase64.
export function atobBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function utf8Bytes(text: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(text);
}

export function utf8Text(bytes: Uint8Array): string {
  return new TextDecoder().decode(bytes);
}
