// The start-up splash as the root shows it: each case loads the page's modules afresh, so that
// no frame has been painted yet.
import { act } from "react";
import { fakeReducedMotion, render } from "../../test/render";

const logo = vi.hoisted(() => ({ playLogo: vi.fn(() => () => {}) }));
vi.mock("../shell/logoPlayer", () => logo);

describe("App", () => {
  it.each([false, true])("shows the splash only until the first frame is painted, without loading its animation (reduced motion %s)", async (reduced) => {
    // The test draws the page's animation frames itself.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    try {
      logo.playLogo.mockClear();
      fakeReducedMotion(reduced);
      // A page whose first frame has not been painted yet.
      vi.resetModules();
      const { App } = await import("./App");
      const view = await render(<App />);
      expect(view.host.querySelector("[data-testid=app-root]")).not.toBeNull();
      const overlay = () => view.host.querySelector(".splash-overlay");
      expect(overlay()?.className).toContain("splash-visible");
      await act(async () => vi.advanceTimersByTime(50));
      expect(overlay()?.className).toContain("splash-visible");
      // The frame is drawn: the task after it hides the splash.
      await act(async () => frames.splice(0).forEach((frame) => frame(0)));
      await vi.waitFor(() => expect(overlay()?.className).toContain("splash-hidden"));
      expect(overlay()?.getAttribute("aria-hidden")).toBe("true");
      await act(async () => vi.advanceTimersByTime(5000));
      expect(logo.playLogo).not.toHaveBeenCalled();
      await view.unmount();
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
