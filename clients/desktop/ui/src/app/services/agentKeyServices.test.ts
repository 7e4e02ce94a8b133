// The page's desktop services: a key string or handoff note goes only to the native secret
// copy (the desktop's default time for the key box, two minutes for the handoff), never to the
// page's clipboard, and without the desktop it fails instead of falling back.
import { commandsSent, useFakeBridge } from "../../testing/fakeBridge";
import { SECRET_CLIPBOARD_UNAVAILABLE } from "../../keys/agentHandoff";
import { desktopAgentKeyServices } from "./agentKeyServices";
import { runPaid } from "./paidRun";
import { HANDOFF_TTL_MS } from "../../pages/agentkeys/agentKeysModel";

describe("desktopAgentKeyServices", () => {
  it("copies secrets through copy_secret only", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const shell = useFakeBridge();
    await desktopAgentKeyServices.copySecret("zelk_key");
    await desktopAgentKeyServices.copySecret("note", HANDOFF_TTL_MS);
    expect(commandsSent(shell)).toEqual(["copy_secret", "copy_secret"]);
    expect(shell.calls.map((c) => c.args)).toEqual([
      { text: "zelk_key", ttl_ms: null },
      { text: "note", ttl_ms: 120_000 },
    ]);
    expect(writeText).not.toHaveBeenCalled();
  });

  it("fails without the desktop instead of using the page's clipboard", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    delete (window as { zelkDesktop?: unknown }).zelkDesktop;
    await expect(desktopAgentKeyServices.copySecret("zelk_key")).rejects.toThrow(SECRET_CLIPBOARD_UNAVAILABLE);
    expect(writeText).not.toHaveBeenCalled();
  });
});

describe("the desktop's paid run", () => {
  it("is one implementation behind the root's and the agent keys' services", async () => {
    const { desktopRootServices } = await import("./rootServices");
    expect(desktopAgentKeyServices.run).toBe(runPaid);
    expect(desktopRootServices.runPaid).toBe(runPaid);
  });
});
