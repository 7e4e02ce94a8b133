// The renewal of a timed deal: a choice of durations and the button that asks to renew.
import { RefreshCw } from "lucide-react";
import { renewDurationOptions } from "../../../../app/flows/deals/dealEstimates";
import { t, type Locale } from "../../../../texts/translate";

export interface RenewFormProps {
  locale: Locale;
  busy: boolean;
  duration: number;
  onDuration: (seconds: number) => void;
  onRenew: () => void;
}

export function RenewForm(p: RenewFormProps) {
  return (
    <div className="inline-form">
      <select aria-label={t(p.locale, "data_duration_label")} value={p.duration} onChange={(e) => p.onDuration(Number(e.target.value))}>
        {renewDurationOptions.map((o) => (
          <option key={o.key} value={o.seconds}>
            {t(p.locale, o.key)}
          </option>
        ))}
      </select>
      <button type="button" className="secondary-button" disabled={p.busy} onClick={p.onRenew}>
        <RefreshCw size={16} aria-hidden /> {t(p.locale, "data_renew")}
      </button>
    </div>
  );
}
