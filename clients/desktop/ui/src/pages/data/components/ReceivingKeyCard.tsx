// The receiving-key card at the head of the data page: whether the chain holds the selected
// wallet's receiving key, why it could not be read (with a retry), and the button that registers
// it. While the status is being read the card says so and registers nothing.
import { Loader2, RefreshCw } from "lucide-react";
import { t, type Locale } from "../../../texts/translate";

export interface ReceivingKeyCardProps {
  locale: Locale;
  address: string;
  // true or false once read; null while it is read or after a failed read.
  status: boolean | null;
  error: string;
  busy: boolean;
  onRegister: () => void;
  onRetry: () => void;
}

export function receivingTag(locale: Locale, status: boolean | null, error: string): { text: string; ok: boolean } {
  if (status === true) return { text: t(locale, "data_receiving_on"), ok: true };
  if (status === false) return { text: t(locale, "data_receiving_off"), ok: false };
  return { text: t(locale, error !== "" ? "data_receiving_unread" : "data_reading"), ok: false };
}

export function ReceivingKeyCard(p: ReceivingKeyCardProps) {
  const { locale } = p;
  const tag = receivingTag(locale, p.status, p.error);
  const reading = p.status === null && p.error === "";
  return (
    <section className="surface receiving-card" aria-label={t(locale, "data_receiving_title")}>
      <div className="section-head">
        <h2>
          {t(locale, "data_receiving_title")} <span className={tag.ok ? "pill ok" : "pill"}>{tag.text}</span>
        </h2>
      </div>
      <p className="field-hint">{t(locale, "data_receiving_note")}</p>
      {p.address === "" && <p className="field-hint">{t(locale, "err_keyring_locked")}</p>}
      {p.error !== "" && (
        <p className="field-hint error" role="alert">
          {p.error}
        </p>
      )}
      {p.status !== true && (
        <div className="inline-form">
          <button type="button" className="secondary-button" disabled={p.address === "" || p.busy || reading} onClick={p.onRegister}>
            {p.busy && <Loader2 size={15} className="spin" aria-hidden />}
            {t(locale, p.busy ? "data_receiving_registering" : "data_receiving_register")}
          </button>
          {p.error !== "" && (
            <button type="button" className="secondary-button" disabled={p.busy} onClick={p.onRetry}>
              <RefreshCw size={14} aria-hidden /> {t(locale, "wallet_retry")}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
