// The staking-delegation rewards per validator: what is delegated, what is pending, each
// validator's share of the pending total.

export interface DelegationRow {
  validator: string;
  delegatedWei: bigint;
  pendingWei: bigint;
  sharePercent: number;
  commissionBps: number;
  status: string;
  undelegated: boolean;
}

export interface DelegationSummary {
  rows: DelegationRow[];
  totalPendingWei: bigint;
  totalDelegatedWei: bigint;
  fullyClaimedCount: number;
}

// The integer part of an unsigned decimal text; anything else is 0.
function unsignedBig(value: unknown): bigint {
  if (typeof value === "bigint") return value > 0n ? value : 0n;
  if (typeof value === "number") return Number.isFinite(value) && value > 0 ? BigInt(Math.trunc(value)) : 0n;
  if (typeof value !== "string") return 0n;
  const whole = value.trim().split(".")[0] ?? "";
  return /^\d+$/.test(whole) ? BigInt(whole) : 0n;
}

// The part's share of the total in percent, cut to two decimals; 0 when either is not
// above 0.
export function pctOf(part: bigint, total: bigint): number {
  if (part <= 0n || total <= 0n) return 0;
  return Number((part * 10_000n) / total) / 100;
}

export function formatSharePercent(share: number, total: number | bigint): string {
  if (!(total > 0)) return "—";
  if (!Number.isFinite(share) || share <= 0 || share < 0.1) return "<0.1%";
  return `${share.toFixed(1)}%`;
}

type Entry = Record<string, unknown>;
const entriesOf = (list: unknown): Entry[] => (Array.isArray(list) ? list.filter((e): e is Entry => e !== null && typeof e === "object" && !Array.isArray(e)) : []);
const addressOf = (value: unknown): string => (typeof value === "string" ? value.trim().toLowerCase() : "");

export function summarizeDelegationRewards(delegations: unknown, rewards: Record<string, unknown> | null | undefined, validators: unknown): DelegationSummary {
  const delegated = new Map<string, bigint>();
  for (const entry of entriesOf(delegations)) {
    const address = addressOf(entry.validator_address ?? entry.validator);
    if (address === "") continue;
    const balance = entry.balance !== null && typeof entry.balance === "object" ? (entry.balance as Entry).amount : undefined;
    delegated.set(address, (delegated.get(address) ?? 0n) + unsignedBig(entry.amount ?? balance));
  }
  const pending = new Map<string, bigint>();
  for (const [address, amount] of Object.entries(rewards ?? {})) {
    const key = addressOf(address);
    if (key !== "") pending.set(key, (pending.get(key) ?? 0n) + unsignedBig(amount));
  }
  const info = new Map<string, Entry>();
  for (const entry of entriesOf(validators)) info.set(addressOf(entry.operator_address), entry);

  const totalPendingWei = [...pending.values()].reduce((a, b) => a + b, 0n);
  const totalDelegatedWei = [...delegated.values()].reduce((a, b) => a + b, 0n);
  const rows: DelegationRow[] = [];
  let fullyClaimedCount = 0;
  for (const validator of new Set([...delegated.keys(), ...pending.keys()])) {
    const d = delegated.get(validator) ?? 0n;
    const p = pending.get(validator) ?? 0n;
    if (d === 0n && p === 0n) continue;
    if (d > 0n && p === 0n) fullyClaimedCount += 1;
    const v = info.get(validator) ?? {};
    const commission = Number(v.commission_rate_bps);
    rows.push({
      validator,
      delegatedWei: d,
      pendingWei: p,
      sharePercent: pctOf(p, totalPendingWei),
      commissionBps: Number.isFinite(commission) ? commission : 0,
      status: typeof v.status === "string" ? v.status : "",
      undelegated: p > 0n && d === 0n,
    });
  }
  rows.sort((a, b) => {
    if (a.pendingWei !== b.pendingWei) return a.pendingWei > b.pendingWei ? -1 : 1;
    if (a.delegatedWei !== b.delegatedWei) return a.delegatedWei > b.delegatedWei ? -1 : 1;
    return a.validator.localeCompare(b.validator);
  });
  return { rows, totalPendingWei, totalDelegatedWei, fullyClaimedCount };
}
