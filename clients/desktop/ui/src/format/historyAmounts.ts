// What the history tells beside plain transfers: the storage fee of a storage order, the
// prepayment an upload session locked and its refund (matched by the session's creation
// second), the type filter's chips, and the explorer link of a transaction.
import { asList, asObject } from "../chain/answers";
import { MAINNET_EXPLORER_HOST, MAINNET_RPC, TESTNET_EXPLORER_HOST, TESTNET_RPC } from "../chain/networkUrls";
import { formatWeiOst, weiToBigInt } from "./amounts";
import type { HistoryEntry } from "./txHistory";

export interface SessionSummary {
  prepayWei: bigint;
  refundWei: bigint;
  status: bigint;
}

export type SessionSummaries = ReadonlyMap<number, SessionSummary>;

const present = (v: unknown) => v !== undefined && v !== null && !(typeof v === "string" && v.trim() === "");
const either = (a: unknown, b: unknown) => weiToBigInt(present(a) ? a : b);

// A wei amount as token text with up to 4 decimals; none counts as 0.
export function formatTokenUnitsFull(wei: unknown): string {
  return formatWeiOst(wei ?? 0n, 4);
}

export function historyStorageFeeWei(entry: HistoryEntry & { storage_fee_wei?: unknown }): bigint {
  return present(entry.storage_fee_wei) ? weiToBigInt(entry.storage_fee_wei) : weiToBigInt(entry.payload?.locked_fee);
}

// Summaries of the account's upload sessions by creation second; a second two sessions share
// gives none.
export function uploadSessionSummaries(sessions: unknown): SessionSummaries {
  const list = Array.isArray(sessions) ? sessions : asList(asObject(sessions).sessions);
  const out = new Map<number, SessionSummary>();
  const ambiguous = new Set<number>();
  for (const raw of list) {
    const s = asObject(raw);
    const second = Math.trunc(Number(s.created_at_unix ?? s.created_at));
    if (!Number.isFinite(second) || second <= 0 || ambiguous.has(second)) continue;
    if (out.has(second)) {
      out.delete(second);
      ambiguous.add(second);
      continue;
    }
    out.set(second, {
      prepayWei: either(s.total_locked, s.total_locked_wei),
      refundWei: either(s.refunded_fee, s.refunded_fee_wei) + either(s.refunded_gas, s.refunded_gas_wei),
      status: weiToBigInt(s.status),
    });
  }
  return out;
}

export function summaryOf(entry: HistoryEntry, summaries: SessionSummaries): SessionSummary | undefined {
  if (entry.type !== "msgCreateUploadSession") return undefined;
  const second = Math.trunc(Number(entry.created_at_unix));
  return Number.isFinite(second) && second > 0 ? summaries.get(second) : undefined;
}

export const sessionPrepayWei = (entry: HistoryEntry, summaries: SessionSummaries) => summaryOf(entry, summaries)?.prepayWei ?? 0n;
export const sessionRefundWei = (entry: HistoryEntry, summaries: SessionSummaries) => summaryOf(entry, summaries)?.refundWei ?? 0n;

export interface DetailAmount {
  kind: "storage" | "prepay" | "refunded";
  sign: "-" | "+";
  wei: bigint;
}

export function historyDetailAmounts(entry: HistoryEntry, summaries: SessionSummaries): DetailAmount[] {
  const out: DetailAmount[] = [];
  const storage = historyStorageFeeWei(entry);
  if (storage > 0n) out.push({ kind: "storage", sign: "-", wei: storage });
  const prepay = sessionPrepayWei(entry, summaries);
  if (prepay > 0n) out.push({ kind: "prepay", sign: "-", wei: prepay });
  const refund = sessionRefundWei(entry, summaries);
  if (refund > 0n) out.push({ kind: "refunded", sign: "+", wei: refund });
  return out;
}

export interface FilterChip {
  type: string;
  count: number;
}

// "All" first (type ""), then each distinct non-empty type in the order it first appears.
export function historyFilterChips(entries: readonly HistoryEntry[]): FilterChip[] {
  const counts = new Map<string, number>();
  for (const entry of entries) {
    const type = typeof entry.type === "string" ? entry.type : "";
    if (type !== "") counts.set(type, (counts.get(type) ?? 0) + 1);
  }
  return [{ type: "", count: entries.length }, ...[...counts].map(([type, count]) => ({ type, count }))];
}

export function filterHistory(entries: readonly HistoryEntry[], type: string): readonly HistoryEntry[] {
  return type === "" ? entries : entries.filter((e) => e.type === type);
}

function hostOfUrl(text: string): string | undefined {
  try {
    return new URL(text.trim()).host.toLowerCase();
  } catch {
    return undefined;
  }
}

// The explorer page of a transaction seen through one of the two default gateways; none for
// any other gateway.
export function explorerTxUrl(chainUrl: string, txId: string): string | undefined {
  const host = hostOfUrl(chainUrl);
  if (host === undefined || txId === "") return undefined;
  const explorer = host === hostOfUrl(TESTNET_RPC) ? TESTNET_EXPLORER_HOST : host === hostOfUrl(MAINNET_RPC) ? MAINNET_EXPLORER_HOST : undefined;
  return explorer ? `https://${explorer}/tx/${encodeURIComponent(txId)}` : undefined;
}
