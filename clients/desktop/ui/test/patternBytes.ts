// Reproducible file contents for the upload tests: `size` bytes from a linear congruential
// sequence started at `seed`, each its state's top byte.
export function patternBytes(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}
