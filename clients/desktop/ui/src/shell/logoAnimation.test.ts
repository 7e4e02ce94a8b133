import { LOGO_AT_REST, logo_animation_default as logo } from "./logoAnimation";

type Property = { a: 0; k: unknown } | { a: 1; k: { t: number; s: unknown }[] };

// A property's value at `frame` where it does not move there (a fixed value, or one before its
// first key or past its last); "moving" between two keys of different values.
function settledAt(property: Property, frame: number): unknown {
  if (property.a === 0) return property.k;
  const keys = property.k;
  if (frame <= keys[0]!.t) return keys[0]!.s;
  const after = keys.findIndex((key) => key.t > frame);
  if (after === -1) return keys[keys.length - 1]!.s;
  return JSON.stringify(keys[after - 1]!.s) === JSON.stringify(keys[after]!.s) ? keys[after]!.s : "moving";
}

// What a frame shows: each tile's fill opacity and place, and the foreground's turn.
function shown(frame: number) {
  const [foreground] = logo.layers as unknown as { ks: Record<string, Property>; shapes: { it: { ty: string; p?: Property; o?: Property }[] }[] }[];
  return {
    tiles: foreground!.shapes.map((tile) => ({
      opacity: settledAt(tile.it.find((i) => i.ty === "fl")!.o!, frame),
      place: settledAt(tile.it.find((i) => i.ty === "rc")!.p!, frame),
    })),
    turn: settledAt(foreground!.ks.r!, frame),
  };
}

describe("logo_animation_default", () => {
  it("is a 4.8 s Lottie 5.5.2 document of two shape layers and no assets", () => {
    expect([logo.v, logo.fr, logo.ip, logo.op, logo.w, logo.h, logo.ddd, logo.nm]).toEqual(["5.5.2", 60, 0, 288, 1024, 1024, 0, "logo motion"]);
    expect(logo.assets).toEqual([]);
    expect(logo.layers.map((l) => [l.nm, l.ty, l.ddd, l.shapes.length])).toEqual([
      ["foreground", 4, 0, 4],
      ["pulse", 4, 0, 1],
    ]);
    expect((logo.op - logo.ip) / logo.fr).toBe(4.8);
  });

  it("rests with the four tiles drawn whole, in place and upright", () => {
    expect(LOGO_AT_REST).toBe(287);
    const rest = shown(LOGO_AT_REST);
    expect(rest.tiles.map((t) => t.opacity)).toEqual([[100], [100], [100], [100]]);
    expect(rest.tiles.map((t) => t.place)).toEqual([
      [-115, -115],
      [115, -115],
      [-115, 115],
      [115, 115],
    ]);
    expect(rest.turn).toEqual([0]);
  });
});
