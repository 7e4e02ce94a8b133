// A text kept as what it says rather than as its words: a key of the text tables with the
// values of its placeholders, written out only when it is shown, in the locale of that moment.
// A notice or an error kept this way follows a language change; one kept as finished text
// would stay in the language it was made in.
//
// A value is either shown as it stands (a name, an amount, a path, the chain's own log: data,
// never translated) or is itself a phrase (a reason that has its own text). A verbatim phrase
// holds text that came from outside in no known language (a gateway's message) and is shown in
// both as lib/outsideText puts it: on one line, without runes that are not printable, and
// bounded; a joined phrase is a list of phrases shown one after another.

import { outsideText } from "../lib/outsideText";
import { t, tf, type Locale } from "./translate";
import { localeDateTimeText } from "../format/localeTexts";

export type PhraseValue = string | number | bigint | Phrase | Moment;

// A point in time (epoch milliseconds), written as the locale writes a date and time.
export interface Moment {
  readonly at: number;
}

export type Phrase =
  { readonly key: string; readonly values?: Readonly<Record<string, PhraseValue>> } | { readonly verbatim: string } | { readonly parts: readonly Phrase[]; readonly separator: string };

export function phrase(key: string, values?: Readonly<Record<string, PhraseValue>>): Phrase {
  return values === undefined ? { key } : { key, values };
}

export function verbatim(text: string): Phrase {
  return { verbatim: text };
}

export function joined(parts: readonly Phrase[], separator: string): Phrase {
  return { parts, separator };
}

export function moment(at: number): Moment {
  return { at };
}

export function isPhrase(value: unknown): value is Phrase {
  if (value === null || typeof value !== "object") return false;
  const v = value as { key?: unknown; verbatim?: unknown; parts?: unknown };
  return typeof v.key === "string" || typeof v.verbatim === "string" || Array.isArray(v.parts);
}

function valueText(locale: Locale, value: PhraseValue): string {
  if (typeof value !== "object") return String(value);
  if ("at" in value) return localeDateTimeText(value.at, locale === "zh" ? "zh-CN" : "en-US");
  return say(locale, value);
}

// The phrase written out in `locale`; nested phrases are written out first, in the same locale.
export function say(locale: Locale, p: Phrase): string {
  if ("verbatim" in p) return outsideText(p.verbatim);
  if ("parts" in p) return p.parts.map((part) => say(locale, part)).join(p.separator);
  if (p.values === undefined) return t(locale, p.key);
  const filled: Record<string, string> = {};
  for (const [name, value] of Object.entries(p.values)) filled[name] = valueText(locale, value);
  return tf(locale, p.key, filled);
}

// Every key a phrase uses, its own and those of the phrases in its values.
export function phraseKeys(p: Phrase): string[] {
  if ("verbatim" in p) return [];
  if ("parts" in p) return p.parts.flatMap(phraseKeys);
  const nested = Object.values(p.values ?? {}).flatMap((value) => (typeof value === "object" && !("at" in value) ? phraseKeys(value) : []));
  return [p.key, ...nested];
}
