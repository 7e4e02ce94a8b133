import { act } from "react";
import { App } from "./App";
import { fakeReducedMotion, render } from "../../test/render";

const logo = vi.hoisted(() => ({ stop: vi.fn() }));
vi.mock("../shell/logoPlayer", () => ({ playLogo: () => logo.stop }));

describe("App", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([false, true])("hides the splash 2.5 s after the first render (reduced motion %s)", async (reduced) => {
    vi.useFakeTimers();
    fakeReducedMotion(reduced);
    const view = await render(<App />);
    expect(view.host.querySelector("[data-testid=app-root]")).not.toBeNull();
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-visible");
    await act(async () => vi.advanceTimersByTime(2_499));
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-visible");
    await act(async () => vi.advanceTimersByTime(1));
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-hidden");
    await view.unmount();
    vi.useRealTimers();
  });

  // The fade takes 0.45 s; the splash, and the logo animation it holds, go a while after it.
  it("removes the faded splash and destroys its logo animation 1 s after it hid", async () => {
    vi.useFakeTimers();
    fakeReducedMotion(false);
    logo.stop.mockClear();
    const view = await render(<App />);
    await act(async () => vi.advanceTimersByTime(2_500 + 999));
    expect(view.host.querySelector(".splash-overlay")?.className).toContain("splash-hidden");
    expect(logo.stop).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(view.host.querySelector(".splash-overlay")).toBeNull();
    expect(view.host.querySelector("[data-testid=app-root]")).not.toBeNull();
    expect(logo.stop).toHaveBeenCalledTimes(1);
    await view.unmount();
    vi.useRealTimers();
  });
});

describe("the frame's parts loaded after the first frame", () => {
  it("draws the frame and the overview at once, and a page the first time it is shown once its code has come", async () => {
    const { harness, settle } = await import("../../test/app/rootHarness");
    const { allByRole, byRole } = await import("../../test/app/queries");
    const { LAZY_PAGES } = await import("./routes/pages");
    const h = harness();
    const view = await h.mount(<App context={{ store: h.store, actions: h.actions, services: h.services }} />);
    expect(view.host.querySelector("[data-testid=app-root] .workspace")).not.toBeNull();
    expect(allByRole(view.host, "heading", "Overview").length).toBeGreaterThan(0);
    expect(LAZY_PAGES.dashboard).toBeUndefined();
    expect(LAZY_PAGES.contacts?.loaded()).toBe(false);
    await act(async () => byRole(byRole(view.host, "navigation"), "button", "Address book").click());
    // Until the page's chunk has come its place is busy; then it is the page.
    await vi.waitFor(() => expect(allByRole(view.host, "textbox", "Address").length).toBe(1));
    expect(view.host.querySelector("[data-testid=page-loading]")).toBeNull();
    expect(LAZY_PAGES.contacts?.loaded()).toBe(true);
    await settle();
    await view.unmount();
  });

  it("shows the unfinished downloads once there are some, their code loaded only then", async () => {
    const { harness, settle } = await import("../../test/app/rootHarness");
    const { allByRole, byRole } = await import("../../test/app/queries");
    const h = harness();
    const view = await h.mount(<App context={{ store: h.store, actions: h.actions, services: h.services }} />);
    await settle();
    expect(allByRole(view.host, "region", "Unfinished downloads")).toHaveLength(0);
    await act(async () => h.actions.patch({ resumableDownloads: [{ intentId: "intent-7", fileName: "field-notes.pdf", kind: "retrieval" }] }));
    const list = await vi.waitFor(() => byRole(view.host, "region", "Unfinished downloads"));
    expect(list.textContent).toContain("field-notes.pdf");
    expect(allByRole(list, "button", "Continue")).toHaveLength(1);
    await settle();
    await view.unmount();
  });
});
