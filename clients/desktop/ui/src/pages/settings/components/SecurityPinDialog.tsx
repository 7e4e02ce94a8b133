// Sets the first PIN or changes it: with a PIN set, the current one is checked first (its
// lock-out applies); the new one needs 4 characters once trimmed and a matching confirmation.
import { Loader2 } from "lucide-react";
import { useId, type FormEvent } from "react";
import { describeError } from "../../../format/errors";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { ModalDialog } from "../../../ui/ModalDialog";
import { PinField } from "../../../ui/PinField";
import { usePinForm } from "../../../ui/usePinForm";
import { failedPinText, lockoutText, newPinError } from "../../../ui/pinRules";

type FieldName = "current" | "next" | "confirm";
const FIELDS: readonly FieldName[] = ["current", "next", "confirm"];

export interface SecurityPinDialogProps {
  locale: Locale;
  hasPin: boolean;
  onVerifyPin: (pin: string) => Promise<boolean>;
  onSetPin: (pin: string) => Promise<void>;
  lockoutMs: () => Promise<number>;
  onClose: () => void;
  onDone: () => void;
}

export function SecurityPinDialog({ locale, hasPin, onVerifyPin, onSetPin, lockoutMs, onClose, onDone }: SecurityPinDialogProps) {
  const titleId = useId();
  const { values, setValues, setValue, error, setError, busy, setBusy, refs, fail } = usePinForm<FieldName>(FIELDS);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (hasPin && values.current.trim() === "") return fail("current", t(locale, "lock_wrong"));
    const rule = newPinError(values.next, values.confirm);
    if (rule) return fail(rule === "lock_err_short" ? "next" : "confirm", t(locale, rule));
    setBusy(true);
    setError(null);
    try {
      if (hasPin) {
        const waiting = await lockoutMs();
        if (waiting > 0) return fail("current", lockoutText(locale, waiting));
        if (!(await onVerifyPin(values.current.trim()))) {
          setValues((v) => ({ ...v, current: "" }));
          return fail("current", failedPinText(locale, await lockoutMs()));
        }
      }
      await onSetPin(values.next.trim());
      onDone();
    } catch (e) {
      fail(hasPin ? "current" : "next", describeError(e, locale, t(locale, "err_keyring_locked")));
    } finally {
      setBusy(false);
    }
  };
  const field = (name: FieldName, label: string, autoFocus: boolean) => (
    <PinField
      label={label}
      placeholder={name === "next" && !hasPin ? label : t(locale, "lock_pin")}
      value={values[name]}
      onChange={(value) => setValue(name, value)}
      disabled={busy}
      errorId={error?.field === name ? `${titleId}-error` : undefined}
      inputRef={refs[name]}
      dialogFocus={autoFocus}
    />
  );
  return (
    <ModalDialog titleId={titleId} dismissible={!busy} onClose={onClose}>
      <form className="modal-card" onSubmit={(e) => void submit(e)} noValidate>
        <h1 id={titleId}>{t(locale, hasPin ? "security_pin_dialog_change" : "security_pin_dialog_set")}</h1>
        <p className="modal-note">{t(locale, "security_pin_dialog_note")}</p>
        {hasPin && field("current", t(locale, "lock_current"), true)}
        {field("next", t(locale, hasPin ? "lock_new" : "lock_pin_new_hint"), !hasPin)}
        {field("confirm", t(locale, "lock_confirm"), false)}
        {error && (
          <p id={`${titleId}-error`} className="field-hint error" role="alert">
            {error.text}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={onClose}>
            {t(locale, "wallet_confirm_cancel")}
          </button>
          <button type="submit" className="primary-button" disabled={busy}>
            {busy && <Loader2 size={16} className="spin" aria-hidden />}
            <span>{t(locale, hasPin ? "lock_change" : "lock_set")}</span>
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
