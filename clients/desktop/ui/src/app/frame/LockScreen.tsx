// What stands in for the frame while the interface is locked: the PIN is checked (by the
// native key file when it is protected, which counts wrong PINs itself), then handed to
// `onUnlock`; only then does the interface unlock, and the wallet keys with it. A wrong PIN
// says how many more lock PIN entry; a lock-out counts down, and Unlock takes nothing meanwhile.
import { Loader2 } from "lucide-react";
import type { FormEvent } from "react";
import { BRAND_ALT, brandMarkUrl } from "../../assets/brand";
import { t } from "../../texts/translate";
import type { Locale } from "../../texts/translations";
import { failedPinText, lockoutText } from "../../ui/pinRules";
import { usePinForm } from "../../ui/usePinForm";
import { useLockoutCountdown } from "../../ui/useLockoutCountdown";
import { checkPin, pinFailures, pinLockoutMs } from "../services/pinChecks";

export interface LockScreenProps {
  locale: Locale;
  onUnlock: (pin: string) => Promise<void>;
}

export function LockScreen({ locale, onUnlock }: LockScreenProps) {
  const form = usePinForm<"pin">(["pin"]);
  const { busy, setBusy } = form;
  const pin = form.values.pin;
  const setPin = (value: string) => form.setValue("pin", value);
  const error = form.error?.text ?? "";
  const fail = (text: string) => form.fail("pin", text);
  const [lockout, startLockout] = useLockoutCountdown(pinLockoutMs);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || lockout > 0) return;
    const typed = pin.trim();
    if (typed === "") return fail(t(locale, "lock_err_short"));
    setBusy(true);
    form.setError(null);
    try {
      const waiting = await pinLockoutMs();
      if (waiting > 0) return startLockout(waiting);
      const check = await checkPin(typed);
      if (check === "ok" || check === "none") {
        await onUnlock(typed);
        setPin("");
        return;
      }
      setPin("");
      const locked = await pinLockoutMs();
      startLockout(locked);
      fail(failedPinText(locale, locked, await pinFailures()));
    } catch {
      fail(t(locale, "err_keyring_locked"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="lock-overlay">
      <form className="lock-card" onSubmit={(e) => void submit(e)} aria-labelledby="lock-title" noValidate>
        <img className="brand-mark" src={brandMarkUrl} alt={BRAND_ALT} width={44} height={44} />
        <h1 id="lock-title">{t(locale, "lock_title")}</h1>
        <p className="muted">{t(locale, "lock_hint")}</p>
        <label className="field">
          <span className="field-label">{t(locale, "lock_pin")}</span>
          <input
            ref={form.refs.pin}
            type="password"
            inputMode="numeric"
            autoComplete="off"
            className="lock-pin"
            value={pin}
            onChange={(e) => setPin(e.target.value)}
            disabled={busy}
            aria-invalid={error !== "" || lockout > 0 || undefined}
            aria-describedby={error || lockout > 0 ? "lock-error" : undefined}
            autoFocus
          />
        </label>
        {(lockout > 0 || error) && (
          <p id="lock-error" className="field-hint error" role="alert">
            {lockout > 0 ? lockoutText(locale, lockout) : error}
          </p>
        )}
        <button type="submit" className="primary-button" disabled={busy || lockout > 0}>
          {busy && <Loader2 size={16} className="spin" aria-hidden />}
          {t(locale, "lock_unlock")}
        </button>
      </form>
    </div>
  );
}
