import { logo_animation_default as logo } from "./logoAnimation";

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
});
