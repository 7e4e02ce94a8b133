import { MAX_JSON_RESPONSE_BYTES } from "../chain/http/apiRequest";
import { readTextBounded } from "../chain/http/boundedBody";
import { type FetchLike, exchange } from "../chain/http/exchange";
import { KeyError } from "./keyError";

// Agent key records, allowances and token policies as the gateway lists them.

export interface AgentKeyRecord {
  agentAddress: string;
  agentPub: string;
  permissions: string[];
  status: string;
  revoked: boolean;
  expiresAt: number;
  createdAt: number;
  ordinal: number;
  totalLimit: string;
  dailyLimit: string;
  usedTotal: string;
  wrappedDataKey: string;
  dataScope: string[];
  escrowedAgentEncKey: string;
  escrowNonce: string;
  escrowAlgorithm: string;
}

export interface Allowance {
  agentAddress: string;
  status: string;
  totalLimit: string;
  totalUsed: string;
  totalRemaining: string;
  dailyLimit: string;
  dailyUsed: string;
  dailyRemaining: string;
  dayResetAt: number;
}

export interface TokenPolicy {
  token: string;
  perActionLimit: string;
  dailyLimit: string;
  dailyUsed: string;
  dayResetAt: number;
}

export interface TokenPolicies {
  mode: "all" | "whitelist";
  policies: TokenPolicy[];
}

function obj(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : fallback;
}
function num(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}
function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

// Never throws: odd fields become empty values.
export function parseAgentKeyRecord(raw: unknown): AgentKeyRecord {
  const r = obj(raw);
  return {
    agentAddress: text(r.agent_address),
    agentPub: text(r.agent_pub),
    permissions: texts(r.permissions),
    status: text(r.status),
    revoked: r.revoked === true,
    expiresAt: num(r.expires_at),
    createdAt: num(r.created_at),
    ordinal: num(r.ordinal),
    // Empty when the list leaves the limits out (the chain keeps them in the allowance).
    totalLimit: text(r.total_limit),
    dailyLimit: text(r.daily_limit),
    usedTotal: text(r.used_total, "0"),
    wrappedDataKey: text(r.wrapped_data_key),
    dataScope: texts(r.data_scope),
    escrowedAgentEncKey: text(r.escrowed_agent_enc_key),
    escrowNonce: text(r.escrow_nonce),
    escrowAlgorithm: text(r.escrow_algorithm),
  };
}

export function parseAgentKeyList(answer: unknown): AgentKeyRecord[] {
  const keys = obj(answer).keys;
  return Array.isArray(keys) ? keys.map(parseAgentKeyRecord) : [];
}

export function isUnlimited(remaining: string): boolean {
  return remaining.startsWith("-");
}

async function getJson(base: string, path: string, failure: string, fetchImpl?: FetchLike): Promise<Record<string, unknown>> {
  const { ok, body } = await exchange(base.replace(/\/+$/, "") + path, { method: "GET" }, { fetchImpl }, async (response) => ({
    ok: response.ok,
    body: await readTextBounded(response, MAX_JSON_RESPONSE_BYTES),
  }));
  if (!ok) throw new KeyError(`${failure}: ${body}`);
  try {
    return obj(JSON.parse(body));
  } catch {
    throw new KeyError(`${failure}: ${body}`);
  }
}

function wei(value: string): bigint {
  return /^\d+$/.test(value.trim()) ? BigInt(value.trim()) : 0n;
}

// What is left of a limit after `used`: "-1" for an unlimited limit, never below zero.
function remainingOf(limit: string, used: string): string {
  if (limit.trim().startsWith("-")) return "-1";
  const left = wei(limit) - wei(used);
  return left > 0n ? left.toString() : "0";
}

// The chain's ledger holds only limits and what was used; an answer without the remaining
// amounts gets them from those. The day's spending counts from zero again once its reset time
// has passed (or was never set), as the chain does at the next spend.
export function parseAllowance(answer: unknown, nowSeconds: number = Date.now() / 1000): Allowance {
  const r = obj(answer);
  const totalLimit = text(r.total_limit, "0");
  const totalUsed = text(r.total_used, "0");
  const dailyLimit = text(r.daily_limit, "0");
  const dailyUsed = text(r.daily_used, "0");
  const dayResetAt = num(r.day_reset_at);
  const dayOver = !(dayResetAt > 0) || dayResetAt < nowSeconds;
  return {
    agentAddress: text(r.agent_address),
    status: text(r.status),
    totalLimit,
    totalUsed,
    totalRemaining: text(r.total_remaining, remainingOf(totalLimit, totalUsed)),
    dailyLimit,
    dailyUsed,
    dailyRemaining: text(r.daily_remaining, remainingOf(dailyLimit, dayOver ? "0" : dailyUsed)),
    dayResetAt,
  };
}

export async function fetchAllowance(gatewayUrl: string, agentAddress: string, fetchImpl?: FetchLike): Promise<Allowance> {
  return parseAllowance(await getJson(gatewayUrl, `/agent-keys/${encodeURIComponent(agentAddress)}/allowance`, "allowance query failed", fetchImpl));
}

export async function fetchTokenPolicies(gatewayUrl: string, agentAddress: string, fetchImpl?: FetchLike): Promise<TokenPolicies> {
  const r = await getJson(gatewayUrl, `/agent-keys/${encodeURIComponent(agentAddress)}/token-policies`, "token policies query failed", fetchImpl);
  const list = Array.isArray(r.policies) ? r.policies : [];
  return {
    mode: r.token_mode_name === "all" || r.token_mode === 1 ? "all" : "whitelist",
    policies: list.map((raw) => {
      const p = obj(raw);
      return {
        token: text(p.token).toLowerCase(),
        perActionLimit: text(p.per_action_limit, "0"),
        dailyLimit: text(p.daily_limit, "0"),
        dailyUsed: text(p.daily_used, "0"),
        dayResetAt: num(p.day_reset_at),
      };
    }),
  };
}
