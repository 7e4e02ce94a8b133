// The rules of the send face: the fee a transfer is expected to cost, what of the balance can be
// sent, the quick-fill amounts, the amount and recipient checks, and the fingerprints under which
// a transfer is authorised. Texts are returned as text keys; the face turns them into words.
import { asObject } from "../../chain/answers";
import { normalizeOnsName, displayOnsName } from "../../chain/evm/evm";
import { ADDRESS_CHECKSUM_ERROR, checksumOrLower, readAddressText } from "../../format/address";
import type { CheckResult } from "../../lib/checkResult";
import { formatDecimalUnits, parseDecimalUnits, parseOstToWei, OST_DECIMALS, tokenPercentAmount, weiToBigInt } from "../../format/amounts";

// Without a fee market a transfer is expected to cost one whole token.
export const TRANSFER_FEE_WEI = 10n ** 18n;
export const TRANSFER_GAS_LIMIT = 300_000n;
export const TRANSFER_MEMO = "zelk-transfer";
// How many of the address book's payees the send face offers as recent ones.
export const RECENT_PAYEES = 8;
export const QUICK_FILL_PERCENTS = [100, 20, 50, 80] as const;

export interface FeeEstimate {
  gas: bigint;
  total: bigint;
}

// The integer part of a price text, digits only; undefined when there is none.
function priceDigits(value: unknown): string | undefined {
  const text = typeof value === "number" && Number.isFinite(value) ? String(value) : typeof value === "string" ? value.trim() : "";
  if (text === "") return undefined;
  const whole = text.split(".")[0] ?? "";
  return /^\d+$/.test(whole) ? whole : "0";
}

export function transferFeeEstimate(feeMarket: unknown): FeeEstimate {
  if (feeMarket === null || typeof feeMarket !== "object" || Array.isArray(feeMarket)) return { gas: TRANSFER_FEE_WEI, total: TRANSFER_FEE_WEI };
  const market = asObject(feeMarket);
  const price = BigInt(priceDigits(market.suggested_gas_price_wei) ?? priceDigits(market.min_gas_price_wei) ?? "0");
  const gas = price * TRANSFER_GAS_LIMIT;
  return { gas, total: gas };
}

export function spendableWei(balance: unknown, fee: FeeEstimate): bigint {
  const have = weiToBigInt(balance);
  return have > fee.total ? have - fee.total : 0n;
}

export interface QuickFill {
  percent: number;
  value: string;
}

// The native token's four buttons: each share of the spendable amount, all disabled (value "")
// while nothing can be spent.
export function nativeQuickFills(spendable: bigint): { fills: QuickFill[]; disabled: boolean } {
  return {
    fills: QUICK_FILL_PERCENTS.map((percent) => ({ percent, value: spendable > 0n ? formatDecimalUnits((spendable * BigInt(percent)) / 100n, OST_DECIMALS) : "" })),
    disabled: spendable === 0n,
  };
}

// A token's buttons: only those whose share is above zero of a balance that reads as a decimal.
export function tokenQuickFills(balance: string, decimals: number): QuickFill[] {
  const out: QuickFill[] = [];
  for (const percent of QUICK_FILL_PERCENTS) {
    const value = tokenPercentAmount(balance, decimals, percent);
    if (value !== null) out.push({ percent, value });
  }
  return out;
}

const DECIMAL = /^\d+(?:\.\d+)?$/;

// A token amount: digits with an optional fraction, above 0, within the token's decimals and,
// when the balance is known, not above it. The value is the amount in base units.
export function checkTokenAmount(amount: string, balance: string, decimals: number): CheckResult<bigint> {
  const text = amount.trim();
  if (!DECIMAL.test(text) || !/[1-9]/.test(text)) return { ok: false, error: "wallet_err_amount" };
  const units = parseDecimalUnits(text, decimals);
  if (units === null || units === 0n) return { ok: false, error: "wallet_err_amount" };
  const have = DECIMAL.test(balance.trim()) ? parseDecimalUnits(balance.trim(), decimals) : null;
  if (have !== null && units > have) return { ok: false, error: "wallet_err_token_insufficient" };
  return { ok: true, value: units };
}

// A native amount in wei: at most 18 decimals, not zero, and with the fee within the balance
// (an unknown account cannot pay).
export function checkNativeAmount(amount: string, balance: unknown, fee: FeeEstimate, hasAccount: boolean): CheckResult<bigint> {
  const wei = parseOstToWei(amount.trim());
  if (wei === null) return { ok: false, error: "wallet_err_amount" };
  const value = BigInt(wei);
  if (!hasAccount || value + fee.total > weiToBigInt(balance)) return { ok: false, error: "wallet_err_insufficient" };
  return { ok: true, value };
}

const PASTED_NAME = /[A-Za-z0-9-]{1,63}\.(?:zelk|ost)\b/i;

// What a pasted text names: its first address (a miswritten one as it was written, for the send
// to refuse where the person sees it), else its first ".zelk"/".ost" name.
export function pastedRecipient(text: string): string | undefined {
  const trimmed = text.trim();
  const found = readAddressText(trimmed);
  if (found.kind === "address") return found.address;
  if (found.kind === "miswritten") return found.text;
  return PASTED_NAME.exec(trimmed)?.[0];
}

export interface Recipient {
  address: string;
  // The name-service name it was given by ("alice.zelk"), else "".
  displayName: string;
}

// The recipient a text names: an address in it (refused when its checksum does not hold), else
// a valid name resolved through the name service. The sender itself is refused.
export async function resolveRecipientText(text: string, sender: string, resolve: (label: string) => Promise<string | undefined>): Promise<CheckResult<Recipient>> {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, error: "wallet_err_recipient" };
  let recipient: Recipient;
  const found = readAddressText(trimmed);
  if (found.kind === "miswritten") return { ok: false, error: ADDRESS_CHECKSUM_ERROR };
  if (found.kind === "address") recipient = { address: found.address, displayName: "" };
  else {
    const label = normalizeOnsName(trimmed);
    if (label === undefined) return { ok: false, error: "wallet_err_recipient_name" };
    const resolved = await resolve(label);
    if (!resolved) return { ok: false, error: "wallet_err_recipient_name" };
    recipient = { address: checksumOrLower(resolved), displayName: displayOnsName(label) };
  }
  if (recipient.address.toLowerCase() === sender.toLowerCase()) return { ok: false, error: "wallet_err_same" };
  return { ok: true, value: recipient };
}

export function nativeTransferFingerprint(from: string, to: string, wei: bigint | string): string {
  return `transfer:${from.toLowerCase()}:${to.toLowerCase()}:${BigInt(wei).toString()}`;
}

export function erc20TransferFingerprint(from: string, contract: string, to: string, amount: string): string {
  return `erc20:${from.toLowerCase()}:${contract.toLowerCase()}:${to.toLowerCase()}:${amount}`;
}
