// A share as made: its link, and its decryption password apart from it (or the note that an
// address share needs none). The copies are the caller's: the password and a link that carries
// it go only through the native secret copy.
import { useState } from "react";
import { t, type Locale } from "../texts/translate";
import { CopyAction, SecretCard } from "./SecretCard";

export interface ShareResultProps {
  locale: Locale;
  url: string;
  accessCode: string;
  onCopyLink: (url: string) => void;
  onCopyCode: (code: string) => void;
}

export function ShareResult({ locale, url, accessCode, onCopyLink, onCopyCode }: ShareResultProps) {
  const [copied, setCopied] = useState<"" | "link" | "code">("");
  const copy = (which: "link" | "code") => {
    if (which === "link") onCopyLink(url);
    else onCopyCode(accessCode);
    setCopied(which);
  };
  const action = (which: "link" | "code") => <CopyAction copied={copied === which} onClick={() => copy(which)} label={t(locale, "common_copy")} copiedLabel={t(locale, "common_copied")} />;
  return (
    <div className="share-result">
      <SecretCard tone="info" label={t(locale, "sh_link")} value={url} actions={action("link")} />
      {accessCode !== "" ? (
        <SecretCard tone="danger" label={t(locale, "sh_code")} value={accessCode} actions={action("code")} note={t(locale, "sh_code_apart")} />
      ) : (
        <p className="field-hint">{t(locale, "sh_address_bound")}</p>
      )}
    </div>
  );
}
