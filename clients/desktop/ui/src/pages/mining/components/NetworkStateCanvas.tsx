// The network path as a picture: this machine, DNS, the gateway, the chain RPC and the local
// miner, each coloured by what the last check found, with packets moving while the path is
// healthy. A still frame is drawn whenever the picture changes; the 140 ms redraw runs only
// while the picture animates, is not paused, motion is not reduced, the canvas is near the
// viewport and the document is visible.
import { Pause, Play } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { NetworkDiagnostics } from "../../../mining/diagnostics";
import type { NetworkCondition } from "../../../mining/networkSummary";
import { PATH_NODES, type PanelPhase, type PathNode, buildNetworkStateVisual, stateLabelKeys } from "../../../mining/networkStateVisual";
import { miningText, miningTextf, type Locale } from "../../../mining/texts";
import { CANVAS_STYLE, fitCanvasToBox, readPalette } from "../../../ui/canvasTheme";
import { useReducedMotion } from "../../../ui/useReducedMotion";
import { INTERVAL_MS, drawNetwork } from "./stateDrawing";

export type { PanelPhase };

const LABEL_KEYS: Record<PathNode, string> = {
  local: "min_net_visual_local",
  dns: "min_net_visual_dns",
  gateway: "min_net_visual_gateway",
  chain: "min_net_visual_chain",
  miner: "min_net_visual_miner",
};

export function NetworkStateCanvas(props: { phase: PanelPhase; report: NetworkDiagnostics | null; condition: NetworkCondition; locale: Locale }) {
  const { phase, report, condition, locale } = props;
  const visual = useMemo(() => buildNetworkStateVisual(phase, report, condition), [phase, report, condition]);
  const labels = useMemo(() => Object.fromEntries(PATH_NODES.map((n) => [n, miningText(locale, LABEL_KEYS[n])])) as Record<PathNode, string>, [locale]);
  const reduced = useReducedMotion();
  const [paused, setPaused] = useState(false);
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const stateText = (node: PathNode) => miningText(locale, stateLabelKeys[visual.nodes[node]]);
  const aria = miningTextf(locale, "min_net_visual_aria", Object.fromEntries(PATH_NODES.map((n) => [n, stateText(n)])));

  useEffect(() => {
    const el = canvas.current;
    const host = box.current;
    const ctx = el?.getContext("2d");
    if (!el || !host || !ctx) return undefined;
    let palette = readPalette(getComputedStyle(el));
    let size = { width: 0, height: 0, scale: 1 };
    let near = true;
    let skipped = false;
    let timer = 0;
    const resize = () => {
      size = fitCanvasToBox(el, host);
    };
    const paint = () => {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, el.width, el.height);
      ctx.setTransform(size.scale, 0, 0, size.scale, 0, 0);
      drawNetwork(ctx, size.width, size.height, visual, palette, labels, performance.now());
    };
    const schedule = () => {
      const run = visual.animate && !paused && !reduced && near && !skipped && document.visibilityState !== "hidden";
      if (run && timer === 0) timer = window.setInterval(paint, INTERVAL_MS);
      if (!run && timer !== 0) {
        window.clearInterval(timer);
        timer = 0;
      }
    };
    resize();
    paint();
    schedule();
    const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(() => (resize(), paint())) : null;
    sizes?.observe(host);
    const seen =
      typeof IntersectionObserver === "function"
        ? new IntersectionObserver(
            (entries) => {
              near = entries.some((e) => e.isIntersecting);
              schedule();
            },
            { rootMargin: "120px" },
          )
        : null;
    seen?.observe(host);
    const onSkip = (e: Event) => {
      skipped = (e as Event & { skipped?: boolean }).skipped === true;
      schedule();
    };
    host.addEventListener("contentvisibilityautostatechange", onSkip);
    const onVisibility = () => schedule();
    document.addEventListener("visibilitychange", onVisibility);
    const themes = new MutationObserver(() => {
      palette = readPalette(getComputedStyle(el));
      paint();
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "data-theme", "data-appearance"] });
    return () => {
      window.clearInterval(timer);
      sizes?.disconnect();
      seen?.disconnect();
      themes.disconnect();
      host.removeEventListener("contentvisibilityautostatechange", onSkip);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [visual, labels, paused, reduced]);

  return (
    <div className="network-state-canvas" data-state={condition} ref={box}>
      <canvas ref={canvas} style={CANVAS_STYLE} role="img" aria-label={aria} />
      {visual.animate && !reduced && (
        <button
          type="button"
          className="network-state-motion-toggle icon-button"
          onClick={() => setPaused((p) => !p)}
          aria-label={miningText(locale, paused ? "min_net_motion_play" : "min_net_motion_pause")}
          title={miningText(locale, paused ? "min_net_motion_play" : "min_net_motion_pause")}
        >
          {paused ? <Play size={13} aria-hidden /> : <Pause size={13} aria-hidden />}
        </button>
      )}
    </div>
  );
}
