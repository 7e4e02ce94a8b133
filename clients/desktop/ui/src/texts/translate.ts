// Text lookup by key and locale. A missing key shows as the key itself; there is
// no fallback to the other language, so a gap is visible rather than hidden.

import { ownEntry } from "../lib/ownEntry";
import { textTable, type Locale } from "./translations";

export type { Locale } from "./translations";

export function t(locale: Locale, key: string): string {
  return ownEntry(textTable(locale), key) ?? key;
}

// `t` with each "{name}" replaced, in one left-to-right pass, by the text form of
// the member of that name (also when it is 0 or empty); a placeholder without a
// member stays as written, and replaced values are never scanned again.
export function tf(locale: Locale, key: string, values: Record<string, unknown>): string {
  return t(locale, key).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole));
}

export function systemLanguages(nav: Pick<Navigator, "languages" | "language"> | undefined = globalThis.navigator): string[] {
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length > 0) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}

// "zh" or "en" as the preference says; for "system" (or anything else) the first of
// the system's languages that begins with "zh" or "en"; English when none does.
export function resolveLocale(preference: string, languages: readonly string[]): Locale {
  if (preference === "zh" || preference === "en") return preference;
  for (const language of languages) {
    const lower = language.toLowerCase();
    if (lower.startsWith("zh")) return "zh";
    if (lower.startsWith("en")) return "en";
  }
  return "en";
}

// The document's language attribute for a locale: the page's faces and line breaking follow it.
export function documentLanguage(locale: Locale): string {
  return locale === "zh" ? "zh-CN" : "en";
}
