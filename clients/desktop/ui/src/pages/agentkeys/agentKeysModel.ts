// What the agent keys page shows and sends, as plain functions: the state and name of a key,
// the creation form's defaults and checks, the payment authorisation fingerprints and the
// texts of a key row.
import { formatWeiOst } from "../../format/amounts";
import type { AgentKeyRecord, Allowance } from "../../keys/agentRecords";
import { MAX_AGENT_KEY_PERMISSIONS, PERM_MANAGE_DATA, PERM_SHARE_DATA, hasTier, permissionBaseName, permissionTierOf, validatePermissionSet } from "../../keys/permissions";
import type { AgentSecretRecord } from "../../app/store/types";
import { t, tf, type Locale } from "../../texts/translate";
import { dailyQuotaDisplay, parseLimit } from "../../keychain/agentRules";
import { sameIdText } from "../../lib/sameIdText";

export const DEFAULT_AGENT_DAILY_OST = "200";
export const DEFAULT_AGENT_TOTAL_OST = "2000";
export const DEFAULT_AGENT_DAYS = "30";
export const HANDOFF_TTL_MS = 120_000;
// The documentation site whose agent quick-start page the handoff note links (a setting of
// the deployment).
export const AGENT_DOCS_URL = "https://docs.zelk.network";

export const AGENT_FLOW_STEPS = [
  { id: "context", zh: "读取链信息", en: "Reading chain context" },
  { id: "keys", zh: "本机生成密钥对", en: "Generating keypair locally" },
  { id: "sign", zh: "签名并广播（等待上链确认）", en: "Signing, broadcasting, awaiting confirmation" },
] as const;

export type FlowStage = "context" | "keys" | "sign" | "done" | "failed";

export interface AgentFlow {
  stage: FlowStage;
  agentKey?: string;
  message?: string;
}

export function sameAddress(a: string | null | undefined, b: string | null | undefined): boolean {
  return sameIdText(a, b) && (a ?? "").trim() !== "";
}

export function isRevoked(key: Pick<AgentKeyRecord, "revoked" | "status">): boolean {
  return key.revoked || key.status === "revoked";
}

export function isExpired(key: Pick<AgentKeyRecord, "expiresAt">, nowMs: number): boolean {
  return key.expiresAt > 0 && key.expiresAt * 1000 < nowMs;
}

export type KeyBadge = "ak_revoked" | "ak_expired" | "ak_active";

export function keyBadge(key: AgentKeyRecord, nowMs: number): KeyBadge {
  if (isRevoked(key)) return "ak_revoked";
  return isExpired(key, nowMs) ? "ak_expired" : "ak_active";
}

export function keyDisplayName(locale: Locale, key: Pick<AgentKeyRecord, "ordinal">, local?: Pick<AgentSecretRecord, "name">): string {
  const name = (local?.name ?? "").trim();
  if (name !== "") return name;
  return key.ordinal > 0 ? tf(locale, "ak_key_ordinal", { n: key.ordinal }) : t(locale, "ak_key_plain");
}

// "agent-01" to "agent-999", the first no local record is named; else the time in base 36.
export function defaultAgentName(secrets: readonly Pick<AgentSecretRecord, "name">[], nowMs: number): string {
  const used = new Set(secrets.map((s) => (s.name ?? "").trim()));
  for (let n = 1; n <= 999; n++) {
    const name = `agent-${String(n).padStart(2, "0")}`;
    if (!used.has(name)) return name;
  }
  return `agent-${nowMs.toString(36)}`;
}

export interface CreationForm {
  permissions: readonly string[];
  days: string;
  dailyLimit: string;
  totalLimit: string;
  allData: boolean;
  selected: readonly string[];
}

export type CreationCheck = { ok: true; days: number; dailyWei: string; totalWei: string; permissions: string[]; scope: string[] } | { ok: false; text: string };

// The creation form's refusals in the page's order, each with its text.
export function checkCreation(locale: Locale, hasWallet: boolean, form: CreationForm): CreationCheck {
  if (!hasWallet) return { ok: false, text: t(locale, "ak_err_no_pk") };
  if (form.permissions.length === 0) return { ok: false, text: t(locale, "ak_err_perms") };
  const daysMatch = /^\s*(\d+)/.exec(form.days);
  const days = daysMatch ? Number(daysMatch[1]) : 0;
  if (!(days > 0)) return { ok: false, text: t(locale, "ak_err_days") };
  if (form.permissions.length > MAX_AGENT_KEY_PERMISSIONS) return { ok: false, text: `${t(locale, "ak_permissions")} ≤ ${MAX_AGENT_KEY_PERMISSIONS}` };
  try {
    validatePermissionSet(form.permissions);
  } catch {
    return { ok: false, text: t(locale, "ak_sharing_err_manage") };
  }
  if (!form.allData && form.selected.length === 0) return { ok: false, text: t(locale, "ak_err_scope_empty") };
  const dailyWei = parseLimit(form.dailyLimit);
  const totalWei = parseLimit(form.totalLimit);
  if (!dailyWei || !totalWei) return { ok: false, text: t(locale, "ak_err_limit") };
  return { ok: true, days, dailyWei, totalWei, permissions: [...form.permissions].sort(), scope: form.allData ? [] : [...form.selected] };
}

// Toggling a permission: share_data only beside manage_data; turning manage_data off takes
// share_data with it.
export function togglePermission(current: readonly string[], permission: string): string[] {
  if (current.includes(permission)) {
    const rest = current.filter((p) => p !== permission);
    return permission === PERM_MANAGE_DATA ? rest.filter((p) => p !== PERM_SHARE_DATA) : rest;
  }
  if (permission === PERM_SHARE_DATA && !current.includes(PERM_MANAGE_DATA)) return [...current];
  return [...current, permission];
}

