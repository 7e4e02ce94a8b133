// What the start did with the kept copy of the stored state: restored it after local storage
// was lost or could not be read (with when the copy was kept), or found neither; and the damaged
// stores it kept aside instead of deleting. Stays until the person closes it.
import { ShieldAlert, X } from "lucide-react";
import { useState } from "react";
import type { KeptStateReport as Report } from "../../state/keptState";
import { t, tf, type Locale } from "../../texts/translate";
import { localeDateTimeText } from "../../format/localeTexts";

function reportText(locale: Locale, report: Report): { title: string; body: string } | null {
  const aside = report.setAside.length > 0 ? " " + tf(locale, "kept_state_set_aside", { paths: report.setAside.join(", ") }) : "";
  if (report.restored) {
    const time = localeDateTimeText(report.savedAtUnix * 1000, locale === "zh" ? "zh-CN" : "en-GB");
    return { title: t(locale, "kept_state_restored_title"), body: tf(locale, "kept_state_restored_body", { time }) + aside };
  }
  if (report.lost === "none") return { title: t(locale, "kept_state_lost_title"), body: t(locale, "kept_state_lost_body") + aside };
  if (report.lost !== "") return { title: t(locale, "kept_state_lost_title"), body: tf(locale, "kept_state_unread_body", { reason: report.lost }) + aside };
  return null;
}

export function KeptStateReport({ locale, report }: { locale: Locale; report: Report }) {
  const [open, setOpen] = useState(true);
  const text = reportText(locale, report);
  if (!open || text === null) return null;
  return (
    <div className="notice kept-state-report" role="alert" aria-label={text.title}>
      <span className="notice-icon" aria-hidden>
        <ShieldAlert size={15} />
      </span>
      <span className="notice-text">
        <strong>{text.title}</strong> {text.body}
      </span>
      <button type="button" className="icon-button" aria-label={t(locale, "common_close")} onClick={() => setOpen(false)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
