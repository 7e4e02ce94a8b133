// Gateways the user adds per network, kept in local storage: at most four per network, each in
// normal form and once.
import { gatewayNetworkKey, normalizeGatewayUrl } from "./gatewayUrl";

export const STORAGE_KEY = "ostrel.gateways.v1";
export const MAX_EXTRA_GATEWAYS = 4;

export type GatewayStorage = Pick<Storage, "getItem" | "setItem">;
export type ExtraGatewayError = "invalid" | "primary" | "duplicate" | "limit";

function unique(list: string[]): string[] {
  return list.filter((url, i) => list.indexOf(url) === i);
}

function readAll(storage: GatewayStorage): Map<string, string[]> {
  const out = new Map<string, string[]>();
  let doc: unknown;
  try {
    const text = storage.getItem(STORAGE_KEY);
    if (text === null) return out;
    doc = JSON.parse(text) as unknown;
  } catch {
    return out;
  }
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return out;
  for (const [network, value] of Object.entries(doc as Record<string, unknown>)) {
    if (!Array.isArray(value)) continue;
    const valid = value.map((v) => normalizeGatewayUrl(v)).filter((v): v is string => v !== undefined);
    const list = unique(valid.slice(0, MAX_EXTRA_GATEWAYS));
    if (list.length > 0) out.set(network, list);
  }
  return out;
}

export function readExtraGateways(storage: GatewayStorage, configured: string): string[] {
  return readAll(storage).get(gatewayNetworkKey(configured)) ?? [];
}

export function writeExtraGateways(storage: GatewayStorage, configured: string, list: readonly string[]): void {
  const all = readAll(storage);
  const key = gatewayNetworkKey(configured);
  const valid = unique(list.map((v) => normalizeGatewayUrl(v)).filter((v): v is string => v !== undefined)).slice(0, MAX_EXTRA_GATEWAYS);
  if (valid.length === 0) all.delete(key);
  else all.set(key, valid);
  storage.setItem(STORAGE_KEY, JSON.stringify(Object.fromEntries(all)));
}

export function extraGatewayError(list: readonly string[], candidate: string, configured: string): ExtraGatewayError | undefined {
  const url = normalizeGatewayUrl(candidate);
  if (url === undefined) return "invalid";
  if (url === normalizeGatewayUrl(configured)) return "primary";
  if (list.some((entry) => normalizeGatewayUrl(entry) === url)) return "duplicate";
  if (list.length >= MAX_EXTRA_GATEWAYS) return "limit";
  return undefined;
}
