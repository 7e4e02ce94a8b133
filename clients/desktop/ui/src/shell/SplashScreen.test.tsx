import { fakeReducedMotion, render } from "../../test/render";
import { LOGO_AT_REST } from "./logoAnimation";
import { SplashScreen } from "./SplashScreen";

const player = vi.hoisted(() => ({
  loadAnimation: vi.fn(),
  animations: [] as { goToAndStop: ReturnType<typeof vi.fn>; setSpeed: ReturnType<typeof vi.fn>; destroy: ReturnType<typeof vi.fn> }[],
}));

vi.mock("lottie-web/build/player/lottie_light", () => ({
  default: {
    loadAnimation: (options: unknown) => {
      player.loadAnimation(options);
      const animation = { goToAndStop: vi.fn(), setSpeed: vi.fn(), destroy: vi.fn() };
      player.animations.push(animation);
      return animation;
    },
  },
}));

beforeEach(() => {
  player.loadAnimation.mockClear();
  player.animations.length = 0;
});

describe("SplashScreen", () => {
  it("plays the logo once at double speed", async () => {
    fakeReducedMotion(false);
    const view = await render(<SplashScreen visible />);
    // The player arrives in a chunk of its own, a moment after the first render.
    await vi.waitFor(() => expect(player.loadAnimation).toHaveBeenCalledTimes(1));
    expect(player.loadAnimation.mock.calls[0]?.[0]).toMatchObject({ renderer: "svg", loop: false, autoplay: true });
    expect(player.animations[0]?.setSpeed).toHaveBeenCalledWith(2);
    expect(player.animations[0]?.goToAndStop).not.toHaveBeenCalled();
    await view.unmount();
    expect(player.animations[0]?.destroy).toHaveBeenCalledTimes(1);
  });

  it("shows the logo at rest only under reduced motion, and reloads when the preference changes", async () => {
    const motion = fakeReducedMotion(true);
    const view = await render(<SplashScreen visible={false} />);
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-hidden");
    await vi.waitFor(() => expect(player.loadAnimation).toHaveBeenCalledTimes(1));
    expect(player.loadAnimation.mock.calls[0]?.[0]).toMatchObject({ autoplay: false, loop: false });
    expect(player.animations[0]?.goToAndStop).toHaveBeenCalledWith(LOGO_AT_REST, true);
    expect(player.animations[0]?.setSpeed).not.toHaveBeenCalled();
    await motion.set(false);
    expect(player.animations[0]?.destroy).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(player.animations).toHaveLength(2));
    expect(player.animations[1]?.setSpeed).toHaveBeenCalledWith(2);
    await view.unmount();
  });
});
