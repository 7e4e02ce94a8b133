// The network-state drawing on any 2D context: five nodes on a path, the links between them as
// gentle curves, moving packets while the path is healthy.
import { type Point, bezierPoint } from "../../../network/geometry";
import { PATH_LINKS, PATH_NODES, type NetworkStateVisual, type PathNode, type VisualState } from "../../../mining/networkStateVisual";
import { type StatePalette, rgba } from "../../../ui/canvasTheme";

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export const INTERVAL_MS = 140;

export function nodePoints(width: number, height: number): Record<PathNode, Point> {
  const m = Math.min(54, Math.max(26, 0.08 * width));
  return {
    local: { x: m, y: height / 2 },
    dns: { x: 0.27 * width, y: height / 2 },
    gateway: { x: 0.52 * width, y: 0.28 * height },
    chain: { x: 0.52 * width, y: 0.72 * height },
    miner: { x: width - m, y: height / 2 },
  };
}

export function curveOf(a: Point, b: Point): { from: Point; control: Point; to: Point } {
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  const shift = b.y - a.y > 1 ? 9 : a.y - b.y > 1 ? -9 : 0;
  return { from: a, control: { x: mid.x, y: mid.y + shift }, to: b };
}

export function pointOnCurve(curve: { from: Point; control: Point; to: Point }, t: number): Point {
  return bezierPoint(curve.from, curve.control, curve.to, t);
}

export const stateColour = (palette: StatePalette, state: VisualState) => palette[state === "bad" ? "bad" : state === "warn" ? "warn" : state === "ok" ? "ok" : state === "active" ? "active" : "idle"];

// The packets' places at time t: link index and point, for the links that carry packets.
export function packetPlaces(visual: NetworkStateVisual, points: Record<PathNode, Point>, t: number): { link: number; at: Point }[] {
  if (!visual.animate || visual.packetCount <= 0) return [];
  const moving = visual.links.map((state, i) => ({ state, i })).filter(({ state }) => state === "ok" || state === "warn" || state === "active");
  if (moving.length === 0) return [];
  const phase = (((t / 1000) * visual.packetSpeed) / 120) % 1;
  const out: { link: number; at: Point }[] = [];
  for (let k = 0; k < visual.packetCount; k++) {
    const link = moving[k % moving.length]!.i;
    const [a, b] = PATH_LINKS[link]!;
    out.push({ link, at: pointOnCurve(curveOf(points[a], points[b]), (phase + k / visual.packetCount) % 1) });
  }
  return out;
}

export function drawNetwork(ctx: Context, width: number, height: number, visual: NetworkStateVisual, palette: StatePalette, labels: Record<PathNode, string>, t: number): void {
  if (!(width > 0 && height > 0)) return;
  const points = nodePoints(width, height);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  PATH_LINKS.forEach(([a, b], i) => {
    const state = visual.links[i] ?? "idle";
    const c = curveOf(points[a], points[b]);
    ctx.strokeStyle = rgba(stateColour(palette, state), state === "idle" ? 0.2 : state === "bad" ? 0.5 : 0.36);
    ctx.lineWidth = state === "bad" ? 1.6 : 1.15;
    ctx.beginPath();
    ctx.moveTo(c.from.x, c.from.y);
    ctx.quadraticCurveTo(c.control.x, c.control.y, c.to.x, c.to.y);
    ctx.stroke();
  });
  for (const packet of packetPlaces(visual, points, t)) {
    ctx.fillStyle = rgba(stateColour(palette, visual.links[packet.link]!), 0.95);
    ctx.beginPath();
    ctx.arc(packet.at.x, packet.at.y, 2.2, 0, Math.PI * 2);
    ctx.fill();
  }
  PATH_NODES.forEach((node, index) => {
    const state = visual.nodes[node];
    const { x, y } = points[node];
    const colour = stateColour(palette, state);
    if (state === "active") {
      ctx.fillStyle = rgba(colour, 0.1 + 0.045 * (Math.sin(t / 420 + index) + 1));
      ctx.beginPath();
      ctx.arc(x, y, 8.5, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.fillStyle = rgba(colour, state === "idle" ? 0.55 : 0.95);
    ctx.beginPath();
    ctx.arc(x, y, state === "bad" ? 5.2 : 4.6, 0, Math.PI * 2);
    ctx.fill();
    ctx.strokeStyle = rgba(colour, state === "idle" ? 0.14 : 0.28);
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(x, y, state === "bad" ? 8 : 6.8, 0, Math.PI * 2);
    ctx.stroke();
    ctx.font = "600 9px Inter, system-ui, sans-serif";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillStyle = rgba(palette.text, state === "idle" ? 0.55 : 0.86);
    ctx.fillText(labels[node], x, node === "gateway" ? y - 13 : y + 14, Math.max(42, 0.18 * width));
  });
}
