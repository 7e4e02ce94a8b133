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
    vi.doUnmock("./textPartLoaders");
    vi.resetModules();
  });

  // Parts as the build makes them: the first frame's texts and a page's own, in both languages;
  // the Chinese first frame's chunk unreachable until `reachable` is set.
  const mockParts = () => {
    const state = { reachable: false, loads: [] as string[] };
    const part = (name: string, locale: string, texts: Record<string, string>) => () => {
      state.loads.push(`${locale}:${name}`);
      if (name === "frame" && locale === "zh" && !state.reachable) return Promise.reject(new Error("chunk unreachable"));
      return Promise.resolve({ default: texts });
    };
    vi.doMock("./textPartLoaders", () => ({
      TEXT_PART_LOADERS: {
        frame: { en: part("frame", "en", { dash_title: "Overview" }), zh: part("frame", "zh", { dash_title: "总览" }) },
        mining: { en: part("mining", "en", { min_title: "Mining" }), zh: part("mining", "zh", { min_title: "挖矿" }) },
      },
    }));
    return state;
  };

  it("loads a language's table when first asked, shows keys until then, and asks again after a failed load", async () => {
    vi.resetModules();
    const parts = mockParts();
    const tables = await import("./translations");
    const { t: text } = await import("./translate");
    expect(tables.textsLoaded("zh")).toBe(false);
    expect(tables.loadedTextLocales()).toEqual([]);
    expect(text("zh", "dash_title")).toBe("dash_title");
    await expect(tables.loadTexts("zh")).rejects.toThrow();
    expect(tables.textsLoaded("zh")).toBe(false);
    parts.reachable = true;
    await tables.loadTexts("zh");
    expect(tables.textsLoaded("zh")).toBe(true);
    expect(tables.loadedTextLocales()).toEqual(["zh"]);
    expect(text("zh", "dash_title")).toBe("总览");
    // Loaded once: a second ask is answered at once.
    await tables.loadTexts("zh");
    expect(parts.loads).toEqual(["zh:frame", "zh:frame"]);
  });

  it("loads a page's own texts with the page, in each language loaded, and with a language loaded later", async () => {
    vi.resetModules();
    const parts = mockParts();
    parts.reachable = true;
    const tables = await import("./translations");
    const { t: text } = await import("./translate");
    await tables.loadTexts("en");
    expect(text("en", "min_title")).toBe("min_title");
    expect(tables.isTextKey("min_title")).toBe(false);
    await tables.loadTextPart("mining");
    expect(text("en", "min_title")).toBe("Mining");
    expect(text("en", "dash_title")).toBe("Overview");
    expect(tables.isTextKey("min_title")).toBe(true);
    expect(parts.loads).toEqual(["en:frame", "en:mining"]);
    // A language asked for after the page was shown comes with the page's texts before it counts
    // as loaded, so a change of language never shows the page's keys.
    await tables.loadTexts("zh");
    expect(parts.loads.slice(2).sort()).toEqual(["zh:frame", "zh:mining"]);
    expect(text("zh", "min_title")).toBe("挖矿");
    await tables.loadTextPart("mining");
    expect(parts.loads).toHaveLength(4);
  });
});
