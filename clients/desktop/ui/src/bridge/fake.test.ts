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

describe("the fake shell's shard sessions", () => {
  it("go on after the segments an unfinished session holds, and begin afresh after a finished one", async () => {
    const { createFakeShell } = await import("./fake");
    const shell = createFakeShell();
    const call = (command: string, args: Record<string, unknown>) => shell.channel.invoke(command as never, args as never);
    const options = { intentId: "ab", fileName: "a.bin", fileSize: 4, segmentSize: 2, totalSegments: 2 };
    await expect(call("downloads_shard_start", { options })).resolves.toEqual({ completedSegments: [] });
    await call("downloads_shard_write", { intent_id: "ab", segment_index: 0, data_base64: "AQI=" });
    await expect(call("downloads_shard_start", { options })).resolves.toEqual({ completedSegments: [0] });
    await call("downloads_shard_write", { intent_id: "ab", segment_index: 1, data_base64: "AwQ=" });
    const { path } = (await call("downloads_shard_finish", { intent_id: "ab" })) as { path: string };
    expect(Array.from(shell.files.saved(path) ?? [])).toEqual([1, 2, 3, 4]);
    await expect(call("downloads_shard_start", { options })).resolves.toEqual({ completedSegments: [] });
  });
});
