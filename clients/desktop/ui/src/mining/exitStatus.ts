// The gateway's account of a miner on its way out (GET /miners/<address>/exit-status),
// normalised so that the gates below read plain values: texts default to "", numbers to 0,
// flags are true only when the answer says exactly true.

export interface MinerPendingIntent {
  intent_id: string;
  kind: string;
  owner: string;
  intent_bytes: number;
  miner_bytes: number;
  deadline_unix: number;
  status: string;
}

export interface MinerExitBlocker {
  code: string;
  detail: string;
}

export interface MinerExitStatus {
  miner_address: string;
  status: string;
  draining: boolean;
  used_bytes: number;
  stored_bytes: number;
  reserved_bytes: number;
  unfinalized_receipts: number;
  cleanup_pending: number;
  drain_escrow: string;
  drain_required: string;
  drain_target_bytes: number;
  drain_migrated_bytes: number;
  drain_tasks_total: number;
  drain_tasks_done: number;
  drain_tasks_pending: number;
  drain_tasks_claimed: number;
  pending_reserved_bytes: number;
  pending_unfinalized_bytes: number;
  pending_intents: MinerPendingIntent[];
  blockers: MinerExitBlocker[];
  truncated: boolean;
  redeem_at_unix: number;
  cooldown_seconds: number;
}

export type ExitStatusReason = "ok" | "not_found" | "upgrade_required" | "network" | "error";

export interface ExitStatusResult {
  status: MinerExitStatus | null;
  reason: ExitStatusReason;
  message?: string;
}

type Plain = Record<string, unknown>;

function plain(value: unknown): Plain | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Plain) : null;
}

export function stringOrEmpty(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "bigint" || typeof value === "boolean") return String(value);
  return "";
}

export function numberOrZero(value: unknown): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

export function toPendingIntent(value: unknown): MinerPendingIntent | null {
  const m = plain(value);
  if (m === null) return null;
  return {
    intent_id: stringOrEmpty(m.intent_id),
    kind: stringOrEmpty(m.kind),
    owner: stringOrEmpty(m.owner),
    intent_bytes: numberOrZero(m.intent_bytes),
    miner_bytes: numberOrZero(m.miner_bytes),
    deadline_unix: numberOrZero(m.deadline_unix),
    status: stringOrEmpty(m.status),
  };
}

export function toBlocker(value: unknown): MinerExitBlocker | null {
  const m = plain(value);
  if (m === null) return null;
  const code = stringOrEmpty(m.code);
  return code === "" ? null : { code, detail: stringOrEmpty(m.detail) };
}

function listOf<T>(value: unknown, read: (entry: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  return value.map(read).filter((entry): entry is T => entry !== null);
}

const NUMBER_MEMBERS = [
  "used_bytes",
  "stored_bytes",
  "reserved_bytes",
  "unfinalized_receipts",
  "cleanup_pending",
  "drain_target_bytes",
  "drain_migrated_bytes",
  "drain_tasks_total",
  "drain_tasks_done",
  "drain_tasks_pending",
  "drain_tasks_claimed",
  "pending_reserved_bytes",
  "pending_unfinalized_bytes",
  "redeem_at_unix",
  "cooldown_seconds",
] as const;

// Null for an answer that is not a plain object or has no status.
export function toMinerExitStatus(answer: unknown): MinerExitStatus | null {
  const m = plain(answer);
  if (m === null) return null;
  const status = stringOrEmpty(m.status);
  if (status === "") return null;
  const numbers = Object.fromEntries(NUMBER_MEMBERS.map((name) => [name, numberOrZero(m[name])])) as Record<(typeof NUMBER_MEMBERS)[number], number>;
  return {
    miner_address: stringOrEmpty(m.miner_address),
    status,
    draining: m.draining === true,
    drain_escrow: stringOrEmpty(m.drain_escrow),
    drain_required: stringOrEmpty(m.drain_required),
    pending_intents: listOf(m.pending_intents, toPendingIntent),
    blockers: listOf(m.blockers, toBlocker),
    truncated: m.truncated === true,
    ...numbers,
  };
}

// What a failed gateway request carries.
export interface GatewayRequestError {
  status?: number;
  code?: string;
  kind?: string;
  message?: string;
}

export function failureResult(error: unknown): ExitStatusResult {
  const e = (plain(error) ?? {}) as GatewayRequestError;
  let reason: ExitStatusReason = "error";
  if (e.status === 404) reason = "not_found";
  else if (e.status === 503 && e.code === "upgrade_required") reason = "upgrade_required";
  else if (e.kind === "network" || e.kind === "timeout") reason = "network";
  const message = typeof e.message === "string" && e.message !== "" ? e.message : "exit-status request failed";
  return { status: null, reason, message };
}

// The part of the gateway client the exit status needs.
export interface GatewayGetClient {
  get(path: string, options?: { retries?: number }): Promise<unknown>;
}

export async function fetchMinerExitStatusResult(client: GatewayGetClient, address: string): Promise<ExitStatusResult> {
  let answer: unknown;
  try {
    answer = await client.get(`/miners/${encodeURIComponent(address)}/exit-status`, { retries: 0 });
  } catch (error) {
    return failureResult(error);
  }
  const status = toMinerExitStatus(answer);
  return status !== null ? { status, reason: "ok" } : { status: null, reason: "error", message: "unexpected exit-status response" };
}
