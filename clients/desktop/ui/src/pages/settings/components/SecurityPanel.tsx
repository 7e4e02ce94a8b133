// The security tab: the PIN, the lock at start, payment authorisation, the quick-pay window and
// the clipboard watch, as one card of rows, then the foot with the lock-now button.
import { ChevronRight, ShieldOff } from "lucide-react";
import { useState, type ReactNode } from "react";
import { PinGate } from "../../../app/frame/PinGate";
import type { SecuritySettings } from "../../../app/flows/security/useSecuritySettings";
import { describeError } from "../../../format/errors";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { Switch } from "../../../ui/Switch";
import { QuickPayDialog, quickPayLabel } from "./QuickPayDialog";
import { SecurityPinDialog } from "./SecurityPinDialog";

// What setting the first PIN switches on besides: nothing, the lock at start or payments.
type AfterPin = "none" | "startup" | "payAuth";

function Row({ title, desc, value, onOpen, control }: { title: string; desc?: string; value?: string; onOpen?: () => void; control?: ReactNode }) {
  const body = (
    <>
      <span className="security-main">
        <span className="security-title">{title}</span>
        {desc && <span className="security-desc">{desc}</span>}
      </span>
      {value !== undefined && <span className="security-value">{value}</span>}
      {onOpen && <ChevronRight size={16} className="security-chevron" aria-hidden />}
    </>
  );
  if (onOpen) {
    return (
      <button type="button" className="security-row" onClick={onOpen}>
        {body}
      </button>
    );
  }
  return (
    <div className="security-row">
      {body}
      {control}
    </div>
  );
}

export function SecurityPanel({ locale, settings }: { locale: Locale; settings: SecuritySettings }) {
  const s = settings;
  const [pinDialog, setPinDialog] = useState<AfterPin | null>(null);
  const [quickPay, setQuickPay] = useState(false);
  const [confirmOff, setConfirmOff] = useState(false);
  // Turning the lock at start on asks for the PIN when the secret has to be wrapped under it.
  const [wrapGate, setWrapGate] = useState(false);
  const [error, setError] = useState("");
  const needPin = t(locale, "security_startup_need_pin");
  const startupLock = async (on: boolean) => {
    setError("");
    try {
      if (on && (await s.startupLockNeedsPin())) {
        setWrapGate(true);
        return;
      }
      await s.onStartupLock(on);
    } catch (e) {
      setError(describeError(e, locale));
    }
  };
  return (
    <section className="security-card" aria-label={t(locale, "security_wallet_pin")}>
      <Row title={t(locale, "security_wallet_pin")} value={t(locale, s.hasPin ? "security_pin_set" : "security_pin_unset")} onOpen={() => setPinDialog("none")} />
      <div className="security-divider" />
      {s.hasPin ? (
        <Row
          title={t(locale, "security_startup")}
          desc={t(locale, "security_startup_desc")}
          control={<Switch checked={s.startupLocked} label={t(locale, "security_startup")} onChange={(on) => (on ? void startupLock(true) : setConfirmOff(true))} />}
        />
      ) : (
        <Row title={t(locale, "security_startup")} value={needPin} onOpen={() => setPinDialog("startup")} />
      )}
      <div className="security-divider" />
      {s.hasPin ? (
        <Row
          title={t(locale, "pay_auth_title")}
          desc={t(locale, "security_pay_auth_desc")}
          control={<Switch checked={s.payAuth} label={t(locale, "pay_auth_title")} onChange={(on) => s.onPayAuth(on)} />}
        />
      ) : (
        <Row title={t(locale, "pay_auth_title")} value={needPin} onOpen={() => setPinDialog("payAuth")} />
      )}
      <div className="security-divider" />
      <Row title={t(locale, "security_quick_pay")} desc={t(locale, "security_quick_pay_desc")} value={quickPayLabel(locale, s.quickPayMinutes)} onOpen={() => setQuickPay(true)} />
      <div className="security-divider" />
      <Row
        title={t(locale, "security_clipboard")}
        desc={t(locale, "security_clipboard_desc")}
        control={<Switch checked={s.clipboardWatch} label={t(locale, "security_clipboard")} onChange={(on) => s.onClipboardWatch(on)} />}
      />
      {error && (
        <p className="field-hint error security-error" role="alert">
          {error}
        </p>
      )}
      <div className="security-foot">
        <p className="security-foot-note">{t(locale, "security_forgot")}</p>
        {s.hasPin && s.startupLocked && (
          <button type="button" className="secondary-button" onClick={() => void s.onLockNow()}>
            {t(locale, "lock_now")}
          </button>
        )}
      </div>
      {pinDialog !== null && (
        <SecurityPinDialog
          locale={locale}
          hasPin={s.hasPin}
          onVerifyPin={s.onVerifyPin}
          onSetPin={s.onSetPin}
          lockoutMs={s.lockoutMs}
          onClose={() => setPinDialog(null)}
          onDone={() => {
            if (pinDialog === "payAuth") s.onPayAuth(true);
            setPinDialog(null);
            s.onPrefsChanged();
          }}
        />
      )}
      {quickPay && <QuickPayDialog locale={locale} current={s.quickPayMinutes} onClose={() => setQuickPay(false)} onPick={(m) => s.onQuickPay(m)} />}
      {confirmOff && (
        <ConfirmDialog
          title={t(locale, "security_disable_startup_title")}
          note={t(locale, "security_disable_startup_body")}
          destructive
          icon={ShieldOff}
          confirmLabel={t(locale, "security_disable_startup_confirm")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          onCancel={() => setConfirmOff(false)}
          onConfirm={() => {
            setConfirmOff(false);
            void startupLock(false);
          }}
        />
      )}
      {wrapGate && (
        <PinGate
          locale={locale}
          title={t(locale, "security_startup")}
          hint={t(locale, "security_startup_pin_hint")}
          confirmLabel={t(locale, "security_startup_pin_confirm")}
          cancelLabel={t(locale, "wallet_confirm_cancel")}
          action={async (pin) => {
            await s.onStartupLock(true, pin);
            setWrapGate(false);
          }}
          onCancel={() => setWrapGate(false)}
        />
      )}
    </section>
  );
}
