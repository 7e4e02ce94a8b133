// The permanent fund's top-up: an amount in ZELK, what it is in wei, and the button.
import { PiggyBank } from "lucide-react";
import { parseOstToWei } from "../../../../format/amounts";
import { t, type Locale } from "../../../../texts/translate";

export interface TopUpFormProps {
  locale: Locale;
  busy: boolean;
  amount: string;
  onAmount: (text: string) => void;
  onTopUp: () => void;
}

export function TopUpForm(p: TopUpFormProps) {
  const wei = parseOstToWei(p.amount);
  return (
    <div className="inline-form">
      <input type="number" min={0} step="any" aria-label={t(p.locale, "data_topup_units")} title={t(p.locale, "data_topup_units")} value={p.amount} onChange={(e) => p.onAmount(e.target.value)} />
      <span className="inline-unit">ZELK</span>
      <button type="button" className="secondary-button" disabled={p.busy} onClick={p.onTopUp}>
        <PiggyBank size={16} aria-hidden /> {t(p.locale, "data_topup")}
      </button>
      {wei !== null && <span className="field-hint mono">= {wei} wei</span>}
    </div>
  );
}
