// The interface texts in Simplified Chinese and English: two separate flat tables
// (zh.json, en.json) holding the same keys, with the same placeholders in both
// languages. The tables are data: pages reach them only through `t` and `tf`.
//
// Each table is a chunk of its own, loaded when its language is first wanted: the start loads
// the language it shows before the first frame, and a change of language shows the earlier one
// until the new table has come (the root state's `textLocales` names those loaded). A table
// that failed to load is asked for again at the next request.

export type Locale = "zh" | "en";

export type TextTable = Readonly<Record<string, string>>;

const EMPTY: TextTable = Object.freeze({});

const loaders: Readonly<Record<Locale, () => Promise<{ default: unknown }>>> = {
  en: () => import("./en.json"),
  zh: () => import("./zh.json"),
};

const tables: Partial<Record<Locale, TextTable>> = {};
const pending: Partial<Record<Locale, Promise<void>>> = {};

const isLocale = (value: unknown): value is Locale => value === "en" || value === "zh";

// The table of `locale` once loaded; else English's when that is; else an empty one.
export function textTable(locale: Locale): TextTable {
  return tables[locale] ?? tables.en ?? EMPTY;
}

// Whether `key` names a text: the tables hold the same keys, so whichever has loaded answers.
export function isTextKey(key: string): boolean {
  const table = tables.en ?? tables.zh;
  return table !== undefined && Object.prototype.hasOwnProperty.call(table, key);
}

export function textsLoaded(locale: Locale): boolean {
  return tables[locale] !== undefined;
}

// The languages whose tables have come, English first.
export function loadedTextLocales(): Locale[] {
  return (["en", "zh"] as const).filter((l) => tables[l] !== undefined);
}

export function loadTexts(locale: Locale): Promise<void> {
  if (!isLocale(locale)) return Promise.resolve();
  if (tables[locale]) return Promise.resolve();
  pending[locale] ??= loaders[locale]().then(
    (module) => {
      tables[locale] = module.default as TextTable;
    },
    (error: unknown) => {
      delete pending[locale];
      throw error;
    },
  );
  return pending[locale];
}
