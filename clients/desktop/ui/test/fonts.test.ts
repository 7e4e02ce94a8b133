// The interface's fonts cover the alphabets of the names a person gives files: each family
// has a face whose range holds a Latin, a Cyrillic and a Greek letter, from a file the font
// package ships.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const ui = path.join(__dirname, "..");
const css = readFileSync(path.join(ui, "src", "styles", "fonts.css"), "utf8");

interface Face {
  family: string;
  file: string;
  ranges: Array<[number, number]>;
}

function faces(): Face[] {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const family = /font-family:\s*"([^"]+)"/.exec(body!)![1]!;
    const file = /url\("([^"]+)"\)/.exec(body!)![1]!;
    const range = /unicode-range:\s*([^;]+);/.exec(body!)![1]!;
    const ranges = range.split(",").map((part) => {
      const [from, to] = part.trim().replace(/^U\+/, "").split("-");
      return [parseInt(from!, 16), parseInt(to ?? from!, 16)] as [number, number];
    });
    return { family, file, ranges };
  });
}

describe("the interface's fonts", () => {
  it.each(["Inter", "Inter Tight"])("%s draws Latin, Cyrillic and Greek names from files of its package", (family) => {
    const own = faces().filter((f) => f.family === family);
    for (const letter of ["a", "é", "ф", "Ж", "λ", "Ω"].filter((l) => family === "Inter" || l !== "é")) {
      const code = letter.codePointAt(0)!;
      const face = own.find((f) => f.ranges.some(([from, to]) => code >= from && code <= to));
      expect(face, `${family} has no face for ${letter}`).toBeDefined();
      expect(existsSync(path.join(ui, "node_modules", face!.file)), face!.file).toBe(true);
    }
  });
});
