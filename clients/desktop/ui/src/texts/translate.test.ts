import { resolveLocale, t, tf } from "./translate";

describe("texts", () => {
  it.each([
    { preference: "system", languages: ["zh-TW", "en-US"], want: "zh" },
    { preference: "system", languages: ["fr-FR"], want: "en" },
    { preference: "system", languages: ["fr-FR", "EN-gb"], want: "en" },
    { preference: "en", languages: ["zh-CN"], want: "en" },
    { preference: "zh", languages: [], want: "zh" },
    { preference: "klingon", languages: ["zh-CN"], want: "zh" },
  ])("resolveLocale($preference, $languages)", ({ preference, languages, want }) => {
    expect(resolveLocale(preference, languages)).toBe(want);
  });

  it("fills placeholders in one pass and keeps those without a value", () => {
    expect(tf("en", "col_download_summary", { ok: 0, fail: "", skip: "{ok}" })).toBe(
      "Collection download finished: 0 succeeded,  failed, {ok} skipped",
    );
    expect(tf("en", "notifications_sent", { amount: "1" })).toBe("Sent 1 {symbol}");
  });

  it("shows a missing key as itself, never an inherited member", () => {
    expect(t("en", "no_such_key")).toBe("no_such_key");
    expect(t("en", "constructor")).toBe("constructor");
  });
});

describe("translations", () => {
  it("holds the same keys in both languages, with the same placeholders and no empty text", async () => {
    const { translations } = await import("./translations");
    expect(Object.keys(translations.zh).sort()).toEqual(Object.keys(translations.en).sort());
    const holes = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();
    for (const [key, en] of Object.entries(translations.en)) {
      const zh = translations.zh[key] ?? "";
      expect(en.length * zh.length, key).toBeGreaterThan(0);
      expect(holes(zh), key).toEqual(holes(en));
    }
  });
});
