import { act } from "react";
import { App, SPLASH_MS } from "./App";
import { fakeReducedMotion, render } from "../../test/render";

vi.mock("../shell/logoPlayer", () => ({ playLogo: () => () => {} }));

describe("App", () => {
  it.each([false, true])("hides the splash after its time (reduced motion %s)", async (reduced) => {
    vi.useFakeTimers();
    fakeReducedMotion(reduced);
    const view = await render(<App />);
    expect(view.host.querySelector("[data-testid=app-root]")).not.toBeNull();
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-visible");
    await act(async () => vi.advanceTimersByTime(SPLASH_MS - 1));
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-visible");
    await act(async () => vi.advanceTimersByTime(1));
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-hidden");
    await view.unmount();
    vi.useRealTimers();
  });
});
