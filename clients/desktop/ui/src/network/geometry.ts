// Plane geometry shared by the network map and the network-state drawing.

export interface Point {
  x: number;
  y: number;
}

// Longitude and latitude to a position on a width x height equirectangular map.
export function projectEquirectangular(lat: number, lon: number, width: number, height: number): Point {
  return { x: ((lon + 180) / 360) * width, y: ((90 - lat) / 180) * height };
}

// The point at parameter t of the quadratic Bézier curve from p0 through control c to p1.
export function bezierPoint(p0: Point, c: Point, p1: Point, t: number): Point {
  const u = 1 - t;
  return { x: u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, y: u * u * p0.y + 2 * u * t * c.y + t * t * p1.y };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The map's 2:1 rectangle centred in a box, inside a 10-pixel margin; empty for a box too small.
export function mapRect(boxWidth: number, boxHeight: number): Rect {
  const width = Math.max(0, Math.min(boxWidth - 20, 2 * (boxHeight - 20)));
  const height = width / 2;
  return { x: (boxWidth - width) / 2, y: (boxHeight - height) / 2, width, height };
}

// The canvas's pixel scale: the device pixel ratio, at most 2, at least 1.
export const MAX_DPR = 2;
export function canvasScale(devicePixelRatio: number | undefined): number {
  const r = typeof devicePixelRatio === "number" && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.min(MAX_DPR, Math.max(1, r));
}

// A canvas size in pixels for a box: at least 1 x 1.
export function pixelSize(boxWidth: number, boxHeight: number, scale: number): { width: number; height: number } {
  const w = Number.isFinite(boxWidth) ? boxWidth : 0;
  const h = Number.isFinite(boxHeight) ? boxHeight : 0;
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}
