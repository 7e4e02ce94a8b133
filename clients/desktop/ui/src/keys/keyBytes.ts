import { base64ToBytes, bytesToBase64, utf8Bytes } from "../encoding/base64";
import { hexStringToBytes } from "../encoding/hex";
import { KeyError } from "./keyError";

// Byte helpers of the key code: hex refused as a KeyError, standard base64 and base64url, random
// bytes.

// A leading "0x" or "0X" is dropped; an odd number of digits or a character that is not a
// hexadecimal digit is refused.
export function hexToBytes(text: string): Uint8Array<ArrayBuffer> {
  const hex = stripHexPrefix(text);
  if (hex.length % 2 !== 0) throw new KeyError("hex length must be even");
  if (!/^[0-9a-fA-F]*$/.test(hex)) throw new KeyError("invalid hex digit");
  return hexStringToBytes(hex);
}

export function stripHexPrefix(text: string): string {
  return text.startsWith("0x") || text.startsWith("0X") ? text.slice(2) : text;
}

export function isHexOfLength(text: string, digits: number): boolean {
  return text.length === digits && /^[0-9a-fA-F]*$/.test(text);
}

export function toBase64(bytes: Uint8Array): string {
  return bytesToBase64(bytes);
}

// Standard base64; text that does not decode is refused with a KeyError.
export function fromBase64(text: string, what = "base64 text"): Uint8Array<ArrayBuffer> {
  try {
    return base64ToBytes(text);
  } catch {
    throw new KeyError(`${what} is not valid base64`);
  }
}

export function toBase64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromBase64Url(text: string, what = "base64url text"): Uint8Array<ArrayBuffer> {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new KeyError(`${what} is not valid base64url`);
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  return fromBase64(standard + "=".repeat((4 - (standard.length % 4)) % 4), what);
}

export function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(n);
  crypto.getRandomValues(out);
  return out;
}

export function concatBytes(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export { utf8Bytes };
