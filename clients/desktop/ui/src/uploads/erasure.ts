import { galExp, gfInv, gfMul, gfMulTable, gfMulTable16 } from "./galois";
import { applyRowsKernel } from "./galoisKernel";

// The Reed-Solomon code of stored segments: k data and m parity shards over GF(2^8) (the system
// uses k = 4, m = 2), any k of which rebuild the segment. The miner's repair rebuilds lost
// shards with the same generator, so every byte of it is part of the stored format.
//
//   generator := V * inverse(top k x k of V), V[r][c] = r^c for r < k + m, c < k
//                (systematic: the top k rows are the identity; for 4 + 2 the parity rows are
//                (27, 28, 18, 20) and (28, 27, 20, 18))
//   shards    := a segment of L bytes, zero-filled to k * ceil(L / k), cut into k data shards of
//                ceil(L / k) bytes, then parity[j][b] = XOR over i of G[k + j][i] * data[i][b]
//
// The zero fill lives only in the last data shards; the decoder, told the segment's length,
// cuts it off again.

export type Matrix = Uint8Array[];
// One entry per shard in shard order; null (or absent) for a shard that is missing.
export type ShardSlots = ReadonlyArray<Uint8Array | null | undefined>;

function matrixProduct(a: Matrix, b: Matrix): Matrix {
  const cols = b[0]?.length ?? 0;
  return a.map((row) => {
    const out = new Uint8Array(cols);
    for (let c = 0; c < cols; c++) {
      let acc = 0;
      for (let i = 0; i < row.length; i++) acc ^= gfMul(row[i]!, b[i]![c]!);
      out[c] = acc;
    }
    return out;
  });
}

// Gauss-Jordan elimination on a copy; null when the matrix is singular.
export function invertMatrix(rows: ReadonlyArray<ArrayLike<number>>, n: number): Matrix | null {
  const a: Matrix = Array.from({ length: n }, (_, r) => Uint8Array.from({ length: n }, (_, c) => rows[r]![c]!));
  const inv: Matrix = Array.from({ length: n }, (_, r) => {
    const row = new Uint8Array(n);
    row[r] = 1;
    return row;
  });
  for (let c = 0; c < n; c++) {
    let pivot = c;
    while (pivot < n && a[pivot]![c] === 0) pivot++;
    if (pivot === n) return null;
    if (pivot !== c) {
      [a[pivot], a[c]] = [a[c]!, a[pivot]!];
      [inv[pivot], inv[c]] = [inv[c]!, inv[pivot]!];
    }
    const scale = gfMulTable(gfInv(a[c]![c]!));
    const ac = a[c]!;
    const ic = inv[c]!;
    for (let i = 0; i < n; i++) {
      ac[i] = scale[ac[i]!]!;
      ic[i] = scale[ic[i]!]!;
    }
    for (let r = 0; r < n; r++) {
      const f = a[r]![c]!;
      if (r === c || f === 0) continue;
      const t = gfMulTable(f);
      const ar = a[r]!;
      const ir = inv[r]!;
      for (let i = 0; i < n; i++) {
        ar[i]! ^= t[ac[i]!]!;
        ir[i]! ^= t[ic[i]!]!;
      }
    }
  }
  return inv;
}

const generators = new Map<string, Matrix>();

export function buildEncodingMatrix(k: number, m: number): Matrix {
  const key = `${k}+${m}`;
  const cached = generators.get(key);
  if (cached) return cached.map((row) => row.slice());
  const vandermonde: Matrix = Array.from({ length: k + m }, (_, r) => Uint8Array.from({ length: k }, (_, c) => galExp(r % 256, c)));
  const topInverse = invertMatrix(vandermonde.slice(0, k), k);
  if (!topInverse) throw new Error("erasure: top matrix is not invertible");
  const generator = matrixProduct(vandermonde, topInverse);
  generators.set(key, generator);
  return generator.map((row) => row.slice());
}

function checkGeometry(k: number, m: number): void {
  if (!Number.isSafeInteger(k) || !Number.isSafeInteger(m) || k < 1 || m < 0 || k + m > 256) {
    throw new Error(`invalid erasure geometry: ${k}+${m}`);
  }
}

