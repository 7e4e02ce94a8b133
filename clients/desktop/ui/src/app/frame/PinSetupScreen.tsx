// The first-PIN screen that stands in for the frame at start where the desktop can wrap its key
// file under a PIN and none is set yet: the PIN (at least 4 characters once trimmed) and its
// confirmation are stored, then the key file is protected with it; where the key file refuses,
// no PIN is left set.
import { Loader2 } from "lucide-react";
import type { FormEvent } from "react";
import { BRAND_ALT, brandMarkUrl } from "../../assets/brand";
import { t } from "../../texts/translate";
import type { Locale } from "../../texts/translations";
import { PinField } from "../../ui/PinField";
import { usePinForm } from "../../ui/usePinForm";
import { newPinError } from "../../ui/pinRules";
import { storePin } from "../services/pinChecks";

export interface PinSetupScreenProps {
  locale: Locale;
  onDone: () => void;
}

type FieldName = "pin" | "confirm";
const FIELDS: readonly FieldName[] = ["pin", "confirm"];

export function PinSetupScreen({ locale, onDone }: PinSetupScreenProps) {
  const { values, setValue, error, setError, busy, setBusy, refs, fail } = usePinForm<FieldName>(FIELDS);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const rule = newPinError(values.pin, values.confirm);
    if (rule) return fail(rule === "lock_err_short" ? "pin" : "confirm", t(locale, rule));
    setBusy(true);
    setError(null);
    try {
      if ((await storePin(values.pin)) === "refused") throw new Error("the key file refused the PIN");
      onDone();
    } catch {
      fail("pin", t(locale, "err_keyring_locked"));
    } finally {
      setBusy(false);
    }
  };
  const field = (name: FieldName, label: string, autoFocus: boolean) => (
    <PinField
      label={label}
      placeholder={t(locale, "lock_pin")}
      value={values[name]}
      onChange={(value) => setValue(name, value)}
      disabled={busy}
      errorId={error?.field === name ? "pin-setup-error" : undefined}
      inputRef={refs[name]}
      autoFocus={autoFocus}
    />
  );
  return (
    <div className="lock-overlay">
      <form className="lock-card" onSubmit={(e) => void submit(e)} aria-labelledby="pin-setup-title" noValidate>
        <img className="brand-mark" src={brandMarkUrl} alt={BRAND_ALT} width={44} height={44} />
        <h1 id="pin-setup-title">{t(locale, "pin_setup_secret_title")}</h1>
        <p className="muted">{t(locale, "pin_setup_secret_hint")}</p>
        {field("pin", t(locale, "lock_pin_new_hint"), true)}
        {field("confirm", t(locale, "lock_confirm"), false)}
        {error && (
          <p id="pin-setup-error" className="field-hint error" role="alert">
            {error.text}
          </p>
        )}
        <button type="submit" className="primary-button" disabled={busy}>
          {busy && <Loader2 size={16} className="spin" aria-hidden />}
          {t(locale, "pin_setup_confirm")}
        </button>
      </form>
    </div>
  );
}
