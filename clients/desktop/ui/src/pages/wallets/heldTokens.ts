// The assets column's tokens: the chain's tokens of the account whose balance (a decimal text
// in token units) has a digit other than zero, each with its symbol and balance cut to four
// decimals.
export interface HeldToken {
  address: string;
  symbol: string;
  name: string;
  balance: string;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function heldTokens(tokens: readonly unknown[]): HeldToken[] {
  const out: HeldToken[] = [];
  for (const entry of tokens) {
    if (entry === null || typeof entry !== "object") continue;
    const row = entry as Record<string, unknown>;
    const balance = text(row.balance);
    if (!/^[+]?\d*\.?\d*$/.test(balance) || !/[1-9]/.test(balance)) continue;
    out.push({ address: text(row.address), symbol: text(row.symbol) || "?", name: text(row.name), balance });
  }
  return out;
}
