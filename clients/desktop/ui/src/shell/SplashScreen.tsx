import { useEffect, useRef } from "react";
import { useReducedMotion } from "../ui/useReducedMotion";
import { whenFirstPainted } from "../lib/firstPaint";
import { playLogo } from "./logoPlayer";

// The start-up overlay with the logo animation. The root component decides when it hides.
export function SplashScreen({ visible }: { visible: boolean }) {
  const container = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  // The player is a chunk of its own, loaded once the first frame (the splash tile over the
  // frame) has been painted.
  useEffect(() => {
    const into = container.current;
    if (!into) return;
    let stop = () => {};
    const cancel = whenFirstPainted(() => {
      stop = playLogo(into, reducedMotion);
    });
    return () => {
      cancel();
      stop();
    };
  }, [reducedMotion]);
  return (
    <div className={`splash-overlay ${visible ? "splash-visible" : "splash-hidden"}`} aria-hidden={!visible}>
      <div className="splash-tile">
        <div className="splash-animation" ref={container} />
      </div>
    </div>
  );
}
