// Checks of the two text tables against the reference key list and fixed texts
// (test/vectors, written by scripts/extract_texts.py from the reference document,
// independently of the tables themselves).

import { describe, expect, it } from "vitest";
import givenTexts from "../../test/vectors/given_texts.json";
import ownTextKeys from "../../test/vectors/own_text_keys.json";
import textKeys from "../../test/vectors/text_keys.json";
import { voluntaryCancellationFeeBpsOf, percentTextOfBps } from "../format/chainParams";
import { MIB } from "../format/sizes";
import { CHAIN_MAX_SEGMENTS, CHAIN_MAX_SEGMENT_SIZE, MAX_PRIVATE_SEGMENT_SIZE, MAX_PRIVATE_UPLOAD_BYTES, MAX_UPLOAD_BYTES } from "../lib/storageGeometry";
import { tf } from "./translate";
import { textTable, type Locale } from "./translations";

const LOCALES: readonly Locale[] = ["en", "zh"];
const translations = { en: textTable("en"), zh: textTable("zh") };
const referenceKeys = textKeys.families.flatMap((family) => family.keys);
// The reference list and the few texts this product adds to it (own_text_keys.json).
const listedKeys = [...referenceKeys, ...ownTextKeys.keys];
const given: Record<Locale, Record<string, string>> = givenTexts;

// Fixed texts this product corrects because they contradict its own rules: a size
// limit that is not the upload limit, a fee rate written as a number instead of
// the chain parameter, a variable name the program does not read, and a way to the
// collections that is not where the sidebar has them (their own page, not under Data);
// the key store named for other systems only, where this program keeps keys in Linux's
// secret service; Chinese sentences with the English term "Data Key" in them, which
// the rest of the Chinese table calls 数据密钥; the disk floor's refusal that stated its
// minimum twice, and the stake's capacity written as "1 GB" beside sizes in binary units; the
// transfer hint whose count beside "can decrypt" read as a contradiction and the private
// download's jargon; a refusal of the gateway field that did not name the address given
// or what the field wants (a doubled dash for an address that names no chain); and the faucet's
// button and notice, which stated a rule of their own ("five times per 24 hours") beside the
// next claim the faucet named; and the agent key texts that named permissions by their wire
// names (write_data, share_data, manage_data) where the form shows them by their labels; and
// the notice of a derived sub-address, which did not say that it became the current wallet; and
// the payment dialog's note, which asked for a wallet password above its one field, the PIN.
const CORRECTED = new Set([
  "up_file_too_large",
  "data_unfinished_hint",
  "min_bin_placeholder",
  "up_no_collections",
  "ak_scope_no_collections",
  "settings_key_body",
  "up_private_note",
  "sh_err_not_private",
  "dash_share_body",
  "min_err_disk_min",
  "min_pair_preset_full_note",
  "data_transfer_hint",
  "data_download_private_started",
  "settings_not_zelk",
  "min_pair_preset_min",
  "faucet_ok",
  "wallet_faucet_button",
  "ak_sharing_err_manage",
  "ak_sharing_title",
  "up_agent_none",
  "up_agent_none_prompt",
  "wallet_sub_created",
  "pay_auth_pin_desc",
]);

// The only texts where one language writes a number in words and the other in digits.
const NUMBER_IN_WORDS = new Set(["up_form_bundle_hint_multi", "up_form_single_hint"]);

const placeholders = (text: string) => (text.match(/\{[^{}]*\}/g) ?? []).sort();
const numbers = (text: string) => (text.replace(/\{[^{}]*\}/g, "").match(/\d+(?:[.,]\d+)*/g) ?? []).sort();

describe("key list fixture", () => {
  it("names each key after its family and states each family's count", () => {
    expect(new Set(listedKeys).size).toBe(listedKeys.length);
    expect(referenceKeys.length).toBe(1449);
    for (const family of textKeys.families) {
      expect(family.keys.length, family.family).toBe(family.count);
      for (const key of family.keys) {
        expect(key.startsWith(`${family.family}_`), key).toBe(true);
        expect(key, key).toMatch(/^[a-z0-9]+(_[a-z0-9]+)+$/);
      }
    }
  });
});

describe.each(LOCALES)("the %s table", (locale) => {
  const table = translations[locale];

  it("holds exactly the listed keys", () => {
    const keys = Object.keys(table);
    expect(keys.filter((key) => !listedKeys.includes(key))).toEqual([]);
    expect(listedKeys.filter((key) => !Object.prototype.hasOwnProperty.call(table, key))).toEqual([]);
    expect(keys.length).toBe(listedKeys.length);
  });

  it("holds no empty or blank text", () => {
    const blank = Object.entries(table).filter(([, text]) => typeof text !== "string" || text.trim() === "");
    expect(blank.map(([key]) => key)).toEqual([]);
  });

  it("writes every placeholder as {name} of letters, digits and _", () => {
    for (const [key, text] of Object.entries(table)) {
      for (const hole of placeholders(text)) expect(hole, key).toMatch(/^\{[A-Za-z0-9_]+\}$/);
      expect(text.replace(/\{[A-Za-z0-9_]+\}/g, ""), key).not.toMatch(/[{}]/);
    }
  });

  it("holds every key a page builds from a prefix and a value", () => {
    for (const row of textKeys.prefixed) {
      for (const prefix of row.prefixes) {
        for (const value of row.values) expect(table[prefix + value], prefix + value).toBeTruthy();
      }
    }
  });

  it("keeps the fixed texts as given, except the corrected ones", () => {
    const fixed = Object.entries(given[locale]).filter(([key]) => !CORRECTED.has(key));
    expect(fixed.length).toBeGreaterThan(locale === "en" ? 500 : 40);
    const changed = fixed.filter(([key, text]) => table[key] !== text).map(([key]) => key);
    expect(changed).toEqual([]);
  });

  it("starts the notification overflow with a blank, so it can follow another text", () => {
    expect(table.mon_notify_more).toMatch(/^ \S.*\{n\}/);
  });

  it("reports work in progress with … rather than three full stops", () => {
    expect(Object.keys(table).filter((key) => table[key]!.includes("..."))).toEqual([]);
  });
});

