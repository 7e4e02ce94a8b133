// What the window shows before the interface's script has run: the entry page's splash, drawn in
// the person's appearance from the first frame. The page's own early script (public/appearance.js)
// decides the appearance as the root component does, and the splash in index.html is the one the
// root component first draws, so nothing changes when the script's first render replaces it.
import { readFileSync } from "node:fs";
import path from "node:path";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { selectAppearance } from "../src/app/store/selectors";
import { SplashScreen } from "../src/shell/SplashScreen";
import { STORAGE_KEY } from "../src/state/defaults";

const ui = path.join(__dirname, "..");
const earlyScript = readFileSync(path.join(ui, "public", "appearance.js"), "utf8");
const entryPage = readFileSync(path.join(ui, "index.html"), "utf8");

function runEarlyScript(stored: string | null, systemDark: boolean | "no query") {
  document.documentElement.removeAttribute("data-appearance");
  if (stored === null) localStorage.removeItem(STORAGE_KEY);
  else localStorage.setItem(STORAGE_KEY, stored);
  if (systemDark === "no query") {
    vi.stubGlobal("matchMedia", undefined);
  } else {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && systemDark }));
  }
  try {
    new Function(earlyScript)();
  } finally {
    vi.unstubAllGlobals();
  }
  return document.documentElement.getAttribute("data-appearance");
}

describe("the entry page's first frame", () => {
  it.each([
    { name: "dark chosen on a light system", appearance: "dark", systemDark: false },
    { name: "light chosen on a dark system", appearance: "light", systemDark: true },
    { name: "the system's on a dark system", appearance: "system", systemDark: true },
    { name: "the system's on a light system", appearance: "system", systemDark: false },
    { name: "an unknown value on a dark system", appearance: "sepia", systemDark: true },
  ] as const)("takes the appearance the root component shows: $name", ({ appearance, systemDark }) => {
    const stored = JSON.stringify({ language: "en", appearance, wallets: [] });
    const want = selectAppearance({ desktop: { appearance } as never, systemDark });
    expect(runEarlyScript(stored, systemDark)).toBe(want);
  });

  it.each([
    { name: "nothing stored", stored: null, systemDark: true, want: "dark" },
    { name: "a document without an appearance", stored: '{"language":"zh"}', systemDark: true, want: "dark" },
    { name: "an unreadable document", stored: "{not json", systemDark: true, want: "dark" },
    { name: "a stored text that is no document", stored: '"dark"', systemDark: false, want: "light" },
    { name: "no colour-scheme query", stored: null, systemDark: "no query", want: "light" },
  ] as const)("falls back to the system's colour scheme, light without one: $name", ({ stored, systemDark, want }) => {
    expect(runEarlyScript(stored, systemDark)).toBe(want);
  });

  it("reads the desktop document where the interface stores it", () => {
    expect(earlyScript).toContain(JSON.stringify(STORAGE_KEY));
  });

  it("runs the early script before the module, and holds the splash the root component first draws", () => {
    const page = new DOMParser().parseFromString(entryPage, "text/html");
    const scripts = [...page.head.querySelectorAll("script")];
    const early = scripts.findIndex((s) => s.getAttribute("src") === "./appearance.js");
    expect(early).toBeGreaterThanOrEqual(0);
    expect(scripts[early]!.type).toBe("");
    expect(scripts[early]!.async || scripts[early]!.defer).toBe(false);
    expect(early).toBeLessThan(scripts.findIndex((s) => s.type === "module"));
    const root = page.getElementById("root");
    expect(root?.children.length).toBe(1);
    const entrySplash = root!.firstElementChild!;
    expect(entrySplash.hasAttribute("data-entry-splash")).toBe(true);
    entrySplash.removeAttribute("data-entry-splash");
    expect(root!.innerHTML).toBe(renderToStaticMarkup(createElement(SplashScreen, { visible: true })));
  });
});
