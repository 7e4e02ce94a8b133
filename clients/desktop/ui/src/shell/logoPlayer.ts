import lottie from "lottie-web/build/player/lottie_light";
import { logo_animation_default } from "./logoAnimation";

// Loads the logo animation into `container` with the vector renderer, without looping: with
// reduced motion it shows the first frame and stops, otherwise it plays at twice the normal
// speed (288 frames in 2.4 s). Answers the function that destroys it.
export function playLogo(container: HTMLElement, reducedMotion: boolean): () => void {
  const animation = lottie.loadAnimation({
    container,
    renderer: "svg",
    loop: false,
    autoplay: !reducedMotion,
    animationData: structuredClone(logo_animation_default),
  });
  if (reducedMotion) animation.goToAndStop(0, true);
  else animation.setSpeed(2);
  return () => animation.destroy();
}
