import { useEffect, useRef } from "react";
import { useReducedMotion } from "../ui/useReducedMotion";
import { playLogo } from "./logoPlayer";

// The start-up overlay with the logo animation. The root component decides when it hides.
export function SplashScreen({ visible }: { visible: boolean }) {
  const container = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  useEffect(() => {
    if (!container.current) return;
    return playLogo(container.current, reducedMotion);
  }, [reducedMotion]);
  return (
    <div className={`splash-overlay ${visible ? "splash-visible" : "splash-hidden"}`} aria-hidden={!visible}>
      <div className="splash-tile">
        <div className="splash-animation" ref={container} />
      </div>
    </div>
  );
}
