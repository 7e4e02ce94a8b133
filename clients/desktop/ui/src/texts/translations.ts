// The interface texts in Simplified Chinese and English: two separate flat tables
// (zh.json, en.json) holding the same keys, with the same placeholders in both
// languages. The tables are data: pages reach them only through `t` and `tf`.
//
// Each table comes in parts, each a chunk of its own: the first frame's texts ("frame") and
// those only one page shows, loaded with that page (textPartLoaders.ts). The start loads the
// first frame's part of the language it shows before the first frame; a page's chunk waits for
// its part in each language loaded or loading; a change of language shows the earlier one until
// the new language's parts wanted so far have all come (the root state's `textLocales` names
// the languages loaded). A part that failed to load is asked for again at the next request.

import { TEXT_PART_LOADERS } from "./textPartLoaders";

export type Locale = "zh" | "en";

export type TextTable = Readonly<Record<string, string>>;

const EMPTY: TextTable = Object.freeze({});
const LOCALES: readonly Locale[] = ["en", "zh"];
const FRAME = "frame";

// Each language's parts come so far, merged into one table.
const tables: Partial<Record<Locale, TextTable>> = {};
const partsIn: Record<Locale, Set<string>> = { en: new Set(), zh: new Set() };
const pendingParts: Record<Locale, Map<string, Promise<void>>> = { en: new Map(), zh: new Map() };
// The languages whose every wanted part had come when last asked for, and those being asked.
const ready = new Set<Locale>();
const asked = new Set<Locale>();
// The parts shown so far: a language loaded later loads them all.
const wanted = new Set<string>([FRAME]);

const isLocale = (value: unknown): value is Locale => value === "en" || value === "zh";

// The table of `locale` once loaded; else English's when that is; else an empty one.
export function textTable(locale: Locale): TextTable {
  return (ready.has(locale) ? tables[locale] : undefined) ?? (ready.has("en") ? tables.en : undefined) ?? EMPTY;
}

// Whether `key` names a text of a part come: the tables hold the same keys, so whichever
// language has loaded answers.
export function isTextKey(key: string): boolean {
  const table = tables.en ?? tables.zh;
  return table !== undefined && Object.prototype.hasOwnProperty.call(table, key);
}

export function textsLoaded(locale: Locale): boolean {
  return ready.has(locale);
}

// The languages whose tables have come, English first.
export function loadedTextLocales(): Locale[] {
  return LOCALES.filter((l) => ready.has(l));
}

function loadPart(locale: Locale, part: string): Promise<void> {
  if (partsIn[locale].has(part)) return Promise.resolve();
  const loader = TEXT_PART_LOADERS[part]?.[locale];
  if (!loader) return Promise.resolve();
  let pending = pendingParts[locale].get(part);
  if (!pending) {
    pending = loader().then(
      (module) => {
        tables[locale] = Object.freeze({ ...tables[locale], ...(module.default as TextTable) });
        partsIn[locale].add(part);
        pendingParts[locale].delete(part);
      },
      (error: unknown) => {
        pendingParts[locale].delete(part);
        throw error;
      },
    );
    pendingParts[locale].set(part, pending);
  }
  return pending;
}

// Loads every part wanted so far in `locale`, again while parts were wanted meanwhile.
async function loadWanted(locale: Locale): Promise<void> {
  for (let missing = [...wanted]; missing.length > 0; missing = [...wanted].filter((p) => !partsIn[locale].has(p))) {
    await Promise.all(missing.map((part) => loadPart(locale, part)));
  }
}

export function loadTexts(locale: Locale): Promise<void> {
  if (!isLocale(locale)) return Promise.resolve();
  if (ready.has(locale)) return Promise.resolve();
  asked.add(locale);
  return loadWanted(locale).then(
    () => {
      asked.delete(locale);
      ready.add(locale);
    },
    (error: unknown) => {
      asked.delete(locale);
      throw error;
    },
  );
}

// Loads a page's part (by its folder under src/pages) in every language loaded or being
// loaded; a language loaded later brings it too.
export function loadTextPart(part: string): Promise<void> {
  wanted.add(part);
  return Promise.all(LOCALES.filter((l) => ready.has(l) || asked.has(l)).map((l) => loadPart(l, part))).then(() => undefined);
}
