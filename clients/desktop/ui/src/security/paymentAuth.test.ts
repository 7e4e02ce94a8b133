import { keccak_256 } from "@noble/hashes/sha3";
import { OperationQueue } from "./opQueue";
import type { PayAuthMode } from "./paymentAuth";
import { APPROVED_BATCH_LIMIT, PaymentAuthCancelled, PaymentAuthGate, currentPayAuthMode, decidePayAuth, fingerprintDigest } from "./paymentAuth";
import { LOCK_KEY } from "./pinLock";
import { PAY_AUTH_KEY, QUICK_PAY_KEY, isClipboardWatchEnabled, isPayAuthEnabled, quickPayMinutes, setClipboardWatchEnabled, setQuickPayMinutes } from "./payPreferences";

describe("payment preferences", () => {
  it.each([
    [null, 0],
    ["5", 5],
    ["15.9", 15],
    ["90", 60],
    ["-3", 0],
    ["abc", 0],
    ["Infinity", 0],
  ])("a stored window of %s acts as %i minutes", (stored, minutes) => {
    if (stored !== null) window.localStorage.setItem(QUICK_PAY_KEY, stored);
    expect(quickPayMinutes()).toBe(minutes);
  });

  it("stores whole non-negative minutes and the switches", () => {
    setQuickPayMinutes(7.8);
    expect(window.localStorage.getItem(QUICK_PAY_KEY)).toBe("7");
    setQuickPayMinutes(-2);
    expect(window.localStorage.getItem(QUICK_PAY_KEY)).toBe("0");
    expect(isPayAuthEnabled()).toBe(true);
    window.localStorage.setItem(PAY_AUTH_KEY, "0");
    expect(isPayAuthEnabled()).toBe(false);
    expect(isClipboardWatchEnabled()).toBe(false);
    setClipboardWatchEnabled(true);
    expect(isClipboardWatchEnabled()).toBe(true);
  });
});

describe("decidePayAuth", () => {
  it.each<[boolean, boolean, number, number, number, PayAuthMode]>([
    [false, true, 300_000, 1_000, 2_000, "skip_off"],
    [true, false, 300_000, 1_000, 2_000, "skip_no_credential"],
    [true, true, 300_000, 1_000, 2_000, "skip_window"],
    [true, true, 300_000, 1_000, 301_000, "ask_pin"],
    [true, true, 300_000, 1_000, 300_999, "skip_window"],
    [true, true, 0, 1_000, 2_000, "ask_pin"],
    [true, true, 300_000, 0, 2_000, "ask_pin"],
    [true, true, 300_000, 5_000, 2_000, "ask_pin"],
  ])("enabled %s, PIN %s, window %i, last pass %i, now %i → %s", (enabled, pin, windowMs, last, now, mode) => {
    expect(decidePayAuth(enabled, pin, windowMs, last, now)).toBe(mode);
  });

  it("currentPayAuthMode reads the stored preferences", () => {
    const gate = new PaymentAuthGate();
    expect(currentPayAuthMode(10_000, gate)).toBe("skip_no_credential");
    window.localStorage.setItem(LOCK_KEY, JSON.stringify({ salt: "AA==", hash: "AA==", iterations: 1 }));
    window.localStorage.setItem(QUICK_PAY_KEY, "5");
    expect(currentPayAuthMode(10_000, gate)).toBe("ask_pin");
    gate.notePassed(9_000);
    expect(currentPayAuthMode(10_000, gate)).toBe("skip_window");
  });
});

