// The next address of a phrase: one index above the highest index among the wallets of that
// seed; an index whose address is already a wallet here (compared without case) is skipped, at
// most MAX_SKIPPED_INDEXES times, after which nothing is derived rather than a second copy.
import type { WalletRecord } from "../../../state/types";

export const MAX_SKIPPED_INDEXES = 100;

export function nextSubIndex(wallets: readonly Pick<WalletRecord, "seedId" | "hdIndex">[], seedId: string): number {
  let highest = -1;
  for (const w of wallets) {
    if (w.seedId !== seedId) continue;
    const index = typeof w.hdIndex === "number" && Number.isSafeInteger(w.hdIndex) && w.hdIndex >= 0 ? w.hdIndex : 0;
    highest = Math.max(highest, index);
  }
  return highest + 1;
}

export interface DerivedAddress {
  index: number;
  address: string;
  privateKey: string;
}

// The first free index from `start`, or null when MAX_SKIPPED_INDEXES indexes in a row are taken.
export function firstFreeDerivation(start: number, taken: readonly string[], derive: (index: number) => { address: string; privateKey: string }): DerivedAddress | null {
  const known = new Set(taken.map((a) => a.toLowerCase()));
  for (let index = start, skipped = 0; skipped <= MAX_SKIPPED_INDEXES; index++, skipped++) {
    const key = derive(index);
    if (!known.has(key.address.toLowerCase())) return { index, ...key };
  }
  return null;
}
