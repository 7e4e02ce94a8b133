// Seeded random JSON values for robustness tables: the same seed gives the same values.
// Seeded numbers in [0, 1) (xorshift32): the same seed gives the same sequence.
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 0x100000000;
  };
}

export function randomJsonSource(seed: number) {
  const next = seededRandom(seed);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)] as T;
  const keys = ["wallets", "mining", "stake", "capacity", "address", "privateKey", "mnemonic", "hdIndex", "chainUrl", "salt", "hash", "iterations", "failures", "lockedUntil", "x"];
  const value = (depth: number): unknown => {
    const kind = depth > 3 ? pick(["null", "bool", "number", "text"]) : pick(["null", "bool", "number", "text", "list", "object", "object"]);
    switch (kind) {
      case "null":
        return null;
      case "bool":
        return next() < 0.5;
      case "number":
        return pick([0, -1, 1.5, 1e308, 50_000_000_000, 210000, Math.floor(next() * 1e6)]);
      case "text":
        return pick(["", "safe:", "300", "0x", "AAAA", "\u0000", "💥", "https://x/rpc"]);
      case "list":
        return Array.from({ length: Math.floor(next() * 4) }, () => value(depth + 1));
      default:
        return Object.fromEntries(Array.from({ length: Math.floor(next() * 5) }, () => [pick(keys), value(depth + 1)]));
    }
  };
  return { value: () => value(0), text: () => pick(["{", "[", "nul", '"', "}", "1e999"]) };
}
