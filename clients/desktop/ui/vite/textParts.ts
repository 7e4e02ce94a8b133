// The text tables cut into parts, as virtual modules: "virtual:text-parts" exports, for each part
// ("frame" and each page loaded when first shown), a loader per language; each loader is a
// chunk of its own holding that part's texts as JSON.parse of one string. The tables stay one
// file per language (src/texts/en.json, zh.json); which key goes where is read from the code
// (textMentions.ts), so a new key needs no list.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { splitTexts } from "./textMentions";

const MODULE = "virtual:text-parts";
const RESOLVED = `\0${MODULE}`;
const PART = "\0text-part:";
const LOCALES = ["en", "zh"] as const;

export function textParts(): Plugin {
  // The interface's folder, whatever root a build gives (a test page's own folder).
  const uiDir = fileURLToPath(new URL("..", import.meta.url));
  const table = (locale: string): Record<string, string> => JSON.parse(readFileSync(join(uiDir, "src", "texts", `${locale}.json`), "utf8")) as Record<string, string>;
  // Read once per build (and again at the next build of a watching server).
  let parts: Map<string, ReadonlySet<string>> | null = null;
  const split = () => {
    if (parts) return parts;
    const { frame, pages } = splitTexts(uiDir, resolve(uiDir, "..", "src"), Object.keys(table("en")));
    parts = new Map<string, ReadonlySet<string>>([["frame", frame], ...pages]);
    return parts;
  };
  return {
    name: "zelk-text-parts",
    buildStart() {
      parts = null;
    },
    resolveId(id) {
      if (id === MODULE) return RESOLVED;
      if (id.startsWith(PART)) return id;
      return null;
    },
    load(id) {
      if (id === RESOLVED) {
        const entries = [...split().keys()].map((part) => `${JSON.stringify(part)}: { ${LOCALES.map((l) => `${l}: () => import(${JSON.stringify(`${PART}${l}:${part}`)})`).join(", ")} }`);
        return `export default { ${entries.join(",\n")} };\n`;
      }
      if (!id.startsWith(PART)) return null;
      const [locale = "", part = ""] = id.slice(PART.length).split(":");
      this.addWatchFile(join(uiDir, "src", "texts", `${locale}.json`));
      const keys = split().get(part) ?? new Set<string>();
      const all = table(locale);
      const texts = Object.fromEntries(Object.entries(all).filter(([key]) => keys.has(key)));
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(texts))});\n`;
    },
  };
}
