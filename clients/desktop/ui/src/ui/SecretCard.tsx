// A card holding a secret or a notable value, with its copy button. The copy itself is the
// caller's: a secret goes only through the native secret copy, which clears the clipboard.
import { Check, Copy } from "lucide-react";
import type { ReactNode } from "react";

export function CopyAction({ copied, onClick, label, copiedLabel }: { copied: boolean; onClick: () => void; label: string; copiedLabel: string }) {
  return (
    <button type="button" className={copied ? "secret-copy copied" : "secret-copy"} onClick={onClick}>
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
      <span>{copied ? copiedLabel : label}</span>
    </button>
  );
}

export interface SecretCardProps {
  tone: "danger" | "info";
  label: string;
  value: string;
  note?: ReactNode;
  actions?: ReactNode;
}

export function SecretCard({ tone, label, value, note, actions }: SecretCardProps) {
  return (
    <div className={`secret-card ${tone}`}>
      <div className="secret-head">
        <span className="secret-label">{label}</span>
        {actions && <div className="secret-actions">{actions}</div>}
      </div>
      <div className="secret-value mono">{value}</div>
      {note && <p className="secret-note">{note}</p>}
    </div>
  );
}
