// The network map's drawing, apart from its component so that it can be run on any 2D context:
// the background (meridians, parallels and one dot per land cell) and each frame's arcs,
// particles and points. Every position comes from checked points: a point whose coordinates
// are not finite is never drawn.
import { type Point, type Rect, bezierPoint, projectEquirectangular } from "../../../network/geometry";
import { WORLD_DOTS_COLS, WORLD_DOTS_ROWS, isLandDot, landDotCenter } from "../../../network/landBits";
import { type MapTheme, rgba } from "../../../ui/canvasTheme";

export interface MapPoint {
  id: string;
  lat: number;
  lon: number;
  label: string;
  meta: string;
  local: boolean;
  selected: boolean;
  weight: number;
}

export interface HitTarget {
  id: string;
  x: number;
  y: number;
  radius: number;
}

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export function drawablePoints(points: readonly MapPoint[]): MapPoint[] {
  return points.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon) && Math.abs(p.lat) <= 90 && Math.abs(p.lon) <= 180);
}

const at = (rect: Rect, lat: number, lon: number): Point => {
  const p = projectEquirectangular(lat, lon, rect.width, rect.height);
  return { x: rect.x + p.x, y: rect.y + p.y };
};

export function landDotRadius(rect: Rect): number {
  return Math.max(0.75, (rect.width / WORLD_DOTS_COLS) * 0.46);
}

export function drawBackground(ctx: Context, rect: Rect, theme: MapTheme): void {
  if (rect.width <= 0) return;
  ctx.lineWidth = 0.7;
  ctx.strokeStyle = theme.grid;
  ctx.beginPath();
  for (let lon = -150; lon <= 150; lon += 30) {
    const top = at(rect, 90, lon);
    ctx.moveTo(top.x, top.y);
    ctx.lineTo(top.x, rect.y + rect.height);
  }
  for (const lat of [-60, -30, 30, 60]) {
    const y = at(rect, lat, 0).y;
    ctx.moveTo(rect.x, y);
    ctx.lineTo(rect.x + rect.width, y);
  }
  ctx.stroke();
  const equator = at(rect, 0, 0).y;
  ctx.strokeStyle = rgba(theme.accent, theme.dark ? 0.18 : 0.14);
  ctx.beginPath();
  ctx.moveTo(rect.x, equator);
  ctx.lineTo(rect.x + rect.width, equator);
  ctx.stroke();
  const radius = landDotRadius(rect);
  ctx.fillStyle = rgba(theme.land, theme.dark ? 0.5 : 0.42);
  ctx.beginPath();
  for (let r = 0; r < WORLD_DOTS_ROWS; r++) {
    for (let c = 0; c < WORLD_DOTS_COLS; c++) {
      if (!isLandDot(c, r)) continue;
      const { lat, lon } = landDotCenter(c, r);
      const p = at(rect, lat, lon);
      ctx.moveTo(p.x + radius, p.y);
      ctx.arc(p.x, p.y, radius, 0, Math.PI * 2);
    }
  }
  ctx.fill();
}

export const INTRO_MS = 900;
export const pointRadius = (p: MapPoint) => 4.5 + 5 * p.weight + (p.local ? 1.5 : 0);
export const introProgress = (elapsedMs: number, reduced: boolean) => (reduced ? 1 : 1 - (1 - Math.min(1, Math.max(0, elapsedMs) / INTRO_MS)) ** 3);

export function hubOf(points: readonly MapPoint[]): MapPoint | undefined {
  return points.find((p) => p.local) ?? points.find((p) => p.selected) ?? points[0];
}

export interface FrameInput {
  rect: Rect;
  theme: MapTheme;
  points: readonly MapPoint[];
  localLabel: string;
  timeMs: number;
  intro: number;
  reduced: boolean;
}

function control(a: Point, b: Point): Point {
  const distance = Math.hypot(b.x - a.x, b.y - a.y);
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 - Math.max(18, 0.22 * distance) };
}

