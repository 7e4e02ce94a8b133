// A small writer of WebAssembly binaries, enough for the modules built at run time (the leaf
// hasher, leafSha256Module.ts, and the erasure code's rows, galoisKernel.ts): function bodies
// written instruction by instruction, and a module of types, one exported memory, functions,
// exports and active data segments.
//
//   module   := magic "\0asm" version 1, then sections in id order
//   section  := id (1 byte) size (LEB128) contents
//   vector   := count (LEB128) items
//
// Only the forms used here are written; an instruction's opcode is given by the caller.

export const I32 = 0x7f;
export const V128 = 0x7b;

// Core opcodes.
export const OP = {
  block: 0x02,
  loop: 0x03,
  if: 0x04,
  end: 0x0b,
  br: 0x0c,
  brIf: 0x0d,
  call: 0x10,
  select: 0x1b,
  localGet: 0x20,
  localSet: 0x21,
  localTee: 0x22,
  i32Load: 0x28,
  i32Store: 0x36,
  i32Store8: 0x3a,
  i32Const: 0x41,
  i32Eqz: 0x45,
  i32LtU: 0x49,
  i32GeU: 0x4f,
  i32Add: 0x6a,
  i32Sub: 0x6b,
  i32And: 0x71,
  i32Or: 0x72,
  i32Xor: 0x73,
  i32Shl: 0x74,
  i32ShrU: 0x76,
  i32Rotl: 0x77,
  i32Rotr: 0x78,
} as const;

// Opcodes after the 0xfd (SIMD) prefix.
export const SIMD = {
  v128Load: 0x00,
  v128Store: 0x0b,
  i8x16Shuffle: 0x0d,
  i8x16Swizzle: 0x0e,
  i32x4Splat: 0x11,
  v128And: 0x4e,
  v128Or: 0x50,
  v128Xor: 0x51,
  v128Bitselect: 0x52,
  i8x16ShrU: 0x6d,
  i32x4Shl: 0xab,
  i32x4ShrU: 0xad,
  i32x4Add: 0xae,
} as const;

// Opcodes after the 0xfc (bulk memory) prefix.
const MEMORY_COPY = 10;
const MEMORY_FILL = 11;
const EMPTY_BLOCK = 0x40;

function unsignedLeb(out: number[], value: number): void {
  let v = value >>> 0;
  do {
    const byte = v & 0x7f;
    v >>>= 7;
    out.push(v === 0 ? byte : byte | 0x80);
  } while (v !== 0);
}

function signedLeb(out: number[], value: number): void {
  let v = value | 0;
  for (;;) {
    const byte = v & 0x7f;
    v >>= 7;
    const done = (v === 0 && (byte & 0x40) === 0) || (v === -1 && (byte & 0x40) !== 0);
    out.push(done ? byte : byte | 0x80);
    if (done) return;
  }
}

// One function's body: its locals (after the parameters) and its instructions.
export class FunctionBody {
  readonly code: number[] = [];
  private readonly locals: number[] = [];

  constructor(readonly params: number) {}

  // A new local of the type; its index.
  local(type: number): number {
    this.locals.push(type);
    return this.params + this.locals.length - 1;
  }

  op(opcode: number): this {
    this.code.push(opcode);
    return this;
  }

  // An instruction with one index after it: a local's or a function's.
  private indexed(opcode: number, index: number): this {
    this.code.push(opcode);
    unsignedLeb(this.code, index);
    return this;
  }

  get(index: number): this {
    return this.indexed(OP.localGet, index);
  }

  set(index: number): this {
    return this.indexed(OP.localSet, index);
  }

  tee(index: number): this {
    return this.indexed(OP.localTee, index);
  }

  i32(value: number): this {
    this.code.push(OP.i32Const);
    signedLeb(this.code, value);
    return this;
  }

  call(index: number): this {
    return this.indexed(OP.call, index);
  }

  // A load or store: the opcode, log2 of the alignment hint and the constant offset.
  memory(opcode: number, alignLog2: number, offset: number): this {
    this.code.push(opcode, alignLog2);
    unsignedLeb(this.code, offset);
    return this;
  }

  simd(opcode: number): this {
    this.code.push(0xfd);
    unsignedLeb(this.code, opcode);
    return this;
  }