describe("fingerprintDigest", () => {
  it("is Keccak-256 of the UTF-8 bytes", () => {
    expect(fingerprintDigest("")).toBe("0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    expect(fingerprintDigest("abc")).toBe("0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    expect(fingerprintDigest("转账")).toBe("0x" + Buffer.from(keccak_256(new Uint8Array(Buffer.from("转账", "utf8")))).toString("hex"));
  });
});

function gateWithPin(minutes: number) {
  let now = 1_000_000;
  const gate = new PaymentAuthGate(() => now);
  window.localStorage.setItem(LOCK_KEY, JSON.stringify({ salt: "AA==", hash: "AA==", iterations: 1 }));
  window.localStorage.setItem(QUICK_PAY_KEY, String(minutes));
  gate.setPolicy(() => currentPayAuthMode(now, gate));
  const prompts: PayAuthMode[] = [];
  let answer = true;
  gate.setPrompt(async (mode) => {
    prompts.push(mode);
    return answer;
  });
  return {
    gate,
    prompts,
    advance: (ms: number) => (now += ms),
    answer: (value: boolean) => (answer = value),
  };
}

describe("the payment gate", () => {
  it("with a 5-minute window asks once per new payment and again after the window", async () => {
    const g = gateWithPin(5);
    await g.gate.require("pay A");
    expect(g.prompts).toEqual(["ask_pin"]);
    await g.gate.require("pay A");
    expect(g.prompts).toHaveLength(1);
    await g.gate.require("pay B");
    expect(g.prompts).toEqual(["ask_pin", "ask_pin"]);
    g.advance(5 * 60_000);
    await g.gate.require("pay B");
    expect(g.prompts).toHaveLength(3);
  });

  it("without a window, assert accepts a signature up to 60 s after the PIN entry", async () => {
    const g = gateWithPin(0);
    await g.gate.require("send 1");
    g.advance(60_000);
    expect(() => g.gate.assert("send 1")).not.toThrow();
    expect(() => g.gate.assert("send 2")).toThrow(PaymentAuthCancelled);
    g.advance(1);
    expect(() => g.gate.assert("send 1")).toThrow(PaymentAuthCancelled);
  });

  it("a refused or missing prompt cancels with the registered text", async () => {
    const g = gateWithPin(0);
    g.answer(false);
    const undo = g.gate.setCancelText(() => "支付验证已取消");
    await expect(g.gate.require("x")).rejects.toMatchObject({ name: "PaymentAuthCancelled", code: "pay_auth_cancelled", message: "支付验证已取消" });
    undo();
    const gate = new PaymentAuthGate();
    gate.setPolicy(() => "ask_pin");
    await expect(gate.require()).rejects.toThrow("payment verification cancelled");
  });

  it("the 65th approved batch evicts the oldest", async () => {
    const g = gateWithPin(0);
    for (let i = 0; i <= APPROVED_BATCH_LIMIT; i++) await g.gate.require(`batch ${i}`);
    expect(() => g.gate.assertBatch("batch 0")).toThrow(PaymentAuthCancelled);
    expect(() => g.gate.assertBatch("batch 1")).not.toThrow();
    expect(() => g.gate.assertBatch(`batch ${APPROVED_BATCH_LIMIT}`)).not.toThrow();
    g.gate.resetWindow();
    expect(() => g.gate.assertBatch("batch 1")).toThrow(PaymentAuthCancelled);
  });

  it("an undo of a replaced registration changes nothing", () => {
    const gate = new PaymentAuthGate();
    const undoFirst = gate.setPolicy(() => "ask_pin");
    gate.setPolicy(() => "skip_window");
    undoFirst();
    expect(() => gate.assert("anything")).toThrow(PaymentAuthCancelled);
  });
});

describe("the operation queue", () => {
  it("runs operations one at a time in arrival order and reports their places", async () => {
    const gate = new PaymentAuthGate();
    const queue = new OperationQueue(gate);
    const order: string[] = [];
    const positions: number[] = [];
    let release: (() => void) | null = null;
    const first = queue.run(
      () => new Promise<string>((resolve) => (release = () => resolve("first"))),
      () => positions.push(0),
      { auth: false },
    );
    const rest = ["a", "b", "c"].map((name) =>
      queue.run(
        async () => {
          order.push(name);
          return name;
        },
        (p) => positions.push(p),
        { auth: false },
      ),
    );
    expect(positions).toEqual([1, 2, 3]);
    expect(order).toEqual([]);
    await vi.waitFor(() => expect(release).not.toBeNull());
    expect(order).toEqual([]);
    release!();
    await expect(Promise.all([first, ...rest])).resolves.toEqual(["first", "a", "b", "c"]);
    expect(order).toEqual(["a", "b", "c"]);
  });

  it("a cancelled payment fails that operation only and releases the queue", async () => {
    const gate = new PaymentAuthGate();
    gate.setPolicy(() => "ask_pin");
    const queue = new OperationQueue(gate);
    const ran: string[] = [];
    const shown: unknown[] = [];
    gate.setPrompt(async (_mode, summary) => (shown.push(summary), false));
    const summary = { action: "Send", facts: [{ label: "To", value: "0x52908400098527886E0F7030069857D2E4169EE7", mono: true }], gasLimit: 300_000 };
    const paid = queue.run(async () => ran.push("paid"), undefined, { authFingerprint: "pay", summary });
    const free = queue.run(async () => ran.push("free"), undefined, { auth: false });
    await expect(paid).rejects.toBeInstanceOf(PaymentAuthCancelled);
    await expect(free).resolves.toBe(1);
    expect(ran).toEqual(["free"]);
    // The prompt was shown what the operation signs.
    expect(shown).toEqual([summary]);
  });
});
