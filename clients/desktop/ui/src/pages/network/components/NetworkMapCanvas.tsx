// The world map of the network page: land dots, the located miner clusters as glowing points and
// arcs from this machine's point to the others. The background is drawn once per size and theme
// into an off-screen canvas; each frame copies it and draws the points. Without reduced motion
// frames run on animation frames while the document is visible; with it one still frame is
// drawn whenever the points, the size or the theme change.
import { useEffect, useRef, useState } from "react";
import { mapRect } from "../../../network/geometry";
import { useReducedMotion } from "../../../ui/useReducedMotion";
import { type HitTarget, type MapPoint, drawBackground, drawFrame, hitTest, introProgress, tipPosition } from "./mapDrawing";
import { CANVAS_STYLE, fitCanvasToBox, readTheme } from "../../../ui/canvasTheme";

export type { MapPoint };

export interface NetworkMapCanvasProps {
  points: readonly MapPoint[];
  localLabel: string;
  ariaLabel: string;
  className?: string;
  onSelect?: (id: string) => void;
}

interface Hover {
  id: string;
  left: number;
  top: number;
}

export function NetworkMapCanvas({ points, localLabel, ariaLabel, className, onSelect }: NetworkMapCanvasProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const reduced = useReducedMotion();
  const [hover, setHover] = useState<Hover | null>(null);
  // What the drawing loop reads each frame; kept in a ref so that new points need no new loop.
  const live = useRef({ points, localLabel, targets: [] as HitTarget[], draw: () => {} });
  live.current.points = points;
  live.current.localLabel = localLabel;

  useEffect(() => {
    const el = canvas.current;
    const host = box.current;
    const ctx = el?.getContext("2d");
    if (!el || !host || !ctx) return undefined;
    let size = { width: 0, height: 0, scale: 1 };
    let background: HTMLCanvasElement | null = null;
    let themeStale = true;
    let theme = readTheme(null);
    let start: number | null = null;
    let frame = 0;

    const resize = () => {
      size = fitCanvasToBox(el, host);
      background = null;
    };
    const paint = (t: number) => {
      if (themeStale) {
        theme = readTheme(getComputedStyle(el));
        themeStale = false;
        background = null;
      }
      const rect = mapRect(size.width, size.height);
      if (!background) {
        background = document.createElement("canvas");
        background.width = el.width;
        background.height = el.height;
        const bg = background.getContext("2d");
        if (bg) {
          bg.scale(size.scale, size.scale);
          drawBackground(bg, rect, theme);
        }
      }
      if (start === null) start = t;
      const intro = introProgress(t - start, reduced);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, el.width, el.height);
      ctx.globalAlpha = intro;
      ctx.drawImage(background, 0, 0);
      ctx.globalAlpha = 1;
      ctx.setTransform(size.scale, 0, 0, size.scale, 0, 0);
      live.current.targets = drawFrame(ctx, { rect, theme, points: live.current.points, localLabel: live.current.localLabel, timeMs: t, intro, reduced });
    };
    const loop = (t: number) => {
      paint(t);
      frame = requestAnimationFrame(loop);
    };
    const run = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (reduced) paint(performance.now());
      else if (document.visibilityState !== "hidden") frame = requestAnimationFrame(loop);
    };
    live.current.draw = () => {
      if (reduced) paint(performance.now());
    };
    resize();
    run();
    const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(() => (resize(), reduced && paint(performance.now()))) : null;
    sizes?.observe(host);
    const themes = new MutationObserver(() => {
      themeStale = true;
      if (reduced) paint(performance.now());
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ["data-appearance"] });
    const onVisibility = () => run();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      cancelAnimationFrame(frame);
      sizes?.disconnect();
      themes.disconnect();
      document.removeEventListener("visibilitychange", onVisibility);
      live.current.draw = () => {};
      background = null;
    };
  }, [reduced]);

  // A still map shows new points at once.
  useEffect(() => live.current.draw(), [points, localLabel]);

  const pointer = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top, width: rect.width, height: rect.height };
  };
  const onMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const p = pointer(e);
    const hit = hitTest(live.current.targets, p.x, p.y);
    e.currentTarget.style.cursor = hit ? "pointer" : "";
    setHover(hit ? { id: hit.id, ...tipPosition(p.x, p.y, p.width, p.height) } : null);
  };
  const onClick = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const p = pointer(e);
    const hit = hitTest(live.current.targets, p.x, p.y);
    if (hit) onSelect?.(hit.id);
  };
  const hovered = hover ? points.find((p) => p.id === hover.id) : undefined;

  return (
    <div className={`network-map-canvas${className ? ` ${className}` : ""}`} ref={box}>
      <canvas ref={canvas} style={CANVAS_STYLE} role="img" aria-label={ariaLabel} onPointerMove={onMove} onPointerLeave={() => setHover(null)} onClick={onClick} />
      {hover && hovered && (
        <div className="network-map-tip" role="status" style={{ left: hover.left, top: hover.top }}>
          <strong>{hovered.local && localLabel ? `${hovered.label} · ${localLabel}` : hovered.label}</strong>
          <span>{hovered.meta}</span>
        </div>
      )}
    </div>
  );
}
