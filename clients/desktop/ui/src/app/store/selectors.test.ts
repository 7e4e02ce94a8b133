import { defaultState } from "../../state/defaults";
import type { AppState, AssetRecord } from "./types";
import { activeNavPage, assetMatches, pageTitle, routeFor, selectAppearance, selectLocale, selectedWallet, visibleAssets } from "./selectors";

const A = "0xAAaa000000000000000000000000000000000001";
const B = "0xbbbb000000000000000000000000000000000002";

function state(over: { assets?: AssetRecord[]; chainAssets?: unknown[]; intentFees?: Record<string, string>; selectedWalletId?: string }): Pick<AppState, "desktop" | "chainAssets" | "intentFees"> {
  return {
    desktop: {
      ...defaultState(),
      wallets: [
        { id: "w1", name: "One", address: A, privateKey: "", createdAt: 1 },
        { id: "w2", name: "Two", address: B, privateKey: "", createdAt: 2 },
      ],
      assets: over.assets ?? [],
      ...(over.selectedWalletId ? { selectedWalletId: over.selectedWalletId } : {}),
    },
    chainAssets: (over.chainAssets ?? []) as AppState["chainAssets"],
    intentFees: over.intentFees ?? {},
  };
}

describe("route defaults", () => {
  it.each([
    { page: "settings", tab: undefined, want: { page: "settings", tab: "general" } },
    { page: "settings", tab: "logs", want: { page: "settings", tab: "logs" } },
    { page: "dashboard", tab: undefined, want: { page: "dashboard", tab: "" } },
    { page: "data", tab: "assets", want: { page: "data", tab: "assets" } },
    { page: "notifications", tab: undefined, want: { page: "notifications", tab: "" } },
  ])("$page/$tab opens $want.tab", ({ page, tab, want }) => {
    expect(routeFor(page, tab)).toEqual(want);
  });

  it("titles the notifications page in both languages and marks settings for it", () => {
    expect(pageTitle({ page: "notifications", tab: "" }, "en")).toBe("Notifications");
    expect(pageTitle({ page: "notifications", tab: "" }, "zh")).toBe("消息通知");
    expect(pageTitle({ page: "settings", tab: "logs" }, "en")).toBe("Logs");
    expect(pageTitle({ page: "wallets", tab: "send" }, "en")).toBe("Send");
    expect(pageTitle({ page: "dashboard", tab: "" }, "zh")).toBe("概览");
    expect(activeNavPage({ page: "notifications", tab: "" })).toBe("settings");
  });
});

describe("the selected wallet", () => {
  it("is the chosen one, else the first, else none", () => {
    expect(selectedWallet(state({ selectedWalletId: "w2" }))?.id).toBe("w2");
    expect(selectedWallet(state({ selectedWalletId: "gone" }))?.id).toBe("w1");
    expect(selectedWallet({ desktop: { ...defaultState(), wallets: [] } })).toBeNull();
  });
});

describe("the visible-asset rule", () => {
  it("shows own and owner-less files, gives them their intent's fee, and adds the chain's files not held locally", () => {
    const assets: AssetRecord[] = [
      { id: "a1", intentId: "I-1", owner: A.toLowerCase() },
      { id: "a2", intentId: "i-2", owner: B },
      { id: "a3", intentId: "i-3" },
      { id: "a4", intentId: "i-4", owner: A, feeWei: "7" },
    ];
    const chainAssets = [
      { id: "chain_i-1", intentId: "i-1" },
      { id: "chain_i-9", intentId: "I-9" },
    ];
    const shown = visibleAssets(state({ assets, chainAssets, intentFees: { "i-1": "100", "i-4": "200" } }));
    expect(shown.map((a) => a.id)).toEqual(["a1", "a3", "a4", "chain_i-9"]);
    expect(shown.map((a) => a.feeWei)).toEqual(["100", undefined, "7", undefined]);
    expect(visibleAssets(state({ assets, selectedWalletId: "w2" })).map((a) => a.id)).toEqual(["a2", "a3"]);
  });
});

describe("the search match", () => {
  const asset: AssetRecord = { id: "x", fileName: "Report.PDF", intentId: "intent-77", status: "active" };
  it.each([
    { query: "", want: true },
    { query: "report", want: true },
    { query: "INTENT-7", want: true },
    { query: "active", want: true },
    { query: "on chain", want: false },
    { query: "report.pdf intent", want: true },
    { query: "deleted", want: false },
  ])("'$query' matches: $want", ({ query, want }) => {
    expect(assetMatches(asset, query, "en")).toBe(want);
  });
  it("matches the status label of the interface's language", () => {
    expect(assetMatches(asset, "已存储", "zh")).toBe(true);
    expect(assetMatches(asset, "已存储", "en")).toBe(false);
  });
});

describe("locale and appearance", () => {
  it.each([
    { language: "system", systems: ["zh-CN"], want: "zh" },
    { language: "system", systems: ["en-GB", "zh"], want: "en" },
    { language: "en", systems: ["zh-CN"], want: "en" },
    { language: "zh", systems: ["en-US"], want: "zh" },
  ] as const)("$language with $systems is $want", ({ language, systems, want }) => {
    expect(selectLocale({ desktop: { ...defaultState(), language }, systemLanguages: [...systems] })).toBe(want);
  });
  it("shows a wanted language only once its texts have loaded, and one that has meanwhile", () => {
    const zh = { desktop: { ...defaultState(), language: "zh" as const }, systemLanguages: ["en-US"] };
    expect(selectLocale({ ...zh, textLocales: ["en"] })).toBe("en");
    expect(selectLocale({ ...zh, textLocales: ["en", "zh"] })).toBe("zh");
    expect(selectLocale({ ...zh, textLocales: [] })).toBe("zh");
    expect(selectLocale({ desktop: { ...defaultState(), language: "en" }, systemLanguages: [], textLocales: ["zh"] })).toBe("zh");
  });
  it("follows the system's scheme only for system", () => {
    expect(selectAppearance({ desktop: { ...defaultState(), appearance: "system" }, systemDark: true })).toBe("dark");
    expect(selectAppearance({ desktop: { ...defaultState(), appearance: "light" }, systemDark: true })).toBe("light");
  });
});
