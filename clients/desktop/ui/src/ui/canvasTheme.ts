// What the network map and the network-state drawing share about their canvases: the colours
// they take from the page's theme, as CSS custom properties of the canvas (with defaults when a
// property is unset), and the canvas's size in its box.
import { canvasScale, pixelSize } from "../network/geometry";

export interface MapTheme {
  land: string;
  grid: string;
  accent: string;
  brand: string;
  text: string;
  core: string;
  dark: boolean;
  font: string;
}

export interface StatePalette {
  ok: string;
  warn: string;
  bad: string;
  idle: string;
  active: string;
  text: string;
}

type StyleSource = { getPropertyValue(name: string): string } | null | undefined;

const read = (style: StyleSource, name: string, fallback: string) => style?.getPropertyValue(name).trim() || fallback;

export function readTheme(style: StyleSource): MapTheme {
  return {
    land: read(style, "--map-dot", "#8d94a1"),
    grid: read(style, "--map-grid", "rgba(120, 130, 150, 0.12)"),
    accent: read(style, "--map-point", "#5b8dff"),
    brand: read(style, "--map-point-local", "#ffab52"),
    text: read(style, "--map-label", "#5b6069"),
    core: read(style, "--map-core", "#0d1424"),
    dark: read(style, "--map-on-dark", "0") === "1",
    font: read(style, "--font-sans", "Inter, sans-serif"),
  };
}

export function readPalette(style: StyleSource): StatePalette {
  return {
    ok: read(style, "--gain", "#3fd68c"),
    warn: read(style, "--warn", "#f0bb5c"),
    bad: read(style, "--loss", "#ff6fae"),
    idle: read(style, "--text-muted", "#8b8f98"),
    active: read(style, "--accent", "#8ab4ff"),
    text: read(style, "--text-dim", "#a0a4ad"),
  };
}

// "#rrggbb" or "#rrggbbaa" as rgba() with the given alpha (a fourth byte is ignored); any other
// colour unchanged.
export function rgba(colour: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(colour.trim());
  if (!m) return colour;
  const hex = m[1]!;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const a = Number.isFinite(alpha) ? Math.min(1, Math.max(0, alpha)) : 0;
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

export interface CanvasSize {
  width: number;
  height: number;
  scale: number;
}

// Gives the canvas the pixels of its box at the device pixel ratio (capped at 2; at least 1 x 1)
// and says the box's size and that scale.
export function fitCanvasToBox(canvas: HTMLCanvasElement, box: Element): CanvasSize {
  const rect = box.getBoundingClientRect();
  const scale = canvasScale(window.devicePixelRatio);
  const px = pixelSize(rect.width, rect.height, scale);
  canvas.width = px.width;
  canvas.height = px.height;
  return { width: rect.width, height: rect.height, scale };
}

// A canvas takes its box's size, never its own pixel size, so that resizing it cannot grow the
// box.
export const CANVAS_STYLE = { display: "block", width: "100%", height: "100%" } as const;
