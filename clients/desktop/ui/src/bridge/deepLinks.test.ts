import type { DeepLinkSources } from "./deepLinks";
import { subscribeDeepLinks } from "./deepLinks";

function sources(current: string[] | null) {
  let single: ((link: string) => void) | null = null;
  let many: ((links: string[]) => void) | null = null;
  const delivered: string[] = [];
  const ended: string[] = [];
  const s: DeepLinkSources = {
    onUrl: (links) => delivered.push(...links),
    onEvent: (h) => {
      single = h;
      return () => ended.push("single");
    },
    openUrl: async (h) => {
      many = h;
      return () => ended.push("list");
    },
    getCurrent: async () => current,
  };
  return { s, delivered, ended, single: (l: string) => single?.(l), many: (l: string[]) => many?.(l) };
}

describe("subscribeDeepLinks", () => {
  it("delivers a link once within 2 s, whatever route carried it, and again after", async () => {
    let now = 1_000_000;
    const src = sources(["zelk://a"]);
    const stop = subscribeDeepLinks(src.s, () => now);
    await vi.waitFor(() => expect(src.delivered).toEqual(["zelk://a"]));
    now += 1999;
    src.many(["zelk://a", "zelk://b"]);
    src.single("zelk://b");
    expect(src.delivered).toEqual(["zelk://a", "zelk://b"]);
    now += 1;
    src.single("zelk://a");
    expect(src.delivered).toEqual(["zelk://a", "zelk://b", "zelk://a"]);
    stop();
    src.single("zelk://c");
    expect(src.delivered).toEqual(["zelk://a", "zelk://b", "zelk://a"]);
    expect(src.ended.sort()).toEqual(["list", "single"]);
  });

  it("ignores failing sources", async () => {
    const delivered: string[] = [];
    const stop = subscribeDeepLinks({
      onUrl: (l) => delivered.push(...l),
      onEvent: () => {
        throw new Error("no event plugin");
      },
      openUrl: () => Promise.reject(new Error("no deep-link plugin")),
      getCurrent: () => Promise.reject(new Error("no deep-link plugin")),
    });
    await new Promise((r) => setTimeout(r, 0));
    stop();
    expect(delivered).toEqual([]);
  });
});
