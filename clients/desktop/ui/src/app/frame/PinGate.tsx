// A dialog that runs one action after a PIN check. Opened while no PIN is set, it asks for a
// first PIN instead (the lock at start stays off for a PIN set here) and then runs the action.
// The action gets the PIN that passed (trimmed) and closes the dialog: it does not close by
// itself. An action that fails leaves the dialog open with its error.
import { Loader2 } from "lucide-react";
import { useEffect, useId, useState, type FormEvent } from "react";
import { describeError } from "../../format/errors";
import { savePin, setStartupLockEnabled } from "../../security/pinLock";
import { t } from "../../texts/translate";
import type { Locale } from "../../texts/translations";
import { ModalDialog } from "../../ui/ModalDialog";
import { PinField } from "../../ui/PinField";
import { usePinForm } from "../../ui/usePinForm";
import { failedPinText, lockoutText, newPinError } from "../../ui/pinRules";
import { useLockoutCountdown } from "../../ui/useLockoutCountdown";
import { checkPin, pinFailures, pinIsSet, pinLockoutMs } from "../services/pinChecks";
import { createRequestGuard } from "../../ui/requestGuard";

export interface PinGateProps {
  locale: Locale;
  title: string;
  hint: string;
  confirmLabel: string;
  cancelLabel: string;
  action: (pin: string) => void | Promise<void>;
  onCancel: () => void;
  onPinConfigured?: () => void;
}

type Mode = "setup" | "check";
type FieldName = "pin" | "confirm";
const FIELDS: readonly FieldName[] = ["pin", "confirm"];

export function PinGate({ locale, title, hint, confirmLabel, cancelLabel, action, onCancel, onPinConfigured }: PinGateProps) {
  const titleId = useId();
  const [mode, setMode] = useState<Mode | null>(null);
  const { values, setValues, setValue, error, setError, busy, setBusy, refs, fail } = usePinForm<FieldName>(FIELDS);
  // A lock-out counts down in the error line; the check takes no PIN meanwhile.
  const [lockout, startLockout] = useLockoutCountdown(pinLockoutMs);
  const checking = mode === "check";

  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("pin_set", () => pinIsSet(), { onSuccess: (set) => setMode((m) => m ?? (set ? "check" : "setup")) });
    return guard.invalidate;
  }, []);
  // The first field takes the focus whenever the mode is known or changes.
  const first = refs.pin;
  useEffect(() => {
    if (mode) first.current?.focus();
  }, [mode, first]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || mode === null) return;
    if (values.pin.trim() === "") return fail("pin", t(locale, "lock_err_short"));
    if (mode === "setup") {
      const rule = newPinError(values.pin, values.confirm);
      if (rule) return fail(rule === "lock_err_short" ? "pin" : "confirm", t(locale, rule));
    }
    setBusy(true);
    setError(null);
    try {
      const pin = values.pin.trim();
      if (mode === "setup") {
        await savePin(pin);
        setStartupLockEnabled(false);
        onPinConfigured?.();
        await action(pin);
        return;
      }
      const waiting = await pinLockoutMs();
      if (waiting > 0) {
        startLockout(waiting);
        return fail("pin", lockoutText(locale, waiting));
      }
      const check = await checkPin(values.pin);
      if (check === "ok") {
        await action(pin);
        return;
      }
      if (check === "none") {
        setValues({ pin: "", confirm: "" });
        setMode("setup");
        return;
      }
      setValues((v) => ({ ...v, pin: "" }));
      const locked = await pinLockoutMs();
      startLockout(locked);
      fail("pin", failedPinText(locale, locked, await pinFailures()));
    } catch (e) {
      fail("pin", describeError(e, locale, t(locale, "err_keyring_locked")));
    } finally {
      setBusy(false);
    }
  };

  const field = (name: FieldName, label: string, placeholder: string) => (
    <PinField
      label={label}
      placeholder={placeholder}
      value={values[name]}
      onChange={(value) => setValue(name, value)}
      disabled={busy}
      errorId={error?.field === name ? `${titleId}-error` : undefined}
      inputRef={refs[name]}
    />
  );
  if (mode === null) return null;
  const setup = mode === "setup";
  return (
    <ModalDialog titleId={titleId} dismissible={!busy} onClose={onCancel}>
      <form className="modal-card pin-gate" onSubmit={(e) => void submit(e)} noValidate>
        <h1 id={titleId}>{setup ? t(locale, "pin_setup_secret_title") : title}</h1>
        <p className="modal-note">{setup ? t(locale, "pin_setup_secret_hint") : hint}</p>
        {setup ? field("pin", t(locale, "lock_pin_new_hint"), t(locale, "lock_pin_new_hint")) : field("pin", t(locale, "lock_pin"), t(locale, "lock_pin"))}
        {setup && field("confirm", t(locale, "lock_confirm"), t(locale, "lock_pin"))}
        {setup && <p className="modal-note small">{t(locale, "pin_setup_note")}</p>}
        {error && (
          <p id={`${titleId}-error`} className="field-hint error" role="alert">
            {checking && lockout > 0 ? lockoutText(locale, lockout) : error.text}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="submit" className="primary-button" disabled={busy || (checking && lockout > 0)}>
            {busy && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{setup ? t(locale, "pin_setup_confirm") : confirmLabel}</span>
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
