import { isDesktopShell } from "./channel";
import { installFakeShellWhenAsked } from "./fake";
import { installDesktopBridge } from "./install";

describe("the fake shell in a plain browser", () => {
  it("is installed only when the address asks for it, and then drives the real bridge builder", async () => {
    expect(installFakeShellWhenAsked()).toBeNull();
    expect(isDesktopShell()).toBe(false);
    window.history.replaceState({}, "", "/?bridge=fake");
    const shell = installFakeShellWhenAsked();
    expect(shell).not.toBeNull();
    expect(isDesktopShell()).toBe(true);
    expect(installFakeShellWhenAsked()).toBeNull();
    installDesktopBridge();
    await expect(window.zelkDesktop?.appVersion()).resolves.toBe("0.0.0-fake");
    // Its secret store seals for real, so nothing readable reaches storage.
    const sealed = await window.zelkDesktop?.encryptSecret("seed words");
    expect(sealed).not.toContain("seed");
    await expect(window.zelkDesktop?.decryptSecret(String(sealed))).resolves.toBe("seed words");

    const links: string[] = [];
    shell?.handle("plugin:deep-link|get_current", () => ["zelk://open/1"]);
    const stop = window.zelkDesktop?.onDeepLink((link) => links.push(link));
    await vi.waitFor(() => expect(shell?.listenerCount("deep-link")).toBe(1));
    await vi.waitFor(() => expect(shell?.listenerCount("deep-link://new-url")).toBe(1));
    shell?.emit("deep-link", "zelk://open/1");
    shell?.emit("deep-link://new-url", ["zelk://open/1", "zelk://open/2"]);
    expect(links).toEqual(["zelk://open/1", "zelk://open/2"]);
    stop?.();
    await vi.waitFor(() => expect(shell?.listenerCount("deep-link")).toBe(0));
  });
});
