// A failed update installation where the offer is shown (the sidebar's card, the about tab):
// what happened and what to do, announced; then on one line the way to the download page (where
// the person can go on from there) and "Details", which shows the native side's own words.
import { useState } from "react";
import { outsideText } from "../../lib/outsideText";
import { t, type Locale } from "../../texts/translate";
import type { UpdateFailure } from "../flows/update/updateFailure";

export function UpdateFailureNote({ locale, failure, className = "" }: { locale: Locale; failure: UpdateFailure; className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <p className={`field-hint error ${className}`.trim()} role="alert">
        {failure.text}
      </p>
      {(failure.page || failure.detail) && (
        <div className="update-failure-ways">
          {failure.page && (
            <a className="link-button" href={failure.page} target="_blank" rel="noreferrer">
              {t(locale, "update_fail_page")}
            </a>
          )}
          {failure.detail && (
            <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
              {t(locale, "update_fail_detail")}
            </button>
          )}
        </div>
      )}
      {open && <p className="update-failure-detail">{outsideText(failure.detail)}</p>}
    </>
  );
}
