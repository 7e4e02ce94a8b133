// The general tab: the language, the appearance and the way to report someone else's data.
import "./settings.css";
import { Flag } from "lucide-react";
import type { Appearance, LanguagePreference } from "../../../app/store/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { portalReportUrl } from "../settingsModel";

const APPEARANCES: readonly Appearance[] = ["light", "dark", "system"];

export interface GeneralPanelProps {
  locale: Locale;
  language: LanguagePreference;
  appearance: Appearance;
  onLanguage: (language: LanguagePreference) => void;
  onAppearance: (appearance: Appearance) => void;
}

export function GeneralPanel({ locale, language, appearance, onLanguage, onAppearance }: GeneralPanelProps) {
  return (
    <section className="surface settings-panel settings-grid" aria-label={t(locale, "settings_language")}>
      <label className="field">
        <span className="field-label">{t(locale, "settings_language")}</span>
        <select value={language} onChange={(e) => onLanguage(e.target.value as LanguagePreference)}>
          <option value="system">{t(locale, "settings_language_system")}</option>
          <option value="zh">中文</option>
          <option value="en">English</option>
        </select>
      </label>
      <div className="field">
        <span className="field-label">{t(locale, "settings_appearance")}</span>
        <div className="segmented three" role="group" aria-label={t(locale, "settings_appearance")}>
          {APPEARANCES.map((a) => (
            <button type="button" key={a} className={appearance === a ? "active" : undefined} aria-pressed={appearance === a} onClick={() => onAppearance(a)}>
              {t(locale, `appearance_${a}`)}
            </button>
          ))}
        </div>
      </div>
      <div className="field">
        <span className="field-label">{t(locale, "data_report")}</span>
        <p className="field-hint">{t(locale, "settings_report_hint")}</p>
        <a className="secondary-button report-link" href={portalReportUrl()} target="_blank" rel="noreferrer">
          <Flag size={15} aria-hidden />
          <span>{t(locale, "settings_report_open")}</span>
        </a>
      </div>
    </section>
  );
}