export const fingerprints = {
  create: (wallet: string, permissions: readonly string[], dailyWei: string, totalWei: string, days: number, scope: readonly string[]) =>
    `agent-create:${wallet}:${[...permissions].sort().join(",")}:${dailyWei}:${totalWei}:${days}:${scope.length > 0 ? scope.join(",") : "all"}`,
  revoke: (wallet: string, agent: string) => `agent-revoke:${wallet}:${agent}`,
  expiry: (wallet: string, agent: string, expiry: number) => `agent-expiry:${wallet}:${agent}:${expiry}`,
  limits: (wallet: string, agent: string, total: string, daily: string) => `agent-limit:${wallet}:${agent}:${total}:${daily}`,
  scope: (wallet: string, agent: string, scope: readonly string[]) => `agent-scope:${wallet}:${agent}:${scope.join(",")}`,
  sharing: (wallet: string, agent: string, permissions: readonly string[]) => `agent-sharing:${wallet}:${agent}:${permissions.join(",")}`,
  tokenPolicy: (agent: string, token: string, perAction: string, daily: string) => `token-policy:${agent}:${token}:${perAction}:${daily}`,
  tokenMode: (agent: string, mode: string) => `token-mode:${agent}:${mode}`,
  tokenRemove: (agent: string, token: string) => `token-remove:${agent}:${token}`,
};

// The sharing change of a key: the whole new permission set, or the text that refuses it.
export function sharingChange(locale: Locale, permissions: readonly string[] | null): { ok: true; permissions: string[] } | { ok: false; text: string } {
  if (!permissions) return { ok: false, text: t(locale, "ak_sharing_err_unknown") };
  const granted = permissions.some((p) => permissionBaseName(p) === PERM_SHARE_DATA);
  const next = granted ? permissions.filter((p) => permissionBaseName(p) !== PERM_SHARE_DATA) : [...permissions, PERM_SHARE_DATA];
  try {
    validatePermissionSet(next);
  } catch {
    return { ok: false, text: t(locale, "ak_sharing_err_manage") };
  }
  return { ok: true, permissions: next };
}

export function canGrantSharing(permissions: readonly string[]): boolean {
  return hasTier(permissions, PERM_MANAGE_DATA);
}

export function distinctTiers(permissions: readonly string[]): string[] {
  return [...new Set(permissions.map((p) => permissionTierOf(permissionBaseName(p))).filter((p) => p !== ""))];
}

function zelk(wei: string): string {
  return `${formatWeiOst(wei)} ZELK`;
}

export function remainingText(locale: Locale, key: AgentKeyRecord, allowance: Allowance | undefined): string {
  if (allowance) return allowance.totalRemaining.trim().startsWith("-") ? t(locale, "ak_unlimited") : zelk(allowance.totalRemaining);
  const limit = key.totalLimit.trim();
  if (limit === "-1") return t(locale, "ak_unlimited");
  if (limit === "0") return t(locale, "ak_limit_zero");
  if (limit === "") return "—";
  return formatWeiOst(limit);
}

// A key with its limits as the chain keeps them: the allowance's, once it was read (the chain's
// key records carry none).
export function withAllowanceLimits(key: AgentKeyRecord, allowance: Allowance | undefined): AgentKeyRecord {
  return allowance ? { ...key, totalLimit: allowance.totalLimit, dailyLimit: allowance.dailyLimit } : key;
}

// A limit in wei as the chain keeps it: negative for no limit, 0 for none allowed.
export function limitWeiText(locale: Locale, wei: string): string {
  const limit = wei.trim();
  if (limit.startsWith("-")) return t(locale, "ak_unlimited");
  if (limit === "0") return t(locale, "ak_limit_zero");
  return /^\d+$/.test(limit) ? zelk(limit) : "—";
}

// A key's total limit itself (not what is left of it), as the quota dialog shows it.
export function totalLimitText(locale: Locale, key: AgentKeyRecord): string {
  return limitWeiText(locale, key.totalLimit);
}

export function dailyText(locale: Locale, key: AgentKeyRecord, allowance: Allowance | undefined): string {
  if (!allowance && key.dailyLimit.trim() === "") return "—";
  const shown = dailyQuotaDisplay(allowance?.dailyLimit ?? key.dailyLimit, allowance?.dailyRemaining ?? key.dailyLimit);
  if (shown.kind === "unlimited") return t(locale, "ak_unlimited");
  if (shown.kind === "frozen") return t(locale, "ak_daily_frozen");
  return zelk(shown.wei);
}

export function usedText(wei: string): string {
  return /^\d+$/.test(wei.trim()) ? zelk(wei.trim()) : "—";
}

export function scopeText(locale: Locale, key: AgentKeyRecord, collectionNames: ReadonlyMap<string, string>): string {
  if (key.wrappedDataKey === "") return t(locale, "ak_scope_none");
  if (key.dataScope.length === 0) return t(locale, "ak_scope_all");
  const names = key.dataScope.map((id) => collectionNames.get(id) ?? id).join(", ");
  return `${tf(locale, "ak_scope_limited", { count: key.dataScope.length })} · ${names}`;
}

export function resetText(locale: Locale, allowance: Allowance | undefined): string {
  if (!allowance || !(allowance.dayResetAt > 0)) return "—";
  const d = new Date(allowance.dayResetAt * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${t(locale, "ak_reset_utc")} ${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export function localDateTime(seconds: number): string {
  if (!(seconds > 0)) return "—";
  const d = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
