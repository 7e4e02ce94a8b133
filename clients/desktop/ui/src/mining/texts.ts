// Text lookup for the mining views: the shared tables first, then the mining tables of
// this folder, so a key the shared tables gain later simply takes over.

import { t, type Locale } from "../texts/translate";
import { ownEntry } from "../lib/ownEntry";
import { miningTextsEn, miningTextsZh } from "./miningTextTables";

export type { Locale };

const MINING_TABLES: Record<Locale, Record<string, string>> = { en: miningTextsEn, zh: miningTextsZh };

export function miningText(locale: Locale, key: string): string {
  const shared = t(locale, key);
  if (shared !== key) return shared;
  return ownEntry(MINING_TABLES[locale] ?? miningTextsEn, key) ?? key;
}

// `miningText` with each "{name}" replaced, in one pass, by the member of that name; a
// placeholder without a member stays as written.
export function miningTextf(locale: Locale, key: string, values: Record<string, unknown>): string {
  return miningText(locale, key).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole));
}

// `miningTextf` of a text that counts `count` of something: its "_one" form for a count of 1
// ("1 day", not "1 days"), else the key itself. `count` fills the placeholder `name`.
export function miningCountTextf(locale: Locale, key: string, name: string, count: number): string {
  const one = `${key}_one`;
  const chosen = count === 1 && miningText(locale, one) !== one ? one : key;
  return miningTextf(locale, chosen, { [name]: count });
}

// The miner record's status as a person reads it: the chain's known states in the interface's
// language, another value as the chain wrote it, and no status as not registered.
const CHAIN_STATUSES = new Set(["active", "draining", "exiting", "exited"]);

export function chainStatusText(locale: Locale, status: unknown): string {
  if (typeof status !== "string" || status === "") return miningText(locale, "min_unregistered");
  return CHAIN_STATUSES.has(status) ? miningText(locale, `min_chain_status_${status}`) : status;
}