// Four inputs, two bytes a look-up where every array can be read as 16-bit words (the byte
// order of the words does not matter: each byte's product stays in its own byte).
function applyRow4(row: Uint8Array, inputs: readonly Uint8Array[], out: Uint8Array, length: number): void {
  const [d0, d1, d2, d3] = inputs as [Uint8Array, Uint8Array, Uint8Array, Uint8Array];
  let from = 0;
  if ([...inputs, out].every((a) => a.byteOffset % 2 === 0)) {
    const words = length >> 1;
    const [w0, w1, w2, w3] = [d0, d1, d2, d3].map((d) => new Uint16Array(d.buffer, d.byteOffset, words)) as [Uint16Array, Uint16Array, Uint16Array, Uint16Array];
    const wo = new Uint16Array(out.buffer, out.byteOffset, words);
    const [t0, t1, t2, t3] = Array.from(row, (c) => gfMulTable16(c)) as [Uint16Array, Uint16Array, Uint16Array, Uint16Array];
    for (let w = 0; w < words; w++) wo[w] = t0[w0[w]!]! ^ t1[w1[w]!]! ^ t2[w2[w]!]! ^ t3[w3[w]!]!;
    from = words * 2;
  }
  const [t0, t1, t2, t3] = Array.from(row, (c) => gfMulTable(c)) as [Uint8Array, Uint8Array, Uint8Array, Uint8Array];
  for (let b = from; b < length; b++) out[b] = t0[d0[b]!]! ^ t1[d1[b]!]! ^ t2[d2[b]!]! ^ t3[d3[b]!]!;
}

// outputs[t][b] = XOR over j of rows[t][j] * inputs[j][b], for b < length: by the SIMD kernel
// where it runs, else by the script's tables.
function applyRows(rows: Matrix, inputs: readonly Uint8Array[], outputs: readonly Uint8Array[], length: number): void {
  if (!applyRowsKernel(rows, inputs, outputs, length)) applyRowsScript(rows, inputs, outputs, length);
}

export function applyRowsScript(rows: Matrix, inputs: readonly Uint8Array[], outputs: readonly Uint8Array[], length: number): void {
  rows.forEach((row, t) => {
    const out = outputs[t]!;
    if (inputs.length === 4) {
      applyRow4(row, inputs, out, length);
      return;
    }
    const tables = Array.from(row, (c) => gfMulTable(c));
    out.fill(0, 0, length);
    inputs.forEach((input, j) => {
      const table = tables[j]!;
      for (let b = 0; b < length; b++) out[b]! ^= table[input[b]!]!;
    });
  });
}

// The k + m shards of `data`, each owning its memory. `into`, when given, offers per shard a
// buffer of the caller's to write that shard over (whatever it held before): one exactly a
// shard long is used (the shard is then a fresh view of all of it), any other entry is left and
// the shard made anew.
export function encodeShards(data: Uint8Array, k: number, m: number, into?: readonly (Uint8Array | null | undefined)[]): Uint8Array[] {
  return encode(data, k, m, false, undefined, into);
}

// The same shards, the data shards that lie whole in `data` as views of it rather than copies
// (for a caller that only reads them, such as planning, which hashes them). `parityInto`, when
// given, is m buffers of at least one shard's length that the parity is written over, the
// parity shards then being views of their starts.
export function encodeShardViews(data: Uint8Array, k: number, m: number, parityInto?: readonly Uint8Array[]): Uint8Array[] {
  return encode(data, k, m, true, parityInto);
}

// The k + m shards of `data` a piece at a time, for a caller that reads each piece once (planning,
// which only hashes them): `take` is given, for each `piece` bytes of the shards in turn (the last
// what remains), the k + m pieces at offset `at` of every shard, in buffers it must not keep: the
// data shards' pieces as views of `data` where they lie whole in it, else zero-filled copies, and
// the parity written over the same m buffers each time. Its memory is a few pieces whatever the
// segment's length; a segment of no bytes has no pieces.
export function encodeInPieces(data: Uint8Array, k: number, m: number, piece: number, take: (pieces: Uint8Array[], at: number) => void): void {
  checkGeometry(k, m);
  if (!Number.isSafeInteger(piece) || piece <= 0) throw new Error(`invalid shard piece: ${piece}`);
  const shardLength = shardLengthOf(data.length, k);
  const size = Math.min(piece, shardLength);
  const rows = buildEncodingMatrix(k, m).slice(k);
  const parity = Array.from({ length: m }, () => new Uint8Array(size));
  const copies: (Uint8Array | undefined)[] = [];
  for (let at = 0; at < shardLength; at += size) {
    const n = Math.min(size, shardLength - at);
    const inputs = Array.from({ length: k }, (_, i) => {
      const start = i * shardLength + at;
      if (start + n <= data.length) return data.subarray(start, start + n);
      const copy = (copies[i] ??= new Uint8Array(size)).subarray(0, n);
      copy.fill(0);
      if (start < data.length) copy.set(data.subarray(start));
      return copy;
    });
    const outputs = parity.map((p) => p.subarray(0, n));
    applyRows(rows, inputs, outputs, n);
    take([...inputs, ...outputs], at);
  }
}

