// The running node's hash animation: 64 random hexadecimal characters replaced every 140 ms
// and painted on a canvas in the box's own font and colour, with a slow flicker. It is painted
// once with reduced motion, pauses while the document is hidden and repaints on a resize.
import { memo, useEffect, useRef } from "react";
import { useReducedMotion } from "../../../ui/useReducedMotion";

export const HASH_CHARS = 64;
export const UPDATE_MS = 140;
export const FLICKER_MS = 2600;

// Not a cryptographic source: the digits are only a picture.
export function randomHex(length = HASH_CHARS): string {
  let out = "";
  for (let i = 0; i < length; i++) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

export function flickerOpacity(tMs: number): number {
  return 0.8 - 0.2 * Math.cos((2 * Math.PI * tMs) / FLICKER_MS);
}

function paint(box: HTMLElement, canvas: HTMLCanvasElement, text: string, opacity: number) {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const width = box.clientWidth;
  const height = box.clientHeight;
  canvas.width = Math.max(1, Math.floor(width * ratio));
  canvas.height = Math.max(1, Math.floor(height * ratio));
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const ctx = canvas.getContext?.("2d");
  if (!ctx) return;
  const style = getComputedStyle(box);
  const size = Number.parseFloat(style.fontSize) || 10.5;
  const spacing = Number.parseFloat(style.letterSpacing) || 0;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = `${style.fontWeight || "400"} ${size}px ${style.fontFamily || "monospace"}`;
  ctx.fillStyle = style.color || "rgba(255, 255, 255, 0.7)";
  ctx.globalAlpha = opacity;
  ctx.textBaseline = "middle";
  let x = 0;
  for (const ch of text) {
    ctx.fillText(ch, x, height / 2);
    x += ctx.measureText(ch).width + spacing;
  }
}

export const MiningHashStream = memo(function MiningHashStream() {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const reduced = useReducedMotion();
  useEffect(() => {
    const b = box.current;
    const c = canvas.current;
    if (!b || !c) return undefined;
    let text = randomHex();
    const draw = () => paint(b, c, text, reduced ? 0.85 : flickerOpacity(performance.now()));
    draw();
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(draw) : null;
    resize?.observe(b);
    if (reduced) return () => resize?.disconnect();
    let timer: ReturnType<typeof setInterval> | null = null;
    const run = () => {
      if (timer !== null || document.hidden) return;
      draw();
      timer = setInterval(() => {
        text = randomHex();
        draw();
      }, UPDATE_MS);
    };
    const halt = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const visibility = () => (document.hidden ? halt() : run());
    document.addEventListener("visibilitychange", visibility);
    run();
    return () => {
      halt();
      resize?.disconnect();
      document.removeEventListener("visibilitychange", visibility);
    };
  }, [reduced]);
  return (
    <div className="hash-stream" ref={box} aria-hidden="true">
      <canvas className="hash-stream-canvas" ref={canvas} />
    </div>
  );
});
