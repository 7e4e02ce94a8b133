import { DRAG_REGION_ATTRIBUTE } from "./dropAndDrag";
import { createFakeShell, installFakeShellWhenAsked } from "./fake";
import { installDesktopBridge } from "./install";

// One page per file: the first test sees an ordinary browser, the later ones the shell.
describe("installDesktopBridge", () => {
  it("does nothing in an ordinary browser", () => {
    const open = window.open;
    const fetch = window.fetch;
    installDesktopBridge();
    expect(window.zelkDesktop).toBeUndefined();
    expect(window.open).toBe(open);
    expect(window.fetch).toBe(fetch);
    expect(installFakeShellWhenAsked()).toBeNull();
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(false);
  });

  it("inside the shell builds the bridge once and patches the page", async () => {
    const shell = createFakeShell();
    window.__ZELK_IPC__ = shell.channel;
    document.body.innerHTML = `<aside class="sidebar"><span>x</span></aside><div class="drop-zone"><p id="in"></p></div><p id="out"></p>`;
    installDesktopBridge();
    const bridge = window.zelkDesktop;
    expect(bridge).toBeDefined();
    installDesktopBridge();
    expect(window.zelkDesktop).toBe(bridge);

    await expect(bridge?.appArch()).resolves.toBe("x64");

    expect(window.open("https://example.org/")).toBeNull();
    await vi.waitFor(() => expect(shell.calls).toContainEqual({ command: "open_external", args: { url: "https://example.org/" } }));

    const dropOutside = new Event("drop", { bubbles: true, cancelable: true });
    document.getElementById("out")?.dispatchEvent(dropOutside);
    expect(dropOutside.defaultPrevented).toBe(true);
    const dropInside = new Event("drop", { bubbles: true, cancelable: true });
    document.getElementById("in")?.dispatchEvent(dropInside);
    expect(dropInside.defaultPrevented).toBe(false);

    expect(document.querySelector(".sidebar")?.getAttribute(DRAG_REGION_ATTRIBUTE)).toBe("deep");
    const head = document.createElement("header");
    head.className = "page-head";
    document.body.append(head);
    await vi.waitFor(() => expect(head.getAttribute(DRAG_REGION_ATTRIBUTE)).toBe("deep"));
  });
});
