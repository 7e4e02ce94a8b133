// The mining node's recent output: the last lines, scrolled to the newest, with a copy button.
// Log lines are no secret: they go to the page's clipboard.
import { Check, Copy, ScrollText } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t, type Locale } from "../../../texts/translate";
import { copyPlainText } from "../../../ui/copyText";
import { EmptyState } from "../../../ui/EmptyState";

export const COPIED_MS = 1_500;

export function MiningLogsPanel({ locale, logs }: { locale: Locale; logs: readonly string[] }) {
  const [copied, setCopied] = useState(false);
  const panel = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = panel.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [logs.length]);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const label = t(locale, copied ? "common_copied" : "common_copy");
  return (
    <section className="surface">
      <div className="card-head">
        <h2 className="section-title">{t(locale, "min_logs_title")}</h2>
        <button type="button" className="icon-button" title={label} aria-label={label} disabled={logs.length === 0} onClick={() => void copyPlainText(logs.join("\n")).then(() => setCopied(true))}>
          {copied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
        </button>
      </div>
      {logs.length === 0 ? (
        <EmptyState icon={ScrollText} title={t(locale, "min_logs_empty")} body={t(locale, "min_logs_empty_body")} />
      ) : (
        <div className="log-panel mono" ref={panel} role="log">
          {logs.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
    </section>
  );
}
