// The shadows under the cards, in every theme, blur no layer by only a pixel or two: the window
// paints without a GPU, where such a blur over a card's whole edge took longer than the rest of
// the first frame together (a hairline is drawn unblurred; a soft shadow's wide blur is cheap).
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const tokens = readFileSync(path.join(__dirname, "..", "src", "styles", "tokens.css"), "utf8");

// Each layer's blur radius in pixels (a layer without one has none).
function blurs(shadow: string): number[] {
  return shadow.split(",").map((layer) => {
    const lengths = layer
      .trim()
      .split(/\s+/)
      .filter((word) => /^-?(\d+\.?\d*|\.\d+)(px)?$/.test(word))
      .map((word) => parseFloat(word));
    return lengths[2] ?? 0;
  });
}

describe("the cards' shadows", () => {
  const declared = [...tokens.matchAll(/(--shadow-card(?:-hover)?):\s*([^;]+);/g)].map(([, name, value]) => ({ name: name!, value: value! }));

  it("are declared for every theme", () => {
    expect(declared.map((d) => d.name).sort()).toEqual(["--shadow-card", "--shadow-card", "--shadow-card-hover", "--shadow-card-hover"]);
  });

  it("blur each layer by nothing or by more than a few pixels", () => {
    for (const { name, value } of declared) {
      for (const blur of blurs(value)) {
        expect(blur === 0 || blur >= 4, `${name}: ${value}`).toBe(true);
      }
    }
  });

  it("reads a layer's blur as its third length", () => {
    expect(blurs("0 1px 1px #1112140a, 0 10px 26px -18px #11121438")).toEqual([1, 26]);
    expect(blurs("inset 0 1px 0 #fff, 2px 3px #000")).toEqual([0, 0]);
  });
});
