// Arithmetic in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and the
// generator 2: addition is XOR, multiplication goes through the logarithm tables. The exponent
// table is doubled (512 entries) so that a sum of two logarithms indexes it without a modulo.

export const GF_SIZE = 256;
export const GF_POLY = 285;

export const gfExp = new Uint8Array(512);
export const gfLog = new Uint8Array(256);

{
  let x = 1;
  for (let r = 0; r < 255; r++) {
    gfExp[r] = x;
    gfLog[x] = r;
    x <<= 1;
    if (x >= GF_SIZE) x ^= GF_POLY;
  }
  for (let r = 255; r < 512; r++) gfExp[r] = gfExp[r - 255]!;
}

export function gfMul(a: number, b: number): number {
  if (a === 0 || b === 0) return 0;
  return gfExp[gfLog[a]! + gfLog[b]!]!;
}

export function gfInv(a: number): number {
  if (a === 0) throw new Error("Zelk: inverse of zero");
  return gfExp[255 - gfLog[a]!]!;
}

// a^n; a^0 is 1 also for a = 0.
export function galExp(a: number, n: number): number {
  if (n === 0) return 1;
  if (a === 0) return 0;
  return gfExp[(gfLog[a]! * n) % 255]!;
}

const mulTables = new Map<number, Uint8Array>();

// The 256 products c * x, for table look-ups in the shard loops.
export function gfMulTable(c: number): Uint8Array {
  let table = mulTables.get(c);
  if (!table) {
    table = new Uint8Array(256);
    for (let x = 0; x < 256; x++) table[x] = gfMul(c, x);
    mulTables.set(c, table);
  }
  return table;
}

const wideTables = new Map<number, Uint16Array>();
const WIDE_TABLES_KEPT = 32;

// The products of c with both bytes of a 16-bit word at once (c * low | (c * high) << 8), for
// loops that read two bytes a look-up. 128 KiB each; only the most recent few are kept.
export function gfMulTable16(c: number): Uint16Array {
  let table = wideTables.get(c);
  if (!table) {
    const narrow = gfMulTable(c);
    table = new Uint16Array(65536);
    for (let hi = 0; hi < 256; hi++) {
      const high = narrow[hi]! << 8;
      for (let lo = 0; lo < 256; lo++) table[(hi << 8) | lo] = high | narrow[lo]!;
    }
    if (wideTables.size >= WIDE_TABLES_KEPT) wideTables.clear();
    wideTables.set(c, table);
  }
  return table;
}
