// The send face: recipient (an address or a name) and amount of ZELK from the selected wallet.
import { Loader2, Send } from "lucide-react";
import { useState } from "react";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";

export interface SendFormProps {
  locale: Locale;
  from: string;
  available: string;
  busy: string;
  onSend: (to: string, amount: string) => Promise<boolean>;
}

export function SendForm({ locale, from, available, busy, onSend }: SendFormProps) {
  const [to, setTo] = useState("");
  const [amount, setAmount] = useState("");
  const sending = busy === "send";
  return (
    <section className="surface" aria-labelledby="wallet-send-title">
      <h2 id="wallet-send-title">{t(locale, "wallet_send")}</h2>
      <p className="section-sub">
        {t(locale, "wallet_send_current")}: <code>{from}</code> · {t(locale, "wallet_send_available")}: {available} ZELK
      </p>
      <form
        className="form-grid"
        onSubmit={(e) => {
          e.preventDefault();
          void onSend(to, amount).then((done) => done && setAmount(""));
        }}
      >
        <label className="field">
          <span className="field-label">{t(locale, "wallet_send_to")}</span>
          <input value={to} placeholder={t(locale, "wallet_send_to_placeholder")} onChange={(e) => setTo(e.target.value)} autoComplete="off" />
        </label>
        <label className="field">
          <span className="field-label">{t(locale, "wallet_send_amount")}</span>
          <input value={amount} inputMode="decimal" onChange={(e) => setAmount(e.target.value)} autoComplete="off" />
        </label>
        <button type="submit" className="primary-button" disabled={busy !== "" || to.trim() === "" || amount.trim() === ""}>
          {sending ? <Loader2 size={16} className="spin" aria-hidden /> : <Send size={16} aria-hidden />}
          <span>{t(locale, sending ? "wallet_sending" : "wallet_send_button")}</span>
        </button>
      </form>
    </section>
  );
}