describe("both tables", () => {
  it("carry the same placeholders for every key", () => {
    const differing = listedKeys.filter((key) => placeholders(translations.en[key] ?? "").join() !== placeholders(translations.zh[key] ?? "").join());
    expect(differing).toEqual([]);
    const used = new Set(listedKeys.flatMap((key) => placeholders(translations.en[key] ?? "")));
    expect(used.size).toBeGreaterThan(0);
  });

  it("carry the same numbers for every key but those written in words in one language", () => {
    const differing = listedKeys.filter((key) => numbers(translations.en[key] ?? "").join() !== numbers(translations.zh[key] ?? "").join());
    expect(differing.sort()).toEqual([...NUMBER_IN_WORDS].sort());
  });

  it("write Chinese with full-width punctuation next to Chinese characters", () => {
    const han = "\\p{Script=Han}";
    const ascii = "[,.;:!?()]";
    const halfWidth = new RegExp(`${han}${ascii}|${ascii}${han}|[,;:!?] `, "u");
    expect(listedKeys.filter((key) => halfWidth.test(translations.zh[key] ?? ""))).toEqual([]);
  });
});

describe("corrected texts", () => {
  it("name the upload limits that 150 of the chain's segments give, public and private", () => {
    const limitMiB = (MAX_UPLOAD_BYTES / MIB).toLocaleString("en-US");
    const privateLimitMiB = (MAX_PRIVATE_UPLOAD_BYTES / MIB).toLocaleString("en-US");
    expect(limitMiB).toBe(((CHAIN_MAX_SEGMENTS * CHAIN_MAX_SEGMENT_SIZE) / MIB).toLocaleString("en-US"));
    expect(privateLimitMiB).toBe(((CHAIN_MAX_SEGMENTS * MAX_PRIVATE_SEGMENT_SIZE) / MIB).toLocaleString("en-US"));
    for (const locale of LOCALES) {
      const text = translations[locale].up_file_too_large!;
      expect(text, locale).toContain(`${limitMiB} MiB`);
      expect(text, locale).toContain(`${privateLimitMiB} MiB`);
      expect(text, locale).toContain(String(CHAIN_MAX_SEGMENTS));
      expect(text, locale).toContain(`${CHAIN_MAX_SEGMENT_SIZE / MIB} MiB`);
      expect(text, locale).toContain(`${MAX_PRIVATE_SEGMENT_SIZE / MIB} MiB`);
      expect(text, locale).not.toMatch(/(^|[^\d,])600 MiB/);
      // No larger limit than the chain's, such as 150 segments of 32 or 64 MiB.
      const named = (text.match(/\d+(?:,\d+)* MiB/g) ?? []).map((m) => Number(m.replace(/[^\d]/g, "")) * MIB);
      expect(Math.max(...named), locale).toBe(MAX_UPLOAD_BYTES);
    }
    expect(given.en.up_file_too_large).toMatch(/(^|[^\d,])600 MiB/);
  });

  it("fill the unfinished-upload fee rate from the chain parameter", () => {
    const cases = [
      { params: {}, want: "10%" },
      { params: { voluntary_cancellation_fee_bps: 0 }, want: "10%" },
      { params: { voluntary_cancellation_fee_bps: "2500" }, want: "25%" },
      { params: { voluntary_cancellation_fee_bps: 1050 }, want: "10.5%" },
      { params: { voluntary_cancellation_fee_bps: "1" }, want: "0.01%" },
      { params: { voluntary_cancellation_fee_bps: 1999 }, want: "19.99%" },
      { params: { voluntary_cancellation_fee_bps: 10000 }, want: "100%" },
    ];
    for (const locale of LOCALES) {
      expect(translations[locale].data_unfinished_hint, locale).toContain("{bps}%");
      expect(translations[locale].data_unfinished_hint, locale).not.toMatch(/\d%/);
      for (const { params, want } of cases) {
        const bps = percentTextOfBps(voluntaryCancellationFeeBpsOf({ params }));
        // The whole figure: "10.5%" is not "10%", nor "110%" a match for "10%".
        const shown = tf(locale, "data_unfinished_hint", { bps }).match(/[\d.]+%/g);
        expect(shown, `${locale} ${JSON.stringify(params)}`).toEqual([want]);
      }
    }
    expect(given.en.data_unfinished_hint).toContain("20%");
  });

  it("name the miner program variable the desktop client reads", () => {
    for (const locale of LOCALES) {
      const text = translations[locale].min_bin_placeholder!;
      expect(text, locale).toContain("OSTREL_MINER_BIN");
      expect(text.match(/[A-Z]+_MINER_BIN/g), locale).toEqual(["OSTREL_MINER_BIN"]);
      expect(text.replace("OSTREL_MINER_BIN", "ZELK_MINER_BIN"), locale).toBe(given[locale].min_bin_placeholder);
    }
  });

  it("name the secret service where keys are kept, and write the data key in Chinese words", () => {
    for (const locale of LOCALES) expect(translations[locale].settings_key_body, locale).toMatch(/Linux/);
    expect(given.en.settings_key_body).not.toMatch(/Linux/);
    const mixed = listedKeys.filter((key) => /Data Key/.test(translations.zh[key] ?? ""));
    expect(mixed).toEqual([]);
  });
});
