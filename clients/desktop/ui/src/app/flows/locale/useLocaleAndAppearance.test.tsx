import { act } from "react";
import { Hooks, harness, settle } from "../../../../test/app/rootHarness";
import { selectLocale } from "../../store/selectors";
import { useLocaleAndAppearance } from "./useLocaleAndAppearance";

function languages(list: string[]) {
  Object.defineProperty(window.navigator, "languages", { value: list, configurable: true });
  Object.defineProperty(window.navigator, "language", { value: list[0], configurable: true });
}

describe("locale and appearance", () => {
  afterEach(() => languages(["en-US"]));

  it("the system language follows the window's language-change event; a stored language wins", async () => {
    languages(["en-US"]);
    const h = harness({ desktop: { language: "system" } });
    const view = await h.mount(<Hooks run={useLocaleAndAppearance} />);
    expect(document.documentElement.lang).toBe("en");
    languages(["zh-CN", "en"]);
    await act(async () => window.dispatchEvent(new Event("languagechange")));
    expect(document.documentElement.lang).toBe("zh-CN");
    await act(async () => h.actions.mergeDesktop({ language: "en" }));
    expect(document.documentElement.lang).toBe("en");
    await view.unmount();
  });

  it("switches to a wanted language once its texts are loaded, and names the loaded tables in the state", async () => {
    const h = harness({ desktop: { language: "zh" }, facts: { textLocales: ["en"] } });
    expect(selectLocale(h.store.getState())).toBe("en");
    const view = await h.mount(<Hooks run={useLocaleAndAppearance} />);
    await settle();
    expect(h.store.getState().textLocales).toEqual(["en", "zh"]);
    expect(selectLocale(h.store.getState())).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    await view.unmount();
  });

  it("writes the appearance to the document and hands the page's background to the native backdrop", async () => {
    const backdrops: string[] = [];
    const h = harness({ desktop: { appearance: "dark" }, services: { setBackdrop: (c) => backdrops.push(c) } });
    document.documentElement.style.setProperty("--bg", "#101113");
    const view = await h.mount(<Hooks run={useLocaleAndAppearance} />);
    await settle();
    expect(document.documentElement.getAttribute("data-appearance")).toBe("dark");
    expect(backdrops).toEqual(["#101113"]);
    await act(async () => h.actions.mergeDesktop({ appearance: "system" }));
    expect(document.documentElement.getAttribute("data-appearance")).toBe("light");
    await act(async () => h.actions.patch({ systemDark: true }));
    expect(document.documentElement.getAttribute("data-appearance")).toBe("dark");
    await view.unmount();
    document.documentElement.style.removeProperty("--bg");
  });
});