  simdMemory(opcode: number, alignLog2: number, offset: number): this {
    this.simd(opcode);
    this.code.push(alignLog2);
    unsignedLeb(this.code, offset);
    return this;
  }

  // i8x16.shuffle of the two vectors on the stack: each result byte's index into the 32 bytes of both.
  shuffle(lanes: readonly number[]): this {
    this.simd(SIMD.i8x16Shuffle);
    this.code.push(...lanes);
    return this;
  }

  memoryCopy(): this {
    this.code.push(0xfc, MEMORY_COPY, 0, 0);
    return this;
  }

  memoryFill(): this {
    this.code.push(0xfc, MEMORY_FILL, 0);
    return this;
  }

  // Runs `body` in a block with a loop inside: `br 0` in it repeats, `br 1` leaves.
  loop(body: () => void): this {
    this.code.push(OP.block, EMPTY_BLOCK, OP.loop, EMPTY_BLOCK);
    body();
    this.code.push(OP.end, OP.end);
    return this;
  }

  // Runs `body` when the value on the stack is not zero.
  when(body: () => void): this {
    this.code.push(OP.if, EMPTY_BLOCK);
    body();
    this.code.push(OP.end);
    return this;
  }

  // The body as the code section stores it: size, locals grouped by run of equal type, instructions, end.
  encode(): number[] {
    const groups: [number, number][] = [];
    for (const type of this.locals) {
      const last = groups[groups.length - 1];
      if (last && last[1] === type) last[0]++;
      else groups.push([1, type]);
    }
    const inner: number[] = [];
    unsignedLeb(inner, groups.length);
    for (const [count, type] of groups) {
      unsignedLeb(inner, count);
      inner.push(type);
    }
    inner.push(...this.code, OP.end);
    const out: number[] = [];
    unsignedLeb(out, inner.length);
    return out.concat(inner);
  }
}

export interface WasmFunction {
  params: number[];
  body: FunctionBody;
  // Exported under this name when given.
  exportAs?: string;
}

export interface WasmModuleSpec {
  // Memory in 64 KiB pages, exported as "memory".
  memoryPages: { initial: number; maximum: number };
  functions: WasmFunction[];
  data: { offset: number; bytes: Uint8Array }[];
}

function vector(items: number[][]): number[] {
  const out: number[] = [];
  unsignedLeb(out, items.length);
  for (const item of items) out.push(...item);
  return out;
}

function section(id: number, contents: number[]): number[] {
  const out = [id];
  unsignedLeb(out, contents.length);
  return out.concat(contents);
}

function name(text: string): number[] {
  const bytes = [...new TextEncoder().encode(text)];
  const out: number[] = [];
  unsignedLeb(out, bytes.length);
  return out.concat(bytes);
}

// Every function returns nothing; functions with the same parameters share a type.
export function emitModule(spec: WasmModuleSpec): Uint8Array<ArrayBuffer> {
  const typeKeys: string[] = [];
  const typeOf = spec.functions.map((f) => {
    const key = f.params.join(",");
    if (!typeKeys.includes(key)) typeKeys.push(key);
    return typeKeys.indexOf(key);
  });
  const types = typeKeys.map((key) => {
    const params = key === "" ? [] : key.split(",").map(Number);
    return [0x60, ...vector(params.map((p) => [p])), 0];
  });
  const memory = [1, 0x01];
  unsignedLeb(memory, spec.memoryPages.initial);
  unsignedLeb(memory, spec.memoryPages.maximum);
  const exports: number[][] = [[...name("memory"), 0x02, 0]];
  spec.functions.forEach((f, i) => {
    if (f.exportAs === undefined) return;
    const entry = [...name(f.exportAs), 0x00];
    unsignedLeb(entry, i);
    exports.push(entry);
  });
  const data = spec.data.map(({ offset, bytes }) => {
    const entry = [0, OP.i32Const];
    signedLeb(entry, offset);
    entry.push(OP.end);
    unsignedLeb(entry, bytes.length);
    return entry.concat([...bytes]);
  });
  const out = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
  out.push(...section(1, vector(types)));
  out.push(...section(3, vector(typeOf.map((t) => [t]))));
  out.push(...section(5, memory));
  out.push(...section(7, vector(exports)));
  out.push(...section(10, vector(spec.functions.map((f) => f.body.encode()))));
  if (data.length > 0) out.push(...section(11, vector(data)));
  return Uint8Array.from(out);
}
