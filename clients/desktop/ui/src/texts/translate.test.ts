import { resolveLocale, systemLanguages, t, tf } from "./translate";

describe("texts", () => {
  it.each([
    { preference: "system", languages: ["zh-TW", "en-US"], want: "zh" },
    { preference: "system", languages: ["fr-FR"], want: "en" },
    { preference: "system", languages: ["fr-FR", "EN-gb"], want: "en" },
    { preference: "en", languages: ["zh-CN"], want: "en" },
    { preference: "zh", languages: [], want: "zh" },
    { preference: "klingon", languages: ["zh-CN"], want: "zh" },
    { preference: "system", languages: [], want: "en" },
    { preference: "system", languages: ["ZH-hant-HK"], want: "zh" },
    { preference: "system", languages: ["de-DE", "ja-JP", "zh-CN", "en-US"], want: "zh" },
    { preference: "system", languages: ["en-AU", "zh-CN"], want: "en" },
    { preference: "ZH", languages: ["en-US"], want: "en" },
  ])("resolveLocale($preference, $languages)", ({ preference, languages, want }) => {
    expect(resolveLocale(preference, languages)).toBe(want);
  });

  it("fills placeholders in one pass and keeps those without a value", () => {
    expect(tf("en", "col_download_summary", { ok: 0, fail: "", skip: "{ok}" })).toBe("Collection download finished: 0 succeeded,  failed, {ok} skipped");
    expect(tf("en", "notifications_sent", { amount: "1" })).toBe("Sent 1 {symbol}");
  });

  it("fills a placeholder written twice, and one named 0", () => {
    expect(tf("en", "ak_key_ordinal", { n: 7 })).toBe("#7 Agent_7");
    expect(tf("zh", "op_queued", { 0: 0 })).toBe("排队等待中，前面还有 0 个操作");
    expect(tf("en", "data_transfer_count", { 0: 3 })).toBe("3");
    expect(tf("zh", "min_redeem_tasks_value", { n: 2 })).toBe("2 个");
  });

  it.each([
    { name: "the list when it has entries", nav: { languages: ["zh-TW", "en-US"], language: "fr-FR" }, want: ["zh-TW", "en-US"] },
    { name: "the single language when the list is empty", nav: { languages: [], language: "fr-FR" }, want: ["fr-FR"] },
    { name: "nothing when neither is set", nav: { languages: [], language: "" }, want: [] },
  ])("systemLanguages gives $name", ({ nav, want }) => {
    expect(systemLanguages(nav as Pick<Navigator, "languages" | "language"> | undefined)).toEqual(want);
  });

  it("shows a missing key as itself, never an inherited member", () => {
    expect(t("en", "no_such_key")).toBe("no_such_key");
    expect(t("en", "constructor")).toBe("constructor");
  });
});

describe("translations", () => {
  it("holds the same keys in both languages, with the same placeholders and no empty text", async () => {
    const translations = { en: (await import("./en.json")).default as Record<string, string>, zh: (await import("./zh.json")).default as Record<string, string> };
    expect(Object.keys(translations.zh).sort()).toEqual(Object.keys(translations.en).sort());
    const holes = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();
    for (const [key, en] of Object.entries(translations.en)) {
      const zh = translations.zh[key] ?? "";
      expect(en.length * zh.length, key).toBeGreaterThan(0);
      expect(holes(zh), key).toEqual(holes(en));
    }
  });
});

describe("the text tables' loading", () => {
  afterEach(() => {
    vi.doUnmock("./zh.json");
    vi.resetModules();
  });

  it("loads a language's table when first asked, shows keys until then, and asks again after a failed load", async () => {
    vi.resetModules();
    let reachable = false;
    vi.doMock("./zh.json", () => {
      if (!reachable) throw new Error("chunk unreachable");
      return { default: { dash_title: "总览" } };
    });
    const tables = await import("./translations");
    const { t: text } = await import("./translate");
    expect(tables.textsLoaded("zh")).toBe(false);
    expect(tables.loadedTextLocales()).toEqual([]);
    expect(text("zh", "dash_title")).toBe("dash_title");
    await expect(tables.loadTexts("zh")).rejects.toThrow();
    expect(tables.textsLoaded("zh")).toBe(false);
    reachable = true;
    vi.resetModules();
    await tables.loadTexts("zh");
    expect(tables.textsLoaded("zh")).toBe(true);
    expect(tables.loadedTextLocales()).toEqual(["zh"]);
    expect(text("zh", "dash_title")).toBe("总览");
    // Loaded once: a second ask is answered at once.
    await tables.loadTexts("zh");
  });
});