// The length of each of the k + m shards of a segment of `length` bytes.
export function shardLengthOf(length: number, k: number): number {
  return Math.ceil(length / k);
}

function encode(data: Uint8Array, k: number, m: number, views: boolean, parityInto?: readonly Uint8Array[], into?: readonly (Uint8Array | null | undefined)[]): Uint8Array[] {
  checkGeometry(k, m);
  const shardLength = shardLengthOf(data.length, k);
  // Shard `i`'s buffer: the caller's when it offered one a shard long, else a fresh one.
  const offered = (i: number): { shard: Uint8Array; fresh: boolean } => {
    const buffer = into?.[i];
    return buffer && buffer.length === shardLength ? { shard: buffer.subarray(0, shardLength), fresh: false } : { shard: new Uint8Array(shardLength), fresh: true };
  };
  const shards: Uint8Array[] = [];
  for (let i = 0; i < k; i++) {
    const start = i * shardLength;
    if (views && start + shardLength <= data.length) {
      shards.push(data.subarray(start, start + shardLength));
      continue;
    }
    const { shard, fresh } = offered(i);
    const piece = start < data.length ? data.subarray(start, Math.min(start + shardLength, data.length)) : data.subarray(0, 0);
    shard.set(piece);
    // A buffer used before still holds its old bytes past the segment's end.
    if (!fresh) shard.fill(0, piece.length);
    shards.push(shard);
  }
  const given = parityInto?.length === m && parityInto.every((p) => p.length >= shardLength);
  const parity = Array.from({ length: m }, (_, j) => (given ? parityInto![j]!.subarray(0, shardLength) : offered(k + j).shard));
  applyRows(buildEncodingMatrix(k, m).slice(k), shards, parity, shardLength);
  return [...shards, ...parity];
}

// The segment of `segmentLength` bytes, or null: for a list that is not k + m entries long,
// fewer than k present shards, first k present shards of different lengths, a segment longer than the
// k data shards hold, or a singular selection. Callers check each shard against its shard hash
// first; nothing here verifies content.
export function decodeShards(shards: ShardSlots, k: number, m: number, segmentLength: number): Uint8Array | null {
  checkGeometry(k, m);
  if (shards.length !== k + m) return null;
  const present: number[] = [];
  shards.forEach((s, i) => {
    if (s instanceof Uint8Array) present.push(i);
  });
  if (present.length < k) return null;
  // Only the first k present shards are read; a parity shard that is not needed is not judged.
  const picked = present.slice(0, k);
  const shardLength = shards[picked[0]!]!.length;
  if (picked.some((i) => shards[i]!.length !== shardLength)) return null;
  if (!Number.isSafeInteger(segmentLength) || segmentLength < 0 || segmentLength > k * shardLength) return null;
  const out = new Uint8Array(segmentLength);
  const data: Uint8Array[] = [];
  if (picked.every((i, at) => i === at)) {
    for (let i = 0; i < k; i++) data.push(shards[i]!);
  } else {
    const generator = buildEncodingMatrix(k, m);
    const inverse = invertMatrix(
      picked.map((i) => generator[i]!),
      k,
    );
    if (!inverse) return null;
    const inputs = picked.map((i) => shards[i]!);
    const missing: number[] = [];
    for (let i = 0; i < k; i++) {
      const shard = shards[i];
      if (shard instanceof Uint8Array) data.push(shard);
      else {
        missing.push(i);
        data.push(new Uint8Array(shardLength));
      }
    }
    applyRows(
      missing.map((i) => inverse[i]!),
      inputs,
      missing.map((i) => data[i]!),
      shardLength,
    );
  }
  for (let i = 0; i < k; i++) {
    const at = i * shardLength;
    if (at >= segmentLength) break;
    out.set(data[i]!.subarray(0, Math.min(shardLength, segmentLength - at)), at);
  }
  return out;
}
