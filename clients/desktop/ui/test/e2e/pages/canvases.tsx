// The network map and the network-state drawing in a real browser: the test draws into canvases
// of its own through `window.__canvas` and reads their pixels, and mounts the map component to
// watch its canvas size and its animation frames.
import { createRoot } from "react-dom/client";
import { buildNetworkStateVisual } from "../../../src/mining/networkStateVisual";
import { mapRect, projectEquirectangular } from "../../../src/network/geometry";
import { WORLD_DOTS_COLS, WORLD_DOTS_ROWS, isLandDot, landDotCenter } from "../../../src/network/landBits";
import { NetworkMapCanvas } from "../../../src/pages/network/components/NetworkMapCanvas";
import { type MapPoint, drawBackground, drawFrame, landDotRadius } from "../../../src/pages/network/components/mapDrawing";
import { drawNetwork, nodePoints } from "../../../src/pages/mining/components/stateDrawing";
import { readPalette, readTheme } from "../../../src/ui/canvasTheme";
import { loadAllTexts } from "../../loadAllTexts";

type Rgba = [number, number, number, number];

function context(width: number, height: number) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext("2d")!;
}
const pixel = (ctx: CanvasRenderingContext2D, x: number, y: number): Rgba => [...ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data] as Rgba;

const W = 720;
const H = 380;
const theme = readTheme(null);

const api = {
  // Samples land and sea cells of the bitmap: the drawn alpha at each cell's centre.
  background(samples: number) {
    const ctx = context(W, H);
    const rect = mapRect(W, H);
    drawBackground(ctx, rect, theme);
    const land: number[] = [];
    const sea: number[] = [];
    for (let i = 0; i < samples * 40 && (land.length < samples || sea.length < samples); i++) {
      const c = (i * 37) % WORLD_DOTS_COLS;
      const r = 8 + ((i * 53) % (WORLD_DOTS_ROWS - 16));
      const { lat, lon } = landDotCenter(c, r);
      const p = projectEquirectangular(lat, lon, rect.width, rect.height);
      // Away from the grid lines, which run every 30 degrees.
      const offLine = (deg: number) => Math.abs(deg - 30 * Math.round(deg / 30));
      if (offLine(lon) < 1 || offLine(lat) < 1) continue;
      const a = pixel(ctx, rect.x + p.x, rect.y + p.y)[3];
      if (isLandDot(c, r)) land.length < samples && land.push(a);
      else sea.length < samples && sea.push(a);
    }
    return { land, sea, radius: landDotRadius(rect) };
  },
  // A frame with the given points over an empty background; the pixel 6 px right of each
  // point's centre (on its disc, beside the dark core).
  frame(points: MapPoint[]) {
    const ctx = context(W, H);
    const rect = mapRect(W, H);
    const targets = drawFrame(ctx, { rect, theme, points, localLabel: "Local", timeMs: 0, intro: 1, reduced: true });
    const at = points.map((p) => {
      const q = projectEquirectangular(p.lat, p.lon, rect.width, rect.height);
      return Number.isFinite(q.x) && Number.isFinite(q.y) ? pixel(ctx, rect.x + q.x + 6, rect.y + q.y) : null;
    });
    let painted = 0;
    const data = ctx.getImageData(0, 0, W, H).data;
    for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) painted++;
    return { targets, at, painted };
  },
  // The network-state drawing: the colour at each node and the painted pixels.
  state(phase: "idle" | "running" | "done" | "error", report: unknown, condition: "good" | "limited" | "blocked" | "unknown", t: number, width = 600, height = 96) {
    const ctx = context(Math.max(1, width), Math.max(1, height));
    const visual = buildNetworkStateVisual(phase, report as never, condition);
    const labels = { local: "This machine", dns: "DNS", gateway: "Gateway", chain: "Chain RPC", miner: "Miner" };
    drawNetwork(ctx, width, height, visual, readPalette(null), labels, t);
    const points = nodePoints(width, height);
    const nodes = Object.fromEntries(Object.entries(points).map(([k, p]) => [k, pixel(ctx, p.x, p.y)]));
    let painted = 0;
    const data = ctx.getImageData(0, 0, ctx.canvas.width, ctx.canvas.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) painted++;
    return { nodes, painted, visual };
  },
  frames: 0,
};

declare global {
  interface Window {
    __canvas: typeof api;
  }
}
window.__canvas = api;

// Frames the map component asks for (its loop runs on requestAnimationFrame).
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => {
  api.frames++;
  return raf(cb);
};

const POINTS: MapPoint[] = [
  { id: "loc:amsterdam|nl", lat: 52.37, lon: 4.89, label: "Amsterdam", meta: "2 here · 800.0 GB", local: true, selected: false, weight: 1 },
  { id: "loc:tokyo|jp", lat: 35.68, lon: 139.69, label: "Tokyo", meta: "1 here · 400.0 GB", local: false, selected: false, weight: 0.6 },
];
const root = document.getElementById("root");
await loadAllTexts();
const mapRoot = root ? createRoot(root) : null;
const showMap = (points: MapPoint[]) => mapRoot?.render(<NetworkMapCanvas points={points} localLabel="Local" ariaLabel="World map of miners" />);
showMap(POINTS);
// New points for the mounted map, and the colour its canvas shows at a place (6 px right of it).
(window as unknown as { __map: object }).__map = {
  show: showMap,
  colourAt(lat: number, lon: number): Rgba {
    const c = document.querySelector("canvas")!;
    const scale = c.width / c.getBoundingClientRect().width;
    const rect = mapRect(c.getBoundingClientRect().width, c.getBoundingClientRect().height);
    const q = projectEquirectangular(lat, lon, rect.width, rect.height);
    return pixel(c.getContext("2d")!, (rect.x + q.x + 6) * scale, (rect.y + q.y) * scale);
  },
};
document.title = "ready";
