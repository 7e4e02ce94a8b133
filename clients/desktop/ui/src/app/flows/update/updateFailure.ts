// A failed installation as a person reads it: what happened and what to do, in the interface's
// language, with the native side's own words kept beside it as the detail. The native side fails
// with a fixed text for each step, a cause after ": " where the step had one; a text it does not
// name is described as any other error. A chunk of its own, loaded by the first failure (the
// sidebar's card is part of the first frame, its failures are not).
import { describeError } from "../../../format/errors";
import { t, tf, type Locale } from "../../../texts/translate";
import { releaseSettings } from "../../../update/updateSettings";

export interface UpdateFailure {
  // The sentence the card and the about tab show.
  text: string;
  // The native side's words, shown under it; "" when they are the sentence itself.
  detail: string;
  // The release's download page where the person can take the installer on from there, or "".
  page: string;
}

// The step's fixed text (or its start, before the cause) and what it says to a person.
const STEPS: readonly (readonly [string, string])[] = [
  ["could not open installer: ", "update_fail_open"],
  ["update download failed: ", "update_fail_download"],
  ["update manifest unavailable: ", "update_fail_download"],
  ["update installer sha256 mismatch", "update_fail_not_signed"],
  ["update installer is not the signed release", "update_fail_not_signed"],
  ["update download redirected off the release host", "update_fail_not_signed"],
  ["update installer is too large", "update_fail_not_signed"],
  ["update manifest signature is invalid", "update_fail_not_signed"],
  ["create update file: ", "update_fail_disk"],
  ["write update file: ", "update_fail_disk"],
];

export function stepOfUpdateFailure(reason: string): string | null {
  return STEPS.find(([start]) => reason.startsWith(start))?.[1] ?? null;
}

export function updateFailure(error: unknown, locale: Locale, downloadPage = releaseSettings().downloadPage): UpdateFailure {
  const raw = typeof error === "string" ? error.trim() : error instanceof Error ? error.message.trim() : "";
  const step = stepOfUpdateFailure(raw);
  if (step !== null) return { text: tf(locale, "update_install_failed", { reason: t(locale, step) }), detail: raw, page: step === "update_fail_open" ? downloadPage : "" };
  return { text: tf(locale, "update_install_failed", { reason: describeError(error, locale, t(locale, "err_unknown")) }), detail: "", page: "" };
}
