// The interface texts in Simplified Chinese and English: two separate flat tables
// (zh.json, en.json) holding the same keys, with the same placeholders in both
// languages. The tables are data: pages reach them only through `t` and `tf`.

import enTable from "./en.json";
import zhTable from "./zh.json";

export type Locale = "zh" | "en";

export const translations: Readonly<Record<Locale, Readonly<Record<string, string>>>> = {
  zh: zhTable as Record<string, string>,
  en: enTable as Record<string, string>,
};
