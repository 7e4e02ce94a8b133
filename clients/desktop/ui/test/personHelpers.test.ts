// Page tests click, type and wait through the shared helpers only. The finder is tried on small
// made-up sources too (a rule that never fires would pass the real tree as well).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { componentTests, ownHelpers } from "./personHelpers";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

describe("the component tests in src/", () => {
  it("click, type and settle through the shared helpers", () => {
    const tests = componentTests(SRC);
    expect(tests.length).toBeGreaterThan(50);
    expect(tests.flatMap((t) => ownHelpers(t.file, t.text)).map((h) => `${h.file}: ${h.name}`)).toEqual([]);
  });
});

describe("the own helper finder", () => {
  const cases: { name: string; source: string; found: string[] }[] = [
    { name: "a click of its own", source: "const click = (el: HTMLElement) => act(async () => el.click());\n", found: ["click"] },
    { name: "a settle of its own", source: "const settle = () => new Promise((resolve) => setTimeout(resolve, 0));\n", found: ["settle"] },
    {
      name: "a typing function of its own",
      source: "async function type(el: HTMLInputElement, text: string) {\n  el.value = text;\n  el.dispatchEvent(new Event('input'));\n}\n",
      found: ["type"],
    },
    { name: "a shorter name for the shared click", source: "const click = (el: Element | null | undefined) => clickOn(el, 0);\n", found: [] },
    { name: "the shared settle with other turns", source: "const settle = () => settleTurns(20, 5);\n", found: [] },
    { name: "the shared typing", source: "const type = typeInto;\n", found: [] },
    { name: "a click through the shared settle", source: "const click = async (el: HTMLElement) => {\n  el.click();\n  await settle();\n};\n", found: [] },
    { name: "names that only begin alike", source: "const clicked = [];\nconst settled = new Map();\nconst typed = 'x';\n", found: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(ownHelpers("x.test.tsx", c.source).map((h) => h.name)).toEqual(c.found);
    });
  }
});
