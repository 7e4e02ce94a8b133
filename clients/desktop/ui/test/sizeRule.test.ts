// One size rule throughout the interface: a byte count is written in binary steps of 1,024 with
// the binary units (KiB, MiB, GiB, TiB, PiB), by every formatter that shows a size, and nothing
// writes a decimal unit (KB, MB, GB, TB, PB) beside a figure, in the code or in the text tables.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { formatSize } from "../src/format/sizes";
import { formatBytes, formatBytesParts } from "../src/format/networkFigures";
import { miningAlertText } from "../src/mining/alerts";
import { interfaceSources } from "./lateAnswers";

const root = path.join(__dirname, "..", "src");
const DECIMAL_UNIT = /\b[KMGTP]B\b/;

// Comments may name a decimal unit to say what it is not; strings and code may not.
function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/[^\n]*/g, "$1");
}

describe("one size rule", () => {
  // 400 GB as a disk is sold, the size the network page showed as "372.5 GB" and "1.09 TB".
  const bytes = 400_000_000_000;
  const cases: Array<{ name: string; text: () => string; want: string }> = [
    { name: "formatSize", text: () => formatSize(bytes), want: "372.5 GiB" },
    { name: "the network page's figures", text: () => formatBytes(bytes), want: "372.5 GiB" },
    { name: "the network page's split figure", text: () => Object.values(formatBytesParts(bytes)).join(" "), want: "372.5 GiB" },
    { name: "three such miners on the network page", text: () => formatBytes(3 * bytes), want: "1.09 TiB" },
    { name: "a MiB figure", text: () => formatBytes(1.6 * 1024 ** 2), want: "1.6 MiB" },
    {
      name: "the mining monitor's low-disk alert",
      text: () => miningAlertText("en", { code: "disk_low", severity: "warning", detail: { free: bytes, min: 2 * bytes } }),
      want: "372.5 GiB free, at least 745.1 GiB",
    },
  ];
  it.each(cases)("$name", ({ text, want }) => expect(text()).toContain(want));

  it("no interface source writes a decimal unit", () => {
    const found = interfaceSources(root)
      .filter((s) => s.file !== "format/sizes.ts")
      .flatMap((s) =>
        withoutComments(s.text)
          .split("\n")
          .filter((line) => DECIMAL_UNIT.test(line) && !/"en-GB"/.test(line))
          .map((line) => `${s.file}: ${line.trim()}`),
      );
    expect(found).toEqual([]);
  });

  it.each(["en", "zh"])("the %s text table writes no decimal unit", (locale) => {
    const table = JSON.parse(readFileSync(path.join(root, "texts", `${locale}.json`), "utf8")) as Record<string, string>;
    expect(Object.entries(table).filter(([, text]) => DECIMAL_UNIT.test(text))).toEqual([]);
  });
});
