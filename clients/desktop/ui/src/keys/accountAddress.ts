import { hexToBytes, isHexOfLength, stripHexPrefix } from "./keyBytes";

// The 20 bytes of an account address given as "0x" hex or in bech32 (any prefix), or null.

const CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const GENERATORS = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3];

function polymod(values: number[]): number {
  let chk = 1;
  for (const v of values) {
    const top = chk >>> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (let i = 0; i < 5; i++) if ((top >>> i) & 1) chk ^= GENERATORS[i] as number;
  }
  return chk;
}

function bech32Bytes(text: string): Uint8Array | null {
  if (text.length > 90 || (text !== text.toLowerCase() && text !== text.toUpperCase())) return null;
  const lower = text.toLowerCase();
  const sep = lower.lastIndexOf("1");
  if (sep < 1 || sep + 7 > lower.length) return null;
  const hrp = lower.slice(0, sep);
  const data: number[] = [];
  for (const c of lower.slice(sep + 1)) {
    const v = CHARSET.indexOf(c);
    if (v < 0) return null;
    data.push(v);
  }
  const expanded = [...[...hrp].map((c) => c.charCodeAt(0) >> 5), 0, ...[...hrp].map((c) => c.charCodeAt(0) & 31), ...data];
  if (polymod(expanded) !== 1) return null;
  let acc = 0;
  let bits = 0;
  const out: number[] = [];
  for (const v of data.slice(0, -6)) {
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((acc >> bits) & 0xff);
    }
  }
  if (bits >= 5 || (acc & ((1 << bits) - 1)) !== 0) return null;
  return new Uint8Array(out);
}

export function accountAddressBytes(text: string): Uint8Array | null {
  const trimmed = text.trim();
  if (/^0x/i.test(trimmed)) {
    const hex = stripHexPrefix(trimmed);
    return isHexOfLength(hex, 40) ? hexToBytes(hex) : null;
  }
  const bytes = bech32Bytes(trimmed);
  return bytes !== null && bytes.length === 20 ? bytes : null;
}

export function sameAccount(a: string, b: string): boolean {
  const x = accountAddressBytes(a);
  const y = accountAddressBytes(b);
  return x !== null && y !== null && x.every((v, i) => v === y[i]);
}
