// The chain's gas price as its fee market suggests it, and the network's floor in its place.
// A file of its own, apart from the signing: the payment prompt, always in the first frame,
// shows the most a write's fee can be.
import { asObject } from "../answers";
import type { ChainApi } from "../chainApi";

export const FALLBACK_MIN_GAS_PRICE_WEI = 47_619_047_620n;

// Digits with an optional fraction, rounded up to a whole wei; nothing otherwise.
function priceOf(value: unknown): bigint | undefined {
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
  const m = /^(\d+)(?:\.(\d*))?$/.exec(text);
  if (!m) return undefined;
  const price = BigInt(m[1]!) + (m[2] && /[1-9]/.test(m[2]) ? 1n : 0n);
  return price > 0n ? price : undefined;
}

export async function resolveGasPriceWei(api: Pick<ChainApi, "getFeeMarket">): Promise<bigint> {
  try {
    const market = asObject(await api.getFeeMarket());
    return priceOf(market.suggested_gas_price_wei) ?? priceOf(market.min_gas_price_wei) ?? FALLBACK_MIN_GAS_PRICE_WEI;
  } catch {
    return FALLBACK_MIN_GAS_PRICE_WEI;
  }
}
