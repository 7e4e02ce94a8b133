// The wallet's stake and redeem transactions as rows of the records table.

export type MiningRecordKind = "stake" | "redeem";
export type MiningRecordFilter = "all" | MiningRecordKind;

export interface MiningRecordRow {
  id: string;
  kind: MiningRecordKind;
  amount: string;
  time: string;
  capacity: string;
  endpoint: string;
  block: string;
  hash: string;
}

// Deregistration is checked first, as its type names contain the registration's.
export function miningRecordKind(txType: string): MiningRecordKind | null {
  const type = txType.toLowerCase();
  if (type.includes("deregister_miner") || type.includes("deregisterminer")) return "redeem";
  if (type.includes("register_miner") || type.includes("registerminer")) return "stake";
  return null;
}

export function filterMiningRecordRows(rows: readonly MiningRecordRow[], filter: MiningRecordFilter): MiningRecordRow[] {
  return filter === "all" ? [...rows] : rows.filter((row) => row.kind === filter);
}
