// What stands in for the frame while the interface is locked: the PIN is checked locally, then
// handed to the native key file; only then does the interface unlock (and the wallet keys with
// it). The security page's own lock and set-up screens replace this form; the gate stays.
import { Lock } from "lucide-react";
import { useState, type FormEvent } from "react";
import { desktopBridge } from "../../bridge/install";
import { verifyPin } from "../../security/pinLock";
import { t } from "../../texts/translate";
import { useActions, useAppSelector } from "../store/context";
import { selectLocale } from "../store/selectors";

export function LockGate() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const [pin, setPin] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError("");
    try {
      if (!(await verifyPin(pin.trim()))) {
        setError(t(locale, "lock_wrong"));
        return;
      }
      const bridge = desktopBridge();
      if (bridge && (await bridge.unlockKeyfile(pin.trim())) === false) {
        setError(t(locale, "err_keyring_locked"));
        return;
      }
      setPin("");
      actions.unlock();
    } catch {
      setError(t(locale, "err_keyring_locked"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="lock-overlay">
      <form className="lock-card surface" onSubmit={(e) => void submit(e)}>
        <Lock size={22} aria-hidden />
        <h1>{t(locale, "lock_title")}</h1>
        <p className="muted">{t(locale, "lock_hint")}</p>
        <label className="field">
          <span className="field-label">{t(locale, "lock_pin")}</span>
          <input type="password" inputMode="numeric" autoComplete="off" value={pin} onChange={(e) => setPin(e.target.value)} disabled={busy} autoFocus />
        </label>
        {error && (
          <p className="field-hint error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="primary-button" disabled={busy || pin.trim() === ""}>
          {t(locale, "lock_unlock")}
        </button>
      </form>
    </div>
  );
}
