// Facts the PIN prompts of several flows share: the network fee of a transaction the gateway
// builds (its fee is only known once built, and is checked against the chain's gas price before
// anything is signed), and the rows of the confirmation the prompt follows.
import type { PaymentFact } from "../../lib/paymentSummary";
import { t, type Locale } from "../../texts/translate";
import type { OpRow } from "../../ui/opFlow";

export function gatewayFee(locale: Locale): PaymentFact {
  return { label: t(locale, "wallet_confirm_fee"), value: t(locale, "pay_auth_fee_checked") };
}

// The rows a confirmation showed, as facts of the PIN prompt that follows it (rows drawn as
// elements rather than text are left to the confirmation).
export function factsOfRows(rows: readonly OpRow[] | undefined): PaymentFact[] {
  const out: PaymentFact[] = [];
  for (const row of rows ?? []) {
    if (typeof row.value === "string" || typeof row.value === "number") out.push({ label: row.label, value: String(row.value), ...(row.mono ? { mono: true } : {}) });
  }
  return out;
}
