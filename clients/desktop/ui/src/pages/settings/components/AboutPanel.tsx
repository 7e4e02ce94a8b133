// The about tab: the version and platform, the technology line, the update check with the
// download of what it found, and how each system keeps the keys.
import "./settings.css";
import { Apple, Download, KeyRound, Loader2, MonitorSmartphone, RefreshCw } from "lucide-react";
import { useState } from "react";
import type { UpdateFailure } from "../../../app/flows/update/updateFailure";
import { UpdateFailureNote } from "../../../app/frame/UpdateFailureNote";
import type { UpdateOffer } from "../../../app/store/types";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { FlowItem } from "../../../ui/FlowItem";
import { clientTechStack } from "../settingsModel";

export interface AboutPanelProps {
  locale: Locale;
  appVersion: string;
  platform: string;
  // Whether a check can run: the program's facts are known and name a version.
  canCheck: boolean;
  checkForUpdate: () => Promise<UpdateOffer | null>;
  installing: boolean;
  // Why the last installation failed, or null.
  installError: UpdateFailure | null;
  // True once the installer was handed to the system.
  installUpdate: (update: UpdateOffer) => Promise<boolean>;
  // The update found, or null: the sidebar's card shows it.
  onUpdateInfo: (update: UpdateOffer | null) => void;
}

export function AboutPanel({ locale, appVersion, platform, canCheck, checkForUpdate, installing, installError, installUpdate, onUpdateInfo }: AboutPanelProps) {
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [update, setUpdate] = useState<UpdateOffer | null>(null);

  const check = async () => {
    setChecking(true);
    setResult(null);
    setUpdate(null);
    try {
      const found = await checkForUpdate();
      setUpdate(found);
      onUpdateInfo(found);
      setResult({ ok: true, text: found ? tf(locale, "settings_update_found", { version: found.version }) : t(locale, "settings_up_to_date") });
    } catch {
      onUpdateInfo(null);
      setResult({ ok: false, text: t(locale, "settings_update_failed") });
    } finally {
      setChecking(false);
    }
  };

  return (
    <section className="surface settings-panel" aria-label={t(locale, "settings_version")}>
      <div className="about-version-stack">
        <p>{`${t(locale, "settings_version")}: v${appVersion || "—"} · ${platform}`}</p>
        <p className="about-tech-stack">{`${t(locale, "settings_tech_framework")}: ${clientTechStack(platform)}`}</p>
      </div>
      <div className="inline-form">
        <button type="button" className="secondary-button" disabled={checking || !canCheck} onClick={() => void check()}>
          {checking ? <Loader2 size={16} className="spin" aria-hidden /> : <RefreshCw size={16} aria-hidden />}
          <span>{t(locale, "settings_check_update")}</span>
        </button>
        {update && (
          <button
            type="button"
            className="primary-button"
            disabled={installing}
            onClick={() =>
              void installUpdate(update).then((done) => {
                if (!done) return;
                setUpdate(null);
                onUpdateInfo(null);
              })
            }
          >
            {installing ? <Loader2 size={16} className="spin" aria-hidden /> : <Download size={16} aria-hidden />}
            <span>{t(locale, "update_download")}</span>
          </button>
        )}
      </div>
      {result && (
        <p className={`field-hint ${result.ok ? "ok" : "error"}`} role={result.ok ? "status" : "alert"}>
          {result.text}
        </p>
      )}
      {update && installError && <UpdateFailureNote locale={locale} failure={installError} />}
      <div className="settings-grid">
        <FlowItem icon={Apple} title={t(locale, "settings_mac")} body={t(locale, "settings_mac_body")} />
        <FlowItem icon={MonitorSmartphone} title={t(locale, "settings_win")} body={t(locale, "settings_win_body")} />
        <FlowItem icon={MonitorSmartphone} title={t(locale, "settings_linux")} body={t(locale, "settings_linux_body")} />
        <FlowItem icon={KeyRound} title={t(locale, "settings_key")} body={t(locale, "settings_key_body")} />
      </div>
    </section>
  );
}
