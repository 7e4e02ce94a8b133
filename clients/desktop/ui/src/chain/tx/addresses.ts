// Account addresses in their two written forms (0x hexadecimal and BIP-173 bech32 under the
// "cosmos" prefix), validator operator addresses, and the transaction module's reader of
// hexadecimal storage ids.
export const BECH32_HRP = "cosmos";
export const BECH32_VALOPER_HRP = "cosmosvaloper";
export const BECH32_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

const GENERATOR = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3];

export function bech32Polymod(values: readonly number[]): number {
  let chk = 1;
  for (const v of values) {
    const top = chk >>> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (let i = 0; i < 5; i++) if ((top >>> i) & 1) chk ^= GENERATOR[i]!;
  }
  return chk >>> 0;
}

export function hrpExpand(hrp: string): number[] {
  const out: number[] = [];
  for (let i = 0; i < hrp.length; i++) out.push(hrp.charCodeAt(i) >> 5);
  out.push(0);
  for (let i = 0; i < hrp.length; i++) out.push(hrp.charCodeAt(i) & 31);
  return out;
}

export function createChecksum(hrp: string, data: readonly number[]): number[] {
  const mod = bech32Polymod([...hrpExpand(hrp), ...data, 0, 0, 0, 0, 0, 0]) ^ 1;
  const out: number[] = [];
  for (let i = 0; i < 6; i++) out.push((mod >>> (5 * (5 - i))) & 31);
  return out;
}

// Regroups bits; with `pad` the last group is filled with zeros, without it leftover bits are
// dropped.
export function convertBits(data: ArrayLike<number>, from: number, to: number, pad: boolean): number[] {
  let acc = 0;
  let bits = 0;
  const out: number[] = [];
  const max = (1 << to) - 1;
  for (let i = 0; i < data.length; i++) {
    acc = (acc << from) | data[i]!;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push((acc >>> bits) & max);
    }
    acc &= (1 << bits) - 1;
  }
  if (pad && bits > 0) out.push((acc << (to - bits)) & max);
  return out;
}

export function bech32Encode(hrp: string, bytes: Uint8Array): string {
  const data = convertBits(bytes, 8, 5, true);
  const all = [...data, ...createChecksum(hrp, data)];
  return hrp + "1" + all.map((v) => BECH32_CHARSET[v]).join("");
}

// The data bytes of a bech32 text; the human-readable part is not compared.
export function bech32Decode(text: string): Uint8Array {
  const lower = text.toLowerCase();
  const sep = lower.lastIndexOf("1");
  if (sep < 1 || sep + 7 > lower.length) throw new Error("invalid bech32 string");
  const hrp = lower.slice(0, sep);
  const data: number[] = [];
  for (const ch of lower.slice(sep + 1)) {
    const v = BECH32_CHARSET.indexOf(ch);
    if (v < 0) throw new Error("invalid bech32 character");
    data.push(v);
  }
  if (bech32Polymod([...hrpExpand(hrp), ...data]) !== 1) throw new Error("invalid bech32 checksum");
  return Uint8Array.from(convertBits(data.slice(0, -6), 5, 8, false));
}

export function stripHexPrefix(text: string): string {
  return text.startsWith("0x") || text.startsWith("0X") ? text.slice(2) : text;
}

const HEX = /^[0-9a-fA-F]*$/;

// The transaction module's hexadecimal reader. With an expected length: a leading "intent_" or
// "session_" and then a lower-case "0x" are removed, and the digits must give exactly that many
// bytes. Without one it never fails: an odd count gets a leading "0" and a non-digit reads as 0.
export function hexBytes(text: string, expected?: number): Uint8Array {
  let t = text.trim();
  if (expected !== undefined) {
    if (t.startsWith("intent_")) t = t.slice(7);
    else if (t.startsWith("session_")) t = t.slice(8);
  }
  if (t.startsWith("0x")) t = t.slice(2);
  if (expected !== undefined) {
    if (t.length % 2 !== 0 || !HEX.test(t)) throw new Error("storage id is not hex");
    if (t.length / 2 !== expected) throw new Error(`storage id must be ${expected} bytes, got ${t.length / 2}`);
  } else if (t.length % 2 !== 0) {
    t = "0" + t;
  }
  const out = new Uint8Array(t.length / 2);
  for (let i = 0; i < out.length; i++) {
    const v = parseInt(t.slice(2 * i, 2 * i + 2), 16);
    out[i] = Number.isNaN(v) ? 0 : v;
  }
  return out;
}

export function addressToBech32(hex: string): string {
  return bech32Encode(BECH32_HRP, hexBytes(hex, 20));
}

export const bech32 = addressToBech32;

export function operatorToBech32(hex: string): string {
  return bech32Encode(BECH32_VALOPER_HRP, hexBytes(hex, 20));
}

export function toValoper(text: string): string {
  if (text.startsWith(BECH32_VALOPER_HRP)) return text;
  const lower = text.toLowerCase();
  if ((lower.startsWith("cosmos") || lower.startsWith("0x")) && !text.startsWith("0x")) {
    throw new Error(`expected an operator address, got ${text}`);
  }
  return operatorToBech32(text);
}

export function addressToBytes(text: string): Uint8Array {
  const t = text.trim();
  if (t.toLowerCase().startsWith("cosmos1")) {
    const bytes = bech32Decode(t);
    if (bytes.length !== 20) throw new Error("address must decode to 20 bytes");
    return bytes;
  }
  return hexBytes(t, 20);
}

// A bech32 account address for a 0x address; a text already in bech32 is kept.
export function accountBech32(address: string): string {
  const t = address.trim();
  return t.toLowerCase().startsWith("cosmos1") ? bech32Encode(BECH32_HRP, addressToBytes(t)) : addressToBech32(t);
}
