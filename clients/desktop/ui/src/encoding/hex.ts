// Lower-case hexadecimal text of bytes and back.

export function bytesToHexString(bytes: Uint8Array): string {
  let out = "";
  for (const b of bytes) out += b.toString(16).padStart(2, "0");
  return out;
}

// One leading "0x" is removed. Fails on an odd length or a character that is not a
// hexadecimal digit, so a damaged answer never turns into wrong key bytes.
export function hexStringToBytes(text: string): Uint8Array<ArrayBuffer> {
  const hex = text.startsWith("0x") || text.startsWith("0X") ? text.slice(2) : text;
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) {
    throw new Error("invalid hex text");
  }
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}
