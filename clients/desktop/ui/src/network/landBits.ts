// The world's land as a 240 x 120 bitmap of 1.5-degree cells (column 0 at 180 W, row 0 at 90 N):
// cell (c, r) is bit i = r * 240 + c, in byte i / 8 at bit i % 8 from the least significant.
import { LAND_BITS_BASE64 } from "./landBitsData";

export { LAND_BITS_BASE64 };
export const WORLD_DOTS_COLS = 240;
export const WORLD_DOTS_ROWS = 120;
export const WORLD_DOT_DEGREES = 1.5;

let decoded: Uint8Array | null = null;

export function bits(): Uint8Array {
  if (decoded) return decoded;
  const text = LAND_BITS_BASE64 + "=".repeat((4 - (LAND_BITS_BASE64.length % 4)) % 4);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  decoded = out;
  return out;
}

export function isLandDot(c: number, r: number): boolean {
  if (!Number.isInteger(c) || !Number.isInteger(r) || c < 0 || r < 0 || c >= WORLD_DOTS_COLS || r >= WORLD_DOTS_ROWS) return false;
  const i = r * WORLD_DOTS_COLS + c;
  return ((bits()[i >> 3]! >> (i & 7)) & 1) === 1;
}

// A cell's centre.
export function landDotCenter(c: number, r: number): { lat: number; lon: number } {
  return { lat: 90 - (r + 0.5) * WORLD_DOT_DEGREES, lon: -180 + (c + 0.5) * WORLD_DOT_DEGREES };
}
