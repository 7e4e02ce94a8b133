import { projectEquirectangular, bezierPoint, canvasScale, mapRect, pixelSize } from "../network/geometry";
import { clockLabel, formatBytes, formatBytesParts, formatPercent } from "./networkFigures";

describe("formatPercent", () => {
  it.each([
    [0, "0%"],
    [0.0005, "<0.1%"],
    [0.001, "0.1%"],
    [0.5, "50%"],
    [0.123, "12.3%"],
    [0.9994, "99.9%"],
    [0.9995, "100%"],
    [0.9996, "100%"],
    [1, "100%"],
    [-0.1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%s is %s", (ratio, text) => expect(formatPercent(ratio)).toBe(text));
});

describe("formatBytesParts", () => {
  const K = 1024;
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [K, "1.0 KiB"],
    [K ** 2 * 1.6, "1.6 MiB"],
    [K ** 3 * 1.25, "1.3 GiB"],
    [K ** 4 * 3, "3.00 TiB"],
    [K ** 5 * 2.5, "2.50 PiB"],
  ])("%s bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
  it("keeps the value and the unit apart", () => expect(formatBytesParts(K ** 4)).toEqual({ value: "1.00", unit: "TiB" }));
});

describe("clockLabel", () => {
  it("writes the time of day in 24-hour form, or a dash without a time", () => {
    expect(clockLabel("en", null)).toBe("—");
    expect(clockLabel("en", Number.NaN)).toBe("—");
    const at = new Date(2026, 11, 17, 18, 5, 9).getTime();
    expect(clockLabel("en", at)).toBe("18:05:09");
    expect(clockLabel("zh", at)).toBe("18:05:09");
  });

  it.each([
    [0, 5, 3, "00:05:03"],
    [0, 0, 0, "00:00:00"],
    [12, 0, 1, "12:00:01"],
    [23, 59, 59, "23:59:59"],
  ])("writes %i:%i:%i as %s in both languages, never as hour 24", (h, m, s, want) => {
    const at = new Date(2026, 0, 1, h, m, s).getTime();
    for (const locale of ["en", "zh"] as const) expect(clockLabel(locale, at)).toBe(want);
  });
});

describe("the map's geometry", () => {
  it.each([
    [90, -180, 0, 0],
    [-90, 180, 720, 360],
    [0, 0, 360, 180],
    [52.5, 13.4, 386.8, 75],
  ])("projects %s, %s to %s, %s on a 720 x 360 map", (lat, lon, x, y) => {
    const p = projectEquirectangular(lat, lon, 720, 360);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.y).toBeCloseTo(y, 6);
  });

  it("keeps the map at 2:1 within a 10-pixel margin, centred", () => {
    expect(mapRect(820, 500)).toEqual({ x: 10, y: 50, width: 800, height: 400 });
    expect(mapRect(1000, 220)).toEqual({ x: 300, y: 10, width: 400, height: 200 });
    expect(mapRect(0, 0).width).toBe(0);
  });

  it("caps the device pixel ratio at 2 and never makes a canvas smaller than 1 x 1", () => {
    expect([canvasScale(3), canvasScale(1.5), canvasScale(0), canvasScale(Number.NaN)]).toEqual([2, 1.5, 1, 1]);
    expect(pixelSize(0, 0, 2)).toEqual({ width: 1, height: 1 });
    expect(pixelSize(300, 150, 2)).toEqual({ width: 600, height: 300 });
  });

  it("finds points on a quadratic curve", () => {
    const p = bezierPoint({ x: 0, y: 0 }, { x: 50, y: -40 }, { x: 100, y: 0 }, 0.5);
    expect(p).toEqual({ x: 50, y: -20 });
  });
});
