// Token amounts. Wei are integers (10^18 wei to one whole token), carried as big
// integers in code and as decimal text in stored documents and chain messages.
// Held amounts are cut, never rounded, so a balance never reads larger than it is; amounts to
// be paid are rounded up, so a cost never reads smaller than it is.

export const OST_DECIMALS = 18;
const WEI_PER_OST = 10n ** BigInt(OST_DECIMALS);
const DIGITS = /^\d+$/;

// A big integer as it is; a finite number truncated toward zero; a text of decimal
// digits only (after trimming); everything else, negative text included, is 0.
export function weiToBigInt(value: unknown): bigint {
  if (typeof value === "bigint") return value;
  if (typeof value === "number") {
    return Number.isFinite(value) ? BigInt(Math.trunc(value)) : 0n;
  }
  if (typeof value === "string") {
    const text = value.trim();
    return DIGITS.test(text) ? BigInt(text) : 0n;
  }
  return 0n;
}

// Decimal text with at most `decimals` fraction digits to base units; null when the
// text is not digits with an optional point and digits.
export function parseDecimalUnits(text: string, decimals: number): bigint | null {
  if (typeof text !== "string" || !Number.isInteger(decimals) || decimals < 0) return null;
  const match = /^(\d+)(?:\.(\d*))?$/.exec(text.trim());
  if (!match) return null;
  const whole = match[1] ?? "0";
  const fraction = match[2] ?? "";
  if (fraction.length > decimals) return null;
  return BigInt(whole) * 10n ** BigInt(decimals) + BigInt(fraction.padEnd(decimals, "0") || "0");
}

// Whole-token text ("1.5") to wei as decimal text; null when invalid, and null for
// zero unless `allowZero`.
export function parseOstToWei(text: string, options: { allowZero?: boolean } = {}): string | null {
  const wei = parseDecimalUnits(text, OST_DECIMALS);
  if (wei === null) return null;
  if (wei === 0n && !options.allowZero) return null;
  return wei.toString();
}

// Every significant fraction digit, trailing zeros removed.
export function formatDecimalUnits(value: bigint, decimals: number): string {
  const negative = value < 0n;
  const magnitude = negative ? -value : value;
  const base = 10n ** BigInt(decimals);
  const whole = (magnitude / base).toString();
  const fraction = decimals > 0 ? (magnitude % base).toString().padStart(decimals, "0").replace(/0+$/, "") : "";
  return (negative ? "-" : "") + (fraction ? `${whole}.${fraction}` : whole);
}

// Joins a whole part and its fraction digits, showing at most `decimals` of them
// without trailing zeros. When that leaves nothing while the fraction is not zero,
// the fraction up to its first non-zero digit is shown, so a tiny amount never
// reads as 0.
export function joinAmountDecimal(whole: string, fractionDigits: string, decimals: number): string {
  let shown = fractionDigits.slice(0, Math.max(0, decimals)).replace(/0+$/, "");
  if (!shown) {
    const firstNonZero = fractionDigits.search(/[1-9]/);
    if (firstNonZero >= 0) shown = fractionDigits.slice(0, firstNonZero + 1);
  }
  return shown ? `${whole}.${shown}` : whole;
}

export function formatWeiOst(wei: unknown, decimals = 4): string {
  const value = weiToBigInt(wei);
  const negative = value < 0n;
  const magnitude = negative ? -value : value;
  const whole = (magnitude / WEI_PER_OST).toString();
  const fraction = (magnitude % WEI_PER_OST).toString().padStart(OST_DECIMALS, "0");
  const text = joinAmountDecimal(whole, fraction, decimals);
  return negative && magnitude !== 0n ? `-${text}` : text;
}

export const formatWeiOstCompact = formatWeiOst;

// What is paid or may be paid (fees, estimates, costs), rounded up to `decimals` fraction
// digits so the figure shown is never below what the chain takes.
export function formatWeiOstUp(wei: unknown, decimals = 4): string {
  const value = weiToBigInt(wei);
  if (value <= 0n) return formatWeiOst(value, decimals);
  const step = WEI_PER_OST / 10n ** BigInt(Math.min(Math.max(decimals, 0), OST_DECIMALS));
  return formatWeiOst(((value + step - 1n) / step) * step, decimals);
}

// A decimal token text cut to `decimals` fraction digits: empty stays empty, a
// leading "-" stays, a leading "+" is dropped, an empty whole part reads "0".
export function formatTokenDecimal(text: string, decimals = 4): string {
  const trimmed = typeof text === "string" ? text.trim() : "";
  if (!trimmed) return "";
  let sign = "";
  let body = trimmed;
  if (body.startsWith("-")) {
    sign = "-";
    body = body.slice(1);
  } else if (body.startsWith("+")) {
    body = body.slice(1);
  }
  const point = body.indexOf(".");
  const whole = (point < 0 ? body : body.slice(0, point)) || "0";
  const fraction = point < 0 ? "" : body.slice(point + 1);
  return sign + joinAmountDecimal(whole, fraction, decimals);
}

// The share `percent` (an integer from 1 to 100) of a decimal amount, rounded down
// to `decimals` places; null when the input is invalid or the share is 0.
export function tokenPercentAmount(balance: string, decimals: number, percent: number): string | null {
  if (!Number.isInteger(percent) || percent < 1 || percent > 100) return null;
  const units = parseDecimalUnits(balance, decimals);
  if (units === null) return null;
  const share = (units * BigInt(percent)) / 100n;
  return share === 0n ? null : formatDecimalUnits(share, decimals);
}

export function formatTokenUnits(wei?: unknown): string {
  return formatWeiOst(wei ?? 0n, 4);
}

export function formatTokenAmount(wei?: unknown): string {
  return `${formatTokenUnits(wei)} ZELK`;
}

export function formatTokenQuantity(text: string): string {
  return formatTokenDecimal(text, 4);
}

export function weiToOstNumber(wei: unknown): number {
  return Number(formatWeiOst(wei, OST_DECIMALS));
}
