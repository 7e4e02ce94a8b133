import { textTable } from "../texts/translations";
import { miningTextsEn, miningTextsZh } from "./miningTextTables";
import { chainStatusText, miningText, miningTextf } from "./texts";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("mining texts", () => {
  it("both languages hold the same keys with the same placeholders", () => {
    expect(Object.keys(miningTextsZh).sort()).toEqual(Object.keys(miningTextsEn).sort());
    for (const [key, en] of Object.entries(miningTextsEn)) {
      expect(placeholders(miningTextsZh[key] ?? ""), key).toEqual(placeholders(en));
    }
  });

  it("the shared tables win, the mining tables fill in, and unknown keys show as themselves", () => {
    const en = textTable("en");
    const sharedKey = Object.keys(en)[0] as string;
    expect(miningText("en", sharedKey)).toBe(en[sharedKey]);
    expect(miningText("en", "min_net_title")).toBe(en.min_net_title ?? miningTextsEn.min_net_title);
    expect(miningText("zh", "no_such_key")).toBe("no_such_key");
    expect(miningText("en", "toString")).toBe("toString");
    expect(miningTextf("en", "min_net_more", { n: 0 })).toBe(miningText("en", "min_net_more").replace("{n}", "0"));
  });

  it.each([
    ["en", "active", "Active"],
    ["zh", "active", "活跃"],
    ["zh", "exiting", "退出中"],
    ["en", "exited", "Exited"],
    ["en", "draining", "Draining"],
    ["zh", "suspended", "suspended"],
    ["en", "", "Not registered"],
    ["zh", undefined, "未注册"],
  ] as const)("writes the chain's miner status %s %j as %j", (locale, status, want) => {
    expect(chainStatusText(locale, status)).toBe(want);
  });
});
