// Loads the logo animation into `container` with the vector renderer, without looping: with
// reduced motion it shows the logo at rest and stops, otherwise it plays at twice the normal
// speed (288 frames in 2.4 s). Answers the function that destroys it.
//
// The player and the animation data are loaded on demand, in a chunk of their own: they are
// the larger half of the script, and the first render of the page must not wait for them (the
// splash tile shows at once, its animation a moment later). Should the chunk fail to load, the
// tile stays without its picture.
export function playLogo(container: HTMLElement, reducedMotion: boolean): () => void {
  let destroyed = false;
  let destroy = () => {};
  void Promise.all([import("lottie-web/build/player/lottie_light"), import("./logoAnimation")])
    .then(([{ default: lottie }, { logo_animation_default, LOGO_AT_REST }]) => {
      if (destroyed) return;
      const animation = lottie.loadAnimation({
        container,
        renderer: "svg",
        loop: false,
        autoplay: !reducedMotion,
        animationData: structuredClone(logo_animation_default),
      });
      if (reducedMotion) animation.goToAndStop(LOGO_AT_REST, true);
      else animation.setSpeed(2);
      destroy = () => animation.destroy();
    })
    .catch(() => {});
  return () => {
    destroyed = true;
    destroy();
  };
}
