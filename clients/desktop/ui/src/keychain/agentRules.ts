// The small rules that turn the agent keys page's inputs into the values the agent key
// messages carry: expiry days (picked in the UTC+8 zone), spending quotas typed in whole
// tokens, token addresses and limits, and the data scope of a grant.
import { parseOstToWei } from "../format/amounts";
import { KeyError } from "../keys/keyError";

export const EXPIRY_OFFSET_SECONDS = 28_800;
export const DAY_SECONDS = 86_400;
const ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function dayText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getUTCFullYear()).padStart(4, "0")}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

// The Unix seconds of a calendar day ("YYYY-MM-DD") at 23:59:59 +08:00.
export function expiryDateUnix(day: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day.trim());
  const ms = m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
  if (!m || Number.isNaN(ms) || dayText(ms) !== day.trim()) throw new KeyError(`invalid expiry date: ${day}`);
  return ms / 1000 + DAY_SECONDS - 1 - EXPIRY_OFFSET_SECONDS;
}

// The calendar day, in UTC+8, of an instant given in Unix seconds.
export function expiryDay(seconds: number): string {
  return dayText((seconds + EXPIRY_OFFSET_SECONDS) * 1000);
}

export function todayInExpiryZone(nowMs: number = Date.now()): string {
  return expiryDay(Math.floor(nowMs / 1000));
}

export function expiryPresetDate(day: string, days: number): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day.trim());
  if (!m) throw new KeyError(`invalid expiry date: ${day}`);
  return dayText(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + days));
}

export function minExpiryDate(nowMs: number = Date.now()): string {
  return expiryPresetDate(todayInExpiryZone(nowMs), 1);
}

// The expiry to send for a new candidate: null when the candidate is invalid (not a number or
// not after now), 0 when it falls on the current expiry's day (nothing changes), else itself.
export function adjustedExpiryUnix(current: number, candidate: number, nowSeconds: number): number | null {
  if (typeof candidate !== "number" || !Number.isFinite(candidate) || candidate <= nowSeconds) return null;
  if (current > 0 && expiryDay(current) === expiryDay(candidate)) return 0;
  return candidate;
}

// A quota typed in whole tokens: "" keeps the value, "-1" is unlimited, else wei (zero
// allowed); null for anything else.
export function parseLimit(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (trimmed === "-1") return "-1";
  return parseOstToWei(trimmed, { allowZero: true });
}

export type QuotaPatch = { ok: true; totalLimitWei: string; dailyLimitWei: string } | { ok: false; reason: "invalid" | "empty" };

export function quotaPatch(total: string, daily: string): QuotaPatch {
  const t = parseLimit(total);
  const d = parseLimit(daily);
  if (t === null || d === null) return { ok: false, reason: "invalid" };
  if (t === "" && d === "") return { ok: false, reason: "empty" };
  return { ok: true, totalLimitWei: t, dailyLimitWei: d };
}

export type DailyQuota = { kind: "unlimited" } | { kind: "frozen" } | { kind: "remaining"; wei: string };

export function dailyQuotaDisplay(dailyLimit: string, dailyRemaining: string): DailyQuota {
  if (dailyLimit.trim().startsWith("-")) return { kind: "unlimited" };
  if (dailyLimit.trim() === "0") return { kind: "frozen" };
  return { kind: "remaining", wei: dailyRemaining };
}

export function scopeFormAllData(scope: readonly string[]): boolean {
  return scope.length === 0;
}

export function resolveDataScope(allData: boolean, selected: readonly string[]): string[] {
  if (allData) return [];
  const out: string[] = [];
  for (const id of selected) {
    const trimmed = id.trim();
    if (trimmed !== "" && !out.includes(trimmed)) out.push(trimmed);
  }
  return out;
}

export function normalizeToken(text: string): string {
  const trimmed = text.trim();
  if (!/^0x[0-9a-fA-F]{40}$/.test(trimmed)) throw new KeyError(`invalid token address: ${text}`);
  const token = trimmed.toLowerCase();
  if (token === ZERO_ADDRESS) throw new KeyError("token address must not be the zero address");
  return token;
}

export function normalizeLimit(field: "per_action_limit" | "daily_limit", text: string): string {
  const trimmed = text.trim();
  if (trimmed === "-1") return "-1";
  if (!/^\d+$/.test(trimmed)) throw new KeyError(`${field} must be a whole number (-1 unlimited, 0 frozen)`);
  return trimmed.replace(/^0+(?=\d)/, "");
}

export interface HeldToken {
  address: string;
  symbol: string;
  balance: string;
}

// The master's token holdings as the gateway lists them, once per token whose address reads.
export function heldTokensFrom(list: unknown): HeldToken[] {
  const out: HeldToken[] = [];
  const entries = Array.isArray(list) ? list : [];
  for (const raw of entries) {
    const e = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
    let address: string;
    try {
      address = normalizeToken(typeof e.address === "string" ? e.address : "");
    } catch {
      continue;
    }
    if (out.some((t) => t.address === address)) continue;
    out.push({ address, symbol: String(e.symbol ?? "").trim(), balance: String(e.balance ?? "").trim() });
  }
  return out;
}
