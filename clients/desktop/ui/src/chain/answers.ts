// Readers of the few gateway answers whose fields the client reshapes; gateways write either
// snake_case or camelCase members.
import { isUsableMinerEndpoint } from "./minerEndpoint";

export type Json = Record<string, unknown>;

export function asObject(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function member(o: Json, snake: string, camel: string): unknown {
  return Object.prototype.hasOwnProperty.call(o, snake) ? o[snake] : o[camel];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

function num(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export interface AccountInfo {
  address: string;
  balance: string;
  nonce: number;
  account_number: number;
  locked_stake: string;
  unbonding_balance: string;
  locked_storage: string;
  locked_bonus: string;
  denom: string;
  tx_count: number;
  is_contract: boolean;
  [key: string]: unknown;
}

// Whether an intent view's `encryption` member is the record of a private intent. The chain's
// intent view writes an empty record ({}) for a public intent, so only a record with a member
// that holds a value counts.
export function hasEncryptionRecord(raw: unknown): boolean {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return false;
  return Object.values(raw).some((value) => value !== null && value !== undefined && value !== "");
}

export function emptyAccountInfo(address: string): AccountInfo {
  return {
    address,
    balance: "0",
    nonce: 0,
    account_number: 0,
    locked_stake: "0",
    unbonding_balance: "0",
    locked_storage: "0",
    locked_bonus: "0",
    denom: "wei",
    tx_count: 0,
    is_contract: false,
  };
}

export interface ActiveMiner {
  endpoint: string;
  address: string;
}

export function activeMiners(answer: unknown): ActiveMiner[] {
  const out: ActiveMiner[] = [];
  for (const raw of asList(asObject(answer).miners)) {
    const m = asObject(raw);
    const status = m.status === undefined ? "active" : m.status;
    if (status !== "active") continue;
    const endpoint = text(m.endpoint).trim().replace(/\/$/, "");
    if (!isUsableMinerEndpoint(endpoint)) continue;
    out.push({ endpoint, address: text(m.miner_address) });
  }
  return out;
}

// The fee in wei as the gateway writes it: the digits before the first ".", 0 otherwise.
export function serviceFeeWei(status: unknown, name: string): bigint {
  const fees = asObject(asObject(asObject(status).params).service_fees);
  if (!Object.prototype.hasOwnProperty.call(fees, name)) return 0n;
  const whole = text(fees[name]).split(".")[0] ?? "";
  return /^[0-9]+$/.test(whole) ? BigInt(whole) : 0n;
}

export interface IntentShard {
  segmentId: number;
  shardIndex: number;
  committed: boolean;
  minerAddress: string;
  endpoint: string;
  shardHash: string;
  shardSize: number;
}

export function intentShards(answer: unknown, askedId: string): { intentId: string; shards: IntentShard[] } {
  const o = asObject(answer);
  const intentId = text(member(o, "intent_id", "intentId")) || askedId;
  const shards = asList(o.shards).map((raw) => {
    const s = asObject(raw);
    return {
      segmentId: num(member(s, "segment_id", "segmentId")),
      shardIndex: num(member(s, "shard_index", "shardIndex")),
      committed: member(s, "committed", "committed") === true,
      minerAddress: text(member(s, "miner_address", "minerAddress")),
      endpoint: text(s.endpoint),
      shardHash: text(member(s, "shard_hash", "shardHash")),
      shardSize: num(member(s, "shard_size", "shardSize")),
    };
  });
  return { intentId, shards };
}

export interface DeadMiner {
  minerAddress: string;
  reason: string;
  deliveryFailures: number;
  deliverySuspendUntilUnix: number;
  lastAnnouncedAtUnix: number;
}

export interface StuckDiagnosis {
  intentId: string;
  status: string;
  stuck: boolean;
  reassignable: boolean;
  emptySlots: number;
  assignedMiners: number;
  deadlineUnix: number;
  deadMiners: DeadMiner[];
  reason: string;
}

export function stuckDiagnosis(answer: unknown, askedId: string): StuckDiagnosis {
  const o = asObject(answer);
  return {
    intentId: text(member(o, "intent_id", "intentId")) || askedId,
    status: text(o.status),
    stuck: o.stuck === true,
    reassignable: o.reassignable === true,
    emptySlots: num(member(o, "empty_slots", "emptySlots")),
    assignedMiners: num(member(o, "assigned_miners", "assignedMiners")),
    deadlineUnix: num(member(o, "deadline_unix", "deadlineUnix")),
    deadMiners: asList(member(o, "dead_miners", "deadMiners")).map((raw) => {
      const d = asObject(raw);
      return {
        minerAddress: text(member(d, "miner_address", "minerAddress")),
        reason: text(d.reason),
        deliveryFailures: num(member(d, "delivery_failures", "deliveryFailures")),
        deliverySuspendUntilUnix: num(member(d, "delivery_suspend_until_unix", "deliverySuspendUntilUnix")),
        lastAnnouncedAtUnix: num(member(d, "last_announced_at_unix", "lastAnnouncedAtUnix")),
      };
    }),
    reason: text(o.reason),
  };
}
