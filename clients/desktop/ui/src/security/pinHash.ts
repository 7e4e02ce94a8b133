import { base64ToBytes, bytesToBase64, utf8Bytes } from "../encoding/base64";

export { base64ToBytes as fromBase64, bytesToBase64 as toBase64 };

// PBKDF2 with HMAC-SHA-256 over the PIN's UTF-8 bytes: 256 bits, in standard base64.
export async function derivePinHash(pin: string, salt: Uint8Array, iterations: number): Promise<string> {
  const key = await crypto.subtle.importKey("raw", utf8Bytes(pin), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(salt), iterations }, key, 256);
  return bytesToBase64(new Uint8Array(bits));
}

// Compares two byte strings in time that depends on their length only, never on where they
// first differ, so the time a check takes tells nothing about the stored hash.
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  const length = Math.max(a.length, b.length);
  let difference = a.length ^ b.length;
  for (let i = 0; i < length; i++) difference |= (a[i] ?? 0) ^ (b[i] ?? 0);
  return difference === 0;
}

// Two base64 hash texts compared by their bytes in constant time; text that does not decode
// never matches.
export function hashesEqual(a: string, b: string): boolean {
  let left: Uint8Array;
  let right: Uint8Array;
  try {
    left = base64ToBytes(a);
    right = base64ToBytes(b);
  } catch {
    return false;
  }
  return constantTimeEqual(left, right);
}
