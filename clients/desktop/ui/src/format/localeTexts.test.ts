import { assetMetaParts } from "../ui/AssetList";
import { localeDateText, localeDateTimeText, localeNumberText, localeTimeText } from "./localeTexts";

const AT = Date.UTC(2026, 11, 17, 23, 26, 15);

describe("locale texts", () => {
  it.each([
    ["en-US", undefined],
    ["zh-CN", undefined],
    ["en-GB", undefined],
    ["en-US", { timeZone: "UTC" }],
    ["zh-CN", { timeZone: "UTC", year: "numeric", month: "2-digit", day: "2-digit" }],
    ["en-US", { hourCycle: "h23", hour: "2-digit", minute: "2-digit", second: "2-digit" }],
    ["en-US", { weekday: "long" }],
    ["en-US", { hour: "2-digit" }],
  ] as [string, Intl.DateTimeFormatOptions | undefined][])("reads as the platform's own for %s %j", (tag, options) => {
    const date = new Date(AT);
    expect(localeDateTimeText(AT, tag, options)).toBe(date.toLocaleString(tag, options));
    expect(localeDateText(date, tag, options)).toBe(date.toLocaleDateString(tag, options));
    expect(localeTimeText(AT, tag, options)).toBe(date.toLocaleTimeString(tag, options));
  });

  it("reads an invalid time as the platform does, and numbers as the platform's own", () => {
    expect(localeDateTimeText(Number.NaN, "en-US")).toBe(new Date(Number.NaN).toLocaleString("en-US"));
    expect(localeDateText(new Date(Number.NaN), "zh-CN")).toBe(new Date(Number.NaN).toLocaleDateString("zh-CN"));
    for (const [n, tag] of [
      [1234567.891, "en-US"],
      [16, "en-US"],
      [0.5, "zh-CN"],
    ] as const)
      expect(localeNumberText(n, tag)).toBe(n.toLocaleString(tag));
  });

  // Each toLocale*String call given a language builds a formatter of its own, as does each
  // formatter made; a list re-rendered at every step of a transfer must not build one per row
  // and render.
  it("builds one formatter per language however often a list's rows are read", () => {
    let built = 0;
    const dates = Date.prototype as unknown as Record<string, (this: Date, ...args: unknown[]) => string>;
    for (const name of ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"]) {
      const own = dates[name]!;
      vi.spyOn(dates, name).mockImplementation(function (this: Date, ...args: unknown[]) {
        if (args.length > 0) built += 1;
        return own.apply(this, args);
      });
    }
    const OwnDateTimeFormat = Intl.DateTimeFormat;
    vi.spyOn(Intl, "DateTimeFormat").mockImplementation(((...args: ConstructorParameters<typeof Intl.DateTimeFormat>) => {
      built += 1;
      return new OwnDateTimeFormat(...args);
    }) as unknown as typeof Intl.DateTimeFormat);
    const row = { id: "a", fileName: "a.bin", fileSize: 1024, createdAt: AT, expiresAtUnix: AT / 1000 + 86_400, storageClass: "term" };
    let text = "";
    for (let render = 0; render < 50; render += 1) for (const locale of ["en", "zh"] as const) text = assetMetaParts(locale, row)[1].join(" ");
    expect(text).toContain(new Date(AT).toLocaleDateString("zh-CN"));
    expect(built).toBeLessThanOrEqual(4);
  });
});
