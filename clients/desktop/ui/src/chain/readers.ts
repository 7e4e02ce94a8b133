// Read-only page loads on the lighter reader (a chain URL, one attempt, 15 s), and readers of
// the token and staking facts inside gateway answers.
import type { FetchLike } from "./http/exchange";
import { asObject } from "./answers";
import { hexId, segment } from "./paths";
import { get } from "./http/readJson";

function delegatorQuery(address: string): string {
  return `?delegator=${encodeURIComponent(address)}`;
}

export function makeReaders(fetchImpl?: FetchLike) {
  return {
    listValidators: (chainUrl: string) => get(chainUrl, "/validators", fetchImpl),
    listDelegations: (chainUrl: string, address: string) => get(chainUrl, `/validators/delegations${delegatorQuery(address)}`, fetchImpl),
    listUnbonding: (chainUrl: string, address: string) => get(chainUrl, `/validators/unbonding${delegatorQuery(address)}`, fetchImpl),
    listDelegationRewards: (chainUrl: string, address: string) => get(chainUrl, `/validators/rewards${delegatorQuery(address)}`, fetchImpl),
    fetchContractKv: async (chainUrl: string, contract: string) => get(chainUrl, `/wasm/contracts/${segment(contract, "contract address")}/kv`, fetchImpl),
    getRepairTasks: (chainUrl: string, intentId?: string) => get(chainUrl, `/repairs/chain${intentId ? `?intent_id=${encodeURIComponent(intentId)}` : ""}`, fetchImpl),
    getDASSample: async (chainUrl: string, intentId: string, n = 6) =>
      get(chainUrl, `/das/sample/${hexId(intentId, "intent id")}?n=${encodeURIComponent(String(Math.max(0, Math.trunc(n) || 0)))}`, fetchImpl),
    getIntentHealth: async (chainUrl: string, intentId: string) => get(chainUrl, `/intents/${hexId(intentId, "intent id")}/health`, fetchImpl),
  };
}

export type Readers = ReturnType<typeof makeReaders>;

const pageReaders = makeReaders();
export const DEFAULT_READERS = {
  listValidators: pageReaders.listValidators,
  listDelegations: pageReaders.listDelegations,
  listUnbonding: pageReaders.listUnbonding,
  listDelegationRewards: pageReaders.listDelegationRewards,
};

export interface TokenInfo {
  address: string;
  name: string;
  symbol: string;
  decimals: number;
}

function finiteNumber(value: unknown): number | undefined {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function tokenFromKv(answer: unknown): TokenInfo | undefined {
  const o = asObject(answer);
  const entries = asObject(o.entries);
  const standard = trimmed(entries.standard).toLowerCase();
  if (standard !== "" && standard !== "erc20") return undefined;
  const symbol = trimmed(entries.symbol);
  if (symbol === "") return undefined;
  const address = typeof o.contract_address === "string" ? o.contract_address : typeof entries.address === "string" ? entries.address : "";
  return { address, name: trimmed(entries.name), symbol, decimals: finiteNumber(entries.decimals) ?? 0 };
}

export function tokenBalanceOfKv(answer: unknown, address: string): string {
  const want = `bal:${address.toLowerCase()}`;
  for (const [key, value] of Object.entries(asObject(asObject(answer).entries))) {
    if (key.toLowerCase() === want) return typeof value === "string" ? value.trim() : typeof value === "number" ? String(value) : "";
  }
  return "";
}

export function unbondingDaysFromStatus(status: unknown): number | undefined {
  const seconds = finiteNumber(asObject(status).unbonding_time_seconds);
  if (seconds === undefined || seconds <= 0) return undefined;
  return Math.max(1, Math.round(seconds / 86_400));
}
