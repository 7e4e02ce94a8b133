import { useEffect, useRef, useState } from "react";
import { useReducedMotion } from "../ui/useReducedMotion";
import { firstPainted, whenFirstPainted } from "../lib/firstPaint";
import { playLogo } from "./logoPlayer";

// The start-up overlay with the logo animation. The root component decides when it hides.
export function SplashScreen({ visible }: { visible: boolean }) {
  const container = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  // The player is a chunk of its own, loaded once the first frame (the splash tile over the
  // frame) has been painted, and only if the splash is still up then: a splash that went with
  // that frame is never shown long enough for its animation.
  const [painted, setPainted] = useState(firstPainted);
  useEffect(() => (painted ? undefined : whenFirstPainted(() => setPainted(true))), [painted]);
  const shown = useRef(visible);
  shown.current = visible;
  useEffect(() => {
    const into = container.current;
    if (!into || !painted || !shown.current) return;
    return playLogo(into, reducedMotion);
  }, [painted, reducedMotion]);
  return (
    <div className={`splash-overlay ${visible ? "splash-visible" : "splash-hidden"}`} aria-hidden={!visible}>
      <div className="splash-tile">
        <div className="splash-animation" ref={container} />
      </div>
    </div>
  );
}
