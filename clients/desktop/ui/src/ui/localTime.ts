// Dates and times in the interface's language rather than the system's, so a Chinese page
// never shows "12/17/2026, 11:26:15 PM".
import type { Locale } from "../texts/translate";
import { localeDateTimeText } from "../format/localeTexts";

export const dateLocale = (locale: Locale): string => (locale === "zh" ? "zh-CN" : "en-US");

// A Unix time in seconds as a local date and time, or "" without a positive time.
export function localDateTime(locale: Locale, unixSeconds: unknown): string {
  const n = Number(unixSeconds);
  return Number.isFinite(n) && n > 0 ? localeDateTimeText(n * 1000, dateLocale(locale)) : "";
}
