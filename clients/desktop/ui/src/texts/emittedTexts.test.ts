// Every text the engines, the flows and the frame can put in front of a person has a key in both
// tables: the faults the engines raise, the codes and refusals the error texts know, the
// transaction kinds a refusal names, and every key the sources name literally. A text without a
// key would show in one language whatever the interface's language is.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { CODED_ERRORS, ERROR_CODES, EXIT_BLOCKERS, FAULT_KEYS, SEND_ERRORS, UPLOAD_ERRORS } from "../format/errors";
import { FAULT_IDS, TX_KINDS } from "../lib/fault";
import { textTable, type Locale } from "./translations";

const translations = { en: textTable("en"), zh: textTable("zh") };

const LOCALES: readonly Locale[] = ["en", "zh"];
const SRC = path.resolve(__dirname, "..");
const holes = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();

function missingIn(keys: readonly string[]): string[] {
  return LOCALES.flatMap((locale) => keys.filter((key) => !Object.prototype.hasOwnProperty.call(translations[locale], key)).map((key) => `${locale}:${key}`));
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === "testing" ? [] : sources(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

// The keys a source names as a literal argument of t, tf, phrase or a flow's say.
function literalKeys(text: string): string[] {
  const found = new Set<string>();
  for (const m of text.matchAll(/\b(?:t|tf|phrase|say)\(\s*(?:[A-Za-z_.]+(?:\(\))?\s*,\s*)?"([a-z0-9]+(?:_[a-z0-9]+)+)"/g)) found.add(m[1]!);
  return [...found];
}

describe("the texts the interface can emit", () => {
  it("give every fault an engine raises a text in both tables", () => {
    expect(Object.keys(FAULT_KEYS).sort()).toEqual([...FAULT_IDS].sort());
    expect(missingIn(Object.values(FAULT_KEYS))).toEqual([]);
    expect(missingIn(["err_tx_failed_log"])).toEqual([]);
    for (const locale of LOCALES) {
      expect(holes(translations[locale].err_tx_failed!), locale).toEqual(["{code}", "{what}"]);
      expect(holes(translations[locale].err_tx_failed_log!), locale).toEqual(["{code}", "{log}", "{what}"]);
      expect(holes(translations[locale].err_tx_unconfirmed!), locale).toEqual(["{hash}", "{what}"]);
    }
  });

  it("name every transaction kind a refusal can name", () => {
    expect(missingIn(TX_KINDS.map((kind) => `tx_type_${kind}`))).toEqual([]);
  });

  it("give every coded error, refusal, exit blocker and upload code a text in both tables", () => {
    const keys = [...Object.values(CODED_ERRORS), ...Object.values(ERROR_CODES), ...Object.values(EXIT_BLOCKERS), ...Object.values(UPLOAD_ERRORS), ...SEND_ERRORS.map(([, key]) => key)];
    expect(keys.length).toBeGreaterThan(30);
    expect(missingIn(keys)).toEqual([]);
  });

  it("find every key the sources name in both tables", () => {
    const files = sources(SRC);
    expect(files.length).toBeGreaterThan(300);
    const named = files.flatMap((file) => literalKeys(readFileSync(file, "utf8")).map((key) => ({ file: path.relative(SRC, file), key })));
    expect(named.length).toBeGreaterThan(800);
    const missing = named.filter(({ key }) => missingIn([key]).length > 0).map(({ file, key }) => `${file}: ${key}`);
    expect(missing).toEqual([]);
  });
});
