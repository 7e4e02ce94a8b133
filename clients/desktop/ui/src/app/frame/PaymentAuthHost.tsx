// The dialog through which the payment gate asks for the PIN before a signature. While mounted
// (only while the interface is unlocked) it is the gate's prompt; removed, the gate passes
// everything ("skip_off") and a prompt still open is answered "no".
import { Loader2 } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { currentPayAuthMode, paymentAuth } from "../../security/paymentAuth";
import { t } from "../../texts/translate";
import type { Locale } from "../../texts/translations";
import { ModalDialog } from "../../ui/ModalDialog";
import { MIN_PIN_LENGTH, failedPinText, lockoutText } from "../../ui/pinRules";
import { checkPin, pinIsSet, pinLockoutMs } from "../flows/security/pinChecks";

type Answer = (passed: boolean) => void;

export function PaymentAuthHost({ locale }: { locale: Locale }) {
  const titleId = useId();
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [pin, setPin] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const pending = useRef<Answer | null>(null);

  useEffect(() => {
    const offPolicy = paymentAuth.setPolicy(() => currentPayAuthMode());
    const offPrompt = paymentAuth.setPrompt(
      () =>
        new Promise<boolean>((resolve) => {
          pending.current = resolve;
          setAnswer(() => resolve);
        }),
    );
    const offCancel = paymentAuth.setCancelText(() => t(locale, "pay_auth_cancelled"));
    return () => {
      offPrompt();
      offPolicy();
      offCancel();
    };
  }, [locale]);

  // Removed with a prompt open: the waiting operation is refused.
  useEffect(
    () => () => {
      pending.current?.(false);
      pending.current = null;
    },
    [],
  );

  const finish = (passed: boolean) => {
    const resolve = pending.current;
    pending.current = null;
    setAnswer(null);
    setPin("");
    setError("");
    setBusy(false);
    resolve?.(passed);
  };

  const verify = async () => {
    if (busy) return;
    const typed = pin.trim();
    if (typed.length < MIN_PIN_LENGTH) return setError(t(locale, "pay_auth_pin_short"));
    setBusy(true);
    setError("");
    try {
      if (!(await pinIsSet())) return finish(false);
      const waiting = await pinLockoutMs();
      if (waiting > 0) {
        setError(lockoutText(locale, waiting));
        return;
      }
      const check = await checkPin(typed);
      if (check === "ok") return finish(true);
      if (check === "none") return finish(false);
      setPin("");
      setError(failedPinText(locale, await pinLockoutMs()));
    } catch {
      setError(t(locale, "err_keyring_locked"));
    } finally {
      setBusy(false);
    }
  };

  if (!answer) return null;
  return (
    <ModalDialog titleId={titleId} dismissible={!busy} onClose={() => finish(false)}>
      <form
        className="modal-card"
        onSubmit={(e) => {
          e.preventDefault();
          void verify();
        }}
      >
        <h1 id={titleId}>{t(locale, "pay_auth_title")}</h1>
        <p className="modal-note">{t(locale, "pay_auth_pin_desc")}</p>
        <label className="field">
          <span className="field-label">{t(locale, "lock_pin")}</span>
          <input type="password" inputMode="numeric" autoComplete="off" placeholder={t(locale, "lock_pin")} value={pin} onChange={(e) => setPin(e.target.value)} disabled={busy} data-autofocus="" />
        </label>
        {error && (
          <p className="field-hint error" role="alert">
            {error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={() => finish(false)}>
            {t(locale, "pay_auth_cancel")}
          </button>
          <button type="submit" className="primary-button" disabled={busy || pin.trim() === ""}>
            {busy && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{t(locale, "pay_auth_verify")}</span>
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