// One frame over an already drawn background; gives the points' hit targets.
export function drawFrame(ctx: Context, input: FrameInput): HitTarget[] {
  const { rect, theme, localLabel, timeMs: t, intro, reduced } = input;
  const points = drawablePoints(input.points);
  if (rect.width <= 0 || points.length === 0) return [];
  const hub = hubOf(points)!;
  const hubAt = at(rect, hub.lat, hub.lon);
  points.forEach((p, index) => {
    if (p === hub) return;
    const end = at(rect, p.lat, p.lon);
    const c = control(hubAt, end);
    const strong = p.selected || hub.selected;
    const gradient = ctx.createLinearGradient(hubAt.x, hubAt.y, end.x, end.y);
    gradient.addColorStop(0, rgba(theme.brand, strong ? 0.72 : 0.34));
    gradient.addColorStop(1, rgba(theme.accent, strong ? 0.72 : 0.34));
    ctx.strokeStyle = gradient;
    ctx.lineWidth = strong ? 1.8 : 0.9;
    ctx.beginPath();
    ctx.moveTo(hubAt.x, hubAt.y);
    ctx.quadraticCurveTo(c.x, c.y, end.x, end.y);
    ctx.stroke();
    if (reduced) return;
    for (let k = 0; k < 2; k++) {
      const pos = (((t / 2600 + 0.19 * index + 0.5 * k) % 1) + 1) % 1;
      if (pos > intro) continue;
      const q = bezierPoint(hubAt, c, end, pos);
      const fade = Math.sin(Math.PI * pos);
      const glow = ctx.createRadialGradient(q.x, q.y, 0, q.x, q.y, 7);
      glow.addColorStop(0, rgba(theme.brand, 0.75 * fade));
      glow.addColorStop(1, rgba(theme.brand, 0));
      ctx.fillStyle = glow;
      ctx.beginPath();
      ctx.arc(q.x, q.y, 7, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = rgba(theme.brand, 0.9 * fade);
      ctx.beginPath();
      ctx.arc(q.x, q.y, 1.5, 0, Math.PI * 2);
      ctx.fill();
    }
  });
  const targets: HitTarget[] = [];
  points.forEach((p, index) => {
    const opacity = reduced ? 1 : Math.min(1, Math.max(0, (intro - 0.04 * (index % 4)) / 0.6));
    if (opacity <= 0) return;
    const colour = p.local ? theme.brand : theme.accent;
    const r = pointRadius(p);
    const { x, y } = at(rect, p.lat, p.lon);
    const pulse = reduced ? 0 : (Math.sin(t / 1100 + 1.7 * index) + 1) / 2;
    ctx.save();
    ctx.globalAlpha = opacity;
    const halo = ctx.createRadialGradient(x, y, 0, x, y, 3.4 * r);
    halo.addColorStop(0, rgba(colour, p.local ? 0.34 : 0.26));
    halo.addColorStop(1, rgba(colour, 0));
    ctx.fillStyle = halo;
    ctx.beginPath();
    ctx.arc(x, y, 3.4 * r, 0, Math.PI * 2);
    ctx.fill();
    ctx.strokeStyle = rgba(colour, 0.42 * (1 - pulse) + 0.1);
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(x, y, r + 4 + 7 * pulse, 0, Math.PI * 2);
    ctx.stroke();
    if (p.selected) {
      ctx.strokeStyle = rgba(colour, 0.9);
      ctx.lineWidth = 1.6;
      ctx.beginPath();
      ctx.arc(x, y, r + 5.5, 0, Math.PI * 2);
      ctx.stroke();
    }
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = theme.core;
    ctx.beginPath();
    ctx.arc(x, y, Math.max(1.4, 0.34 * r), 0, Math.PI * 2);
    ctx.fill();
    const label = p.local && localLabel ? `${p.label} · ${localLabel}` : p.label;
    if (label) {
      ctx.font = `560 11px ${theme.font}`;
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillStyle = p.local ? theme.brand : rgba(theme.text, 0.9);
      ctx.fillText(label, x, p.local ? y - r - 12 : y + r + 13);
    }
    ctx.restore();
    targets.push({ id: p.id, x, y, radius: Math.max(12, r + 5) });
  });
  return targets;
}

// The nearest target within its radius plus 4 px of the pointer.
export function hitTest(targets: readonly HitTarget[], x: number, y: number): HitTarget | null {
  let best: HitTarget | null = null;
  let bestDistance = Infinity;
  for (const target of targets) {
    const d = Math.hypot(target.x - x, target.y - y);
    if (d <= target.radius + 4 && d < bestDistance) {
      best = target;
      bestDistance = d;
    }
  }
  return best;
}

// Where the tooltip goes for a pointer at (x, y) in a box.
export function tipPosition(x: number, y: number, boxWidth: number, boxHeight: number): { left: number; top: number } {
  return { left: Math.min(Math.max(12, x + 14), Math.max(12, boxWidth - 190)), top: Math.min(Math.max(12, y - 10), Math.max(12, boxHeight - 70)) };
}
