// The dialog through which the payment gate asks for the PIN before a signature. While mounted
// (only while the interface is unlocked) it is the gate's prompt; removed, the gate passes
// everything ("skip_off") and a prompt still open is answered "no". The dialog says what the PIN
// signs: the action, its facts (amount, recipient, ...) and, from the transaction's gas limit
// and the chain's gas price, the most its network fee can be.
import { Loader2 } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { resolveGasPriceWei } from "../../chain/tx/gasPrice";
import { formatWeiOstUp } from "../../format/amounts";
import { currentPayAuthMode, paymentAuth, type PaymentSummary } from "../../security/paymentAuth";
import { t, tf } from "../../texts/translate";
import type { Locale } from "../../texts/translations";
import { DialogRows } from "../../ui/DialogRows";
import { ModalDialog } from "../../ui/ModalDialog";
import { MIN_PIN_LENGTH, failedPinText, lockoutText } from "../../ui/pinRules";
import { useLockoutCountdown } from "../../ui/useLockoutCountdown";
import { checkPin, pinFailures, pinIsSet, pinLockoutMs } from "../services/pinChecks";
import { useApp } from "../store/context";

type Answer = (passed: boolean) => void;

export function PaymentAuthHost({ locale }: { locale: Locale }) {
  const titleId = useId();
  const { store } = useApp();
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [summary, setSummary] = useState<PaymentSummary | null>(null);
  // The most the network fee can be, once the gas price is read ("" until then).
  const [fee, setFee] = useState("");
  const [pin, setPin] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // A lock-out counts down in the error line; Verify takes no PIN meanwhile.
  const [lockout, startLockout] = useLockoutCountdown(pinLockoutMs);
  const pending = useRef<Answer | null>(null);

  useEffect(() => {
    const offPolicy = paymentAuth.setPolicy(() => currentPayAuthMode());
    const offPrompt = paymentAuth.setPrompt(
      (_mode, asked) =>
        new Promise<boolean>((resolve) => {
          pending.current = resolve;
          setSummary(asked);
          setFee("");
          setAnswer(() => resolve);
          const gasLimit = asked?.gasLimit;
          if (gasLimit !== undefined && gasLimit > 0) {
            void resolveGasPriceWei(store.getState().chainApi).then((price) => {
              if (pending.current === resolve) setFee(formatWeiOstUp(price * BigInt(gasLimit)));
            });
          }
        }),
    );
    const offCancel = paymentAuth.setCancelText(() => t(locale, "pay_auth_cancelled"));
    return () => {
      offPrompt();
      offPolicy();
      offCancel();
    };
  }, [locale, store]);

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
    setSummary(null);
    setFee("");
    setPin("");
    setError("");
    setBusy(false);
    resolve?.(passed);
  };

  const verify = async () => {
    if (busy || lockout > 0) return;
    const typed = pin.trim();
    if (typed.length < MIN_PIN_LENGTH) return setError(t(locale, "pay_auth_pin_short"));
    setBusy(true);
    setError("");
    try {
      if (!(await pinIsSet())) return finish(false);
      const waiting = await pinLockoutMs();
      if (waiting > 0) {
        startLockout(waiting);
        return;
      }
      const check = await checkPin(typed);
      if (check === "ok") return finish(true);
      if (check === "none") return finish(false);
      setPin("");
      const locked = await pinLockoutMs();
      startLockout(locked);
      setError(failedPinText(locale, locked, await pinFailures()));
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
        {summary && (
          <section className="pay-auth-summary" aria-label={t(locale, "pay_auth_signs")}>
            <p className="pay-auth-action">{summary.action}</p>
            <DialogRows
              rows={[
                ...summary.facts,
                ...(summary.gasLimit !== undefined && summary.gasLimit > 0
                  ? [{ label: t(locale, "wallet_confirm_fee"), value: fee === "" ? "…" : tf(locale, "pay_auth_fee_up_to", { amount: fee }) }]
                  : []),
              ]}
            />
          </section>
        )}
        <p className="modal-note">{t(locale, "pay_auth_pin_desc")}</p>
        <label className="field">
          <span className="field-label">{t(locale, "lock_pin")}</span>
          <input type="password" inputMode="numeric" autoComplete="off" placeholder={t(locale, "lock_pin")} value={pin} onChange={(e) => setPin(e.target.value)} disabled={busy} data-autofocus="" />
        </label>
        {(lockout > 0 || error) && (
          <p className="field-hint error" role="alert">
            {lockout > 0 ? lockoutText(locale, lockout) : error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={() => finish(false)}>
            {t(locale, "pay_auth_cancel")}
          </button>
          <button type="submit" className="primary-button" disabled={busy || pin.trim() === "" || lockout > 0}>
            {busy && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{t(locale, "pay_auth_verify")}</span>
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
