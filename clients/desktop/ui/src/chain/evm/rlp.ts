// Recursive-length-prefix encoding of byte strings and lists, as Ethereum transactions use it.
import { concat } from "../tx/protobuf";

export type RlpItem = Uint8Array | RlpItem[];

function lengthBytes(n: number): Uint8Array {
  const out: number[] = [];
  for (let v = n; v > 0; v = Math.floor(v / 256)) out.unshift(v % 256);
  return Uint8Array.from(out);
}

function withPrefix(short: number, long: number, payload: Uint8Array): Uint8Array {
  if (payload.length < 56) return concat([[short + payload.length], payload]);
  const len = lengthBytes(payload.length);
  return concat([[long + len.length], len, payload]);
}

export function rlpEncode(item: RlpItem): Uint8Array {
  if (Array.isArray(item)) return withPrefix(0xc0, 0xf7, concat(item.map(rlpEncode)));
  if (item.length === 1 && item[0]! < 0x80) return item;
  return withPrefix(0x80, 0xb7, item);
}

// A non-negative integer as its minimal big-endian bytes (0 is the empty string).
export function rlpInteger(value: bigint | number): Uint8Array {
  let v = BigInt(value);
  if (v < 0n) throw new Error("RLP integer must not be negative");
  const out: number[] = [];
  while (v > 0n) {
    out.unshift(Number(v & 0xffn));
    v >>= 8n;
  }
  return Uint8Array.from(out);
}
