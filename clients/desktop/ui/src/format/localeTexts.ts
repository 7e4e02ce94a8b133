// Dates, times and numbers as the platform's toLocale*String gives them, through formatters made
// once per language and options. Given a language, each toLocale*String call builds a formatter
// of its own (the calendar's names and patterns, or the number system's, read and compiled
// anew, about 100 KB of the page's native heap each), and lists re-rendered at every progress
// step of a transfer built hundreds of them: the page's process kept tens of megabytes of its
// native heap scattered with their leftovers long after the transfer.

// What toLocaleString, toLocaleDateString and toLocaleTimeString show when given no fields.
const DATE_TIME: Intl.DateTimeFormatOptions = { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" };
const DATE: Intl.DateTimeFormatOptions = { year: "numeric", month: "numeric", day: "numeric" };
const TIME: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "numeric", second: "numeric" };
// The fields whose presence leaves the defaults out, for each (as the language's standard reads
// them: a date needs a date field, a time a time field, a date and time either).
const DATE_FIELDS = ["weekday", "year", "month", "day"] as const;
const TIME_FIELDS = ["dayPeriod", "hour", "minute", "second", "fractionalSecondDigits"] as const;
const STYLES = ["dateStyle", "timeStyle"] as const;
type Field = (typeof DATE_FIELDS)[number] | (typeof TIME_FIELDS)[number] | (typeof STYLES)[number];

const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

// Formatters kept at most: a few languages times the few option sets the interface uses.
const MOST_KEPT = 64;

function kept<F>(cache: Map<string, F>, key: string, make: () => F): F {
  let format = cache.get(key);
  if (format === undefined) {
    if (cache.size >= MOST_KEPT) cache.clear();
    format = make();
    cache.set(key, format);
  }
  return format;
}

function dateText(ms: number | Date, tag: string | undefined, defaults: Intl.DateTimeFormatOptions, fields: readonly Field[], options: Intl.DateTimeFormatOptions | undefined): string {
  const time = typeof ms === "number" ? ms : ms.getTime();
  if (!Number.isFinite(time)) return "Invalid Date";
  const named = options !== undefined && [...fields, ...STYLES].some((field) => options[field] !== undefined);
  const all = named ? options : { ...defaults, ...options };
  const format = kept(dateFormats, `${tag ?? ""}|${JSON.stringify(all)}`, () => new Intl.DateTimeFormat(tag, all));
  return format.format(time);
}

// As new Date(ms).toLocaleString(tag, options).
export function localeDateTimeText(ms: number | Date, tag?: string, options?: Intl.DateTimeFormatOptions): string {
  return dateText(ms, tag, DATE_TIME, [...DATE_FIELDS, ...TIME_FIELDS], options);
}

// As new Date(ms).toLocaleDateString(tag, options).
export function localeDateText(ms: number | Date, tag?: string, options?: Intl.DateTimeFormatOptions): string {
  return dateText(ms, tag, DATE, DATE_FIELDS, options);
}

// As new Date(ms).toLocaleTimeString(tag, options).
export function localeTimeText(ms: number | Date, tag?: string, options?: Intl.DateTimeFormatOptions): string {
  return dateText(ms, tag, TIME, TIME_FIELDS, options);
}

// As n.toLocaleString(tag, options).
export function localeNumberText(n: number, tag?: string, options?: Intl.NumberFormatOptions): string {
  return kept(numberFormats, `${tag ?? ""}|${JSON.stringify(options ?? {})}`, () => new Intl.NumberFormat(tag, options)).format(n);
}
