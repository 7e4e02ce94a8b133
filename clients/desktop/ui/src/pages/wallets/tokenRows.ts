// The ERC-20 tokens a wallet page lists: the chain's token list of the account, then the user's
// custom tokens the chain list lacks, without the hidden ones (addresses compared without
// regard to case). The balance is decimal text in whole tokens, "" when unknown.
import { asObject } from "../../chain/answers";
import { ADDRESS_CHECKSUM_ERROR, readAddressField, shortAddress } from "../../format/address";
import type { CustomTokenRecord, HiddenTokenRecord } from "../../app/store/types";

export interface TokenRow {
  contract: string;
  symbol: string;
  name: string;
  decimals: number;
  balance: string;
  custom: boolean;
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

function decimalsOf(value: unknown): number {
  const n = typeof value === "number" ? value : Number(text(value));
  return Number.isInteger(n) && n >= 0 && n <= 77 ? n : 0;
}

export function chainTokenRow(raw: unknown): TokenRow | undefined {
  const o = asObject(raw);
  const contract = text(o.address) || text(o.contract_address) || text(o.contract);
  if (!/^0x[0-9a-fA-F]{40}$/.test(contract)) return undefined;
  const name = text(o.name);
  return { contract, symbol: text(o.symbol) || name || shortAddress(contract), name, decimals: decimalsOf(o.decimals), balance: text(o.balance), custom: false };
}

export function buildTokenRows(
  chainTokens: readonly unknown[],
  customTokens: readonly CustomTokenRecord[],
  customBalances: Readonly<Record<string, string>>,
  hidden: readonly HiddenTokenRecord[],
): TokenRow[] {
  const hiddenSet = new Set(hidden.map((h) => h.address.toLowerCase()));
  const rows: TokenRow[] = [];
  const seen = new Set<string>();
  for (const raw of chainTokens) {
    const row = chainTokenRow(raw);
    if (!row || seen.has(row.contract.toLowerCase())) continue;
    seen.add(row.contract.toLowerCase());
    rows.push(row);
  }
  for (const token of customTokens) {
    const key = token.address.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push({
      contract: token.address,
      symbol: token.symbol || token.name || shortAddress(token.address),
      name: token.name,
      decimals: decimalsOf(token.decimals),
      balance: customBalances[key] ?? "",
      custom: true,
    });
  }
  return rows.filter((row) => !hiddenSet.has(row.contract.toLowerCase()));
}

// The chain's token contracts of the account as read (before hiding), lower case.
export function tokenAddressSet(chainTokens: readonly unknown[], customTokens: readonly CustomTokenRecord[]): Set<string> {
  const out = new Set<string>();
  for (const raw of chainTokens) {
    const row = chainTokenRow(raw);
    if (row) out.add(row.contract.toLowerCase());
  }
  for (const token of customTokens) out.add(token.address.toLowerCase());
  return out;
}

export type TokenAddCheck = { kind: "error"; error: string } | { kind: "read"; address: string; hidden: boolean };

// The first steps of adding a token by its contract address: the form of the address, and
// whether it is already listed (a hidden one is restored instead).
export function checkTokenToAdd(input: string, listed: ReadonlySet<string>, hidden: readonly HiddenTokenRecord[]): TokenAddCheck {
  const address = input.trim();
  if (!/^0x[0-9a-fA-F]{40}$/.test(address)) return { kind: "error", error: "wallet_err_token_address" };
  if (readAddressField(address).kind === "miswritten") return { kind: "error", error: ADDRESS_CHECKSUM_ERROR };
  const isHidden = hidden.some((h) => h.address.toLowerCase() === address.toLowerCase());
  if (!isHidden && listed.has(address.toLowerCase())) return { kind: "error", error: "wallet_err_token_dup" };
  return { kind: "read", address, hidden: isHidden };
}
