// The protobuf wire form the client writes and reads by itself: a writer of the few field kinds
// its messages use, and a reader that keeps every field in order of appearance (repeats too),
// so checks can see a field a gateway appended.
import { utf8Bytes, utf8Text } from "../../encoding/base64";

export type ByteInput = Uint8Array | readonly number[];

export function concat(parts: readonly ByteInput[]): Uint8Array {
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function utf8(text: string): Uint8Array {
  return utf8Bytes(text);
}

const TWO_64 = 1n << 64n;

// Unsigned base-128, low group first; takes arbitrary-precision integers.
export function varint(value: bigint | number): Uint8Array {
  let v = BigInt(value);
  if (v < 0n) throw new Error("varint of a negative number");
  const out: number[] = [];
  while (v >= 0x80n) {
    out.push(Number(v & 0x7fn) | 0x80);
    v >>= 7n;
  }
  out.push(Number(v));
  return Uint8Array.from(out);
}

export const encodeVarint = varint;

export function tag(field: number, wire: number): Uint8Array {
  return varint(field * 8 + wire);
}

export function fieldBytes(field: number, bytes: ByteInput): Uint8Array {
  return concat([tag(field, 2), varint(bytes.length), bytes]);
}

export const encodeBytesField = fieldBytes;

export function fieldString(field: number, text: string | null | undefined): Uint8Array {
  if (text === undefined || text === null || text === "") return new Uint8Array(0);
  return fieldBytes(field, utf8(text));
}

export function fieldUint(field: number, value: bigint | number | null | undefined): Uint8Array {
  if (value === undefined || value === null) return new Uint8Array(0);
  const v = BigInt(value);
  if (v === 0n) return new Uint8Array(0);
  return concat([tag(field, 0), varint(v)]);
}

export function fieldRepeated(field: number, items: readonly ByteInput[]): Uint8Array {
  return concat(items.map((item) => fieldBytes(field, item)));
}

export function fieldRepeatedString(field: number, items: readonly string[]): Uint8Array {
  return fieldRepeated(field, items.map(utf8));
}

export function coin(denom: string, amount: string): Uint8Array {
  return concat([fieldString(1, denom), fieldString(2, amount)]);
}

export function fieldCoin(field: number, amount: string, denom = "wei"): Uint8Array {
  return fieldBytes(field, coin(denom, amount));
}

// Wire type 0 of the value modulo 2^64: negative numbers as two's complement.
export function fieldInt64Like(field: number, value: bigint | number | null | undefined): Uint8Array {
  if (value === undefined || value === null) return new Uint8Array(0);
  const v = BigInt(typeof value === "number" ? Math.trunc(value) : value);
  if (v === 0n) return new Uint8Array(0);
  return concat([tag(field, 0), varint(((v % TWO_64) + TWO_64) % TWO_64)]);
}

export function any(typeUrl: string, value: ByteInput): Uint8Array {
  return concat([fieldString(1, typeUrl), fieldBytes(2, value)]);
}

// Reading.

export interface WireField {
  field: number;
  wire: number;
  // Wire type 0.
  value?: bigint;
  // Wire type 2.
  bytes?: Uint8Array;
}

const MAX_VARINT_GROUPS = 10;
const MAX_TAG = 65_535;

export function readVarint(buf: Uint8Array, at: number): { value: bigint; next: number } {
  let value = 0n;
  let shift = 0n;
  for (let i = 0; i < MAX_VARINT_GROUPS; i++) {
    if (at + i >= buf.length) throw new Error("truncated protobuf varint");
    const b = buf[at + i]!;
    value |= BigInt(b & 0x7f) << shift;
    if ((b & 0x80) === 0) return { value, next: at + i + 1 };
    shift += 7n;
  }
  throw new Error("protobuf varint is too long");
}

export function parseWireFields(buf: Uint8Array): WireField[] {
  const out: WireField[] = [];
  let at = 0;
  while (at < buf.length) {
    const t = readVarint(buf, at);
    at = t.next;
    if (t.value > BigInt(MAX_TAG)) throw new Error("invalid protobuf tag");
    const key = Number(t.value);
    const field = key >>> 3;
    const wire = key & 7;
    if (wire === 0) {
      const v = readVarint(buf, at);
      at = v.next;
      out.push({ field, wire, value: v.value });
    } else if (wire === 2) {
      const len = readVarint(buf, at);
      at = len.next;
      if (len.value > BigInt(buf.length)) throw new Error("protobuf field length out of range");
      const end = at + Number(len.value);
      if (end > buf.length) throw new Error("truncated protobuf field");
      out.push({ field, wire, bytes: buf.slice(at, end) });
      at = end;
    } else if (wire === 1 || wire === 5) {
      const size = wire === 1 ? 8 : 4;
      if (at + size > buf.length) throw new Error("truncated protobuf fixed field");
      at += size;
    } else {
      throw new Error(`unsupported protobuf wire type ${wire}`);
    }
  }
  return out;
}

// All byte payloads of one field number, in order.
export function bytesField(fields: readonly WireField[], field: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (const f of fields) if (f.field === field && f.wire === 2 && f.bytes) out.push(f.bytes);
  return out;
}

export function firstBytes(fields: readonly WireField[], field: number): Uint8Array | undefined {
  return bytesField(fields, field)[0];
}

export function stringField(fields: readonly WireField[], field: number): string {
  const first = firstBytes(fields, field);
  return first ? utf8Text(first) : "";
}

export function varintField(fields: readonly WireField[], field: number): bigint {
  for (const f of fields) if (f.field === field && f.wire === 0 && f.value !== undefined) return f.value;
  return 0n;
}

export function decodeAny(bytes: Uint8Array): { typeUrl: string; value: Uint8Array } {
  const fields = parseWireFields(bytes);
  return { typeUrl: stringField(fields, 1), value: firstBytes(fields, 2) ?? new Uint8Array(0) };
}

export function decodeCoin(bytes: Uint8Array): { denom: string; amount: string } {
  const fields = parseWireFields(bytes);
  return { denom: stringField(fields, 1), amount: stringField(fields, 2) };
}

export function sameBytes(a: Uint8Array | undefined, b: Uint8Array | undefined): boolean {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
