// The wallet list's families and each row's menu. Walking the wallets in their stored order, a
// wallet whose seed id was seen before joins that family as a child; any other wallet heads a
// family of its own. The row menu offers what fits the row: a new sub-address only on a family
// head with a phrase, the phrase only where there is one, and the family's deletion only on a
// head whose seed another wallet shares.
import type { WalletRecord } from "../../app/store/types";

export interface WalletFamily {
  head: WalletRecord;
  children: WalletRecord[];
}

const seedOf = (w: Pick<WalletRecord, "seedId">) => (typeof w.seedId === "string" ? w.seedId : "");

export function walletFamilies(wallets: readonly WalletRecord[]): WalletFamily[] {
  const families: WalletFamily[] = [];
  const bySeed = new Map<string, WalletFamily>();
  for (const wallet of wallets) {
    const seed = seedOf(wallet);
    const family = seed === "" ? undefined : bySeed.get(seed);
    if (family) {
      family.children.push(wallet);
      continue;
    }
    const opened = { head: wallet, children: [] };
    families.push(opened);
    if (seed !== "") bySeed.set(seed, opened);
  }
  return families;
}

export type RowMenuItem =
  "wallet_rename" | "wallet_sub_address" | "wallet_export_mnemonic" | "wallet_hide_mnemonic" | "wallet_export_keys" | "wallet_hide_keys" | "wallet_delete" | "wallet_delete_family_title";

export interface RowMenuFacts {
  isHead: boolean;
  hasPhrase: boolean;
  // How many wallets of the list share this wallet's seed id, itself included.
  familySize: number;
  phraseShown: boolean;
  keyShown: boolean;
}

export function rowMenuItems(facts: RowMenuFacts): RowMenuItem[] {
  const items: RowMenuItem[] = ["wallet_rename"];
  if (facts.isHead && facts.hasPhrase) items.push("wallet_sub_address");
  if (facts.hasPhrase) items.push(facts.phraseShown ? "wallet_hide_mnemonic" : "wallet_export_mnemonic");
  items.push(facts.keyShown ? "wallet_hide_keys" : "wallet_export_keys", "wallet_delete");
  if (facts.isHead && facts.hasPhrase && facts.familySize > 1) items.push("wallet_delete_family_title");
  return items;
}

export function familySize(wallets: readonly WalletRecord[], wallet: WalletRecord): number {
  const seed = seedOf(wallet);
  return seed === "" ? 1 : wallets.filter((w) => seedOf(w) === seed).length;
}
