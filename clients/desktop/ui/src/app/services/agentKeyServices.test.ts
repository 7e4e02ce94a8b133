// The page's desktop services: a key string or handoff note goes only to the native secret
// copy (the desktop's default time for the key box, two minutes for the handoff), never to the
// page's clipboard, and without the desktop it fails instead of falling back. The paid run
// both services hand out checks the approval again as the write starts.
import { commandsSent, useFakeBridge } from "../../testing/fakeBridge";
import { SECRET_CLIPBOARD_UNAVAILABLE } from "../../keys/agentHandoff";
import { desktopAgentKeyServices } from "./agentKeyServices";
import { paidRunOver, runPaid } from "./paidRun";
import { PaymentAuthCancelled, PaymentAuthGate } from "../../security/paymentAuth";
import { PaymentApprovalLapsed } from "../../lib/paymentCancelled";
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
    expect(desktopAgentKeyServices.runPaid).toBe(runPaid);
    expect(desktopRootServices.runPaid).toBe(runPaid);
  });

  const SUMMARY = { action: "Send", facts: [] };
  // A gate that asks for the PIN each time, its prompt approving and counting.
  function askingGate(policy: "ask_pin" | "skip_window" = "ask_pin") {
    const gate = new PaymentAuthGate();
    gate.setPolicy(() => policy);
    const prompts: unknown[] = [];
    gate.setPrompt(async (_mode, summary) => (prompts.push(summary), true));
    return { gate, prompts };
  }

  it("checks the approval again as the write starts, and runs nothing when it is not the write's", async () => {
    const { gate, prompts } = askingGate();
    const checked: string[] = [];
    const assert = gate.assert.bind(gate);
    gate.assert = (fingerprint) => {
      checked.push(fingerprint);
      assert(fingerprint);
    };
    const run = paidRunOver(gate);
    await expect(run("send:1", async () => "sent", SUMMARY)).resolves.toBe("sent");
    expect([prompts, checked]).toEqual([[SUMMARY], ["send:1"]]);
    // Approved, then no longer this write's by the time it starts.
    gate.assert = () => {
      throw new PaymentAuthCancelled("Signature cancelled");
    };
    let ran = false;
    await expect(run("send:2", async () => void (ran = true), SUMMARY)).rejects.toBeInstanceOf(PaymentApprovalLapsed);
    expect(ran).toBe(false);
  });

  it("lets a write without a fingerprint of its own through the gate's window alone", async () => {
    const { gate, prompts } = askingGate("skip_window");
    const run = paidRunOver(gate);
    await expect(run(undefined, async () => "renewed", SUMMARY)).resolves.toBe("renewed");
    expect(prompts).toEqual([]);
    await run("send:1", async () => "sent", SUMMARY);
    expect(prompts).toEqual([SUMMARY]);
  });
});
