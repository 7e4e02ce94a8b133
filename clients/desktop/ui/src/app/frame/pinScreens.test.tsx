// The lock screen and the payment dialog over the fake shell's key file, which keeps the PIN
// and counts wrong ones as the native one does.
import { act } from "react";
import { paymentAuth, PaymentAuthCancelled } from "../../security/paymentAuth";
import { savePin } from "../../security/pinLock";
import { setPayAuthEnabled } from "../../security/payPreferences";
import { useFakeBridge } from "../../testing/fakeBridge";
import { render } from "../../../test/render";
import { checkPin, keyfileState, lockKeys, storePin } from "../flows/security/pinChecks";
import { LockScreen } from "./LockScreen";
import { PaymentAuthHost } from "./PaymentAuthHost";

async function type(input: Element | null, value: string) {
  const el = input as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
  await act(async () => {
    setter.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit(host: HTMLElement) {
  await act(async () => {
    host.querySelector("form")!.requestSubmit();
  });
  // Until the check has ended: its spinner is gone (the page's PIN hash takes a while).
  for (let i = 0; i < 500; i++) {
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    if (!host.isConnected || !host.querySelector(".spin")) return;
  }
}

const alertText = (host: HTMLElement) => host.querySelector("[role=alert]")?.textContent ?? "";

describe("the PIN checks over the key file", () => {
  it("a protected key file decides: six wrong PINs lock out, the right one is refused meanwhile", async () => {
    useFakeBridge();
    expect(await storePin(" 2468 ", true)).toBe(true);
    await lockKeys();
    expect(await keyfileState()).toMatchObject({ protected: true, unlocked: false });
    for (let i = 1; i <= 5; i++) expect(await checkPin("0000")).toBe("wrong");
    expect(await checkPin("0000")).toBe("lockout");
    expect((await keyfileState())?.lockoutMs).toBeGreaterThan(29_000);
    expect(await checkPin("2468")).toBe("lockout");
  });

  it("without a key file the page's record decides, and no PIN is none", async () => {
    useFakeBridge();
    expect(await checkPin("1234")).toBe("none");
    await storePin("1234", false);
    expect((await keyfileState())?.protected).toBe(false);
    expect(await checkPin(" 1234 ")).toBe("ok");
    expect(await checkPin("4321")).toBe("wrong");
  });
});

describe("the lock screen", () => {
  it("refuses a blank PIN, counts wrong ones to the lock-out and unlocks with the trimmed PIN", async () => {
    useFakeBridge();
    await storePin("2468", true);
    await lockKeys();
    const unlocked: string[] = [];
    const view = await render(<LockScreen locale="en" onUnlock={async (pin) => void unlocked.push(pin)} />);
    const input = view.host.querySelector("input");
    await submit(view.host);
    expect(alertText(view.host)).toBe("PIN must be at least 4 digits.");
    for (let i = 1; i <= 5; i++) {
      await type(input, "1111");
      await submit(view.host);
      expect(alertText(view.host)).toBe("Wrong PIN");
      expect((input as HTMLInputElement).value).toBe("");
    }
    await type(input, "1111");
    await submit(view.host);
    expect(alertText(view.host)).toBe("Too many attempts. Try again in 30s.");
    expect(input?.getAttribute("aria-invalid")).toBe("true");
    await type(input, "2468");
    await submit(view.host);
    expect(alertText(view.host)).toMatch(/^Too many attempts\. Try again in (29|30)s\.$/);
    expect(unlocked).toEqual([]);
    await view.unmount();
  });

  it("hands the trimmed PIN on, and a refusal there is the keyring's text", async () => {
    useFakeBridge();
    await storePin("2468", true);
    await lockKeys();
    const seen: string[] = [];
    const view = await render(
      <LockScreen
        locale="en"
        onUnlock={async (pin) => {
          seen.push(pin);
          if (seen.length === 1) throw new Error("refused");
        }}
      />,
    );
    const input = view.host.querySelector("input");
    await type(input, " 2468 ");
    await submit(view.host);
    expect(seen).toEqual(["2468"]);
    expect(alertText(view.host)).not.toBe("");
    await type(input, "2468");
    await submit(view.host);
    expect(seen).toEqual(["2468", "2468"]);
    expect(alertText(view.host)).toBe("");
    await view.unmount();
  });
});

describe("the payment dialog", () => {
  it("asks for the PIN: a cancel fails the payment, a wrong PIN is said, the right one lets it through", async () => {
    useFakeBridge();
    await savePin("2468");
    setPayAuthEnabled(true);
    paymentAuth.resetWindow();
    const view = await render(<PaymentAuthHost locale="en" />);
    const first = paymentAuth.require("send 1 ZELK to 0xabc");
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const dialog = () => document.querySelector("dialog");
    expect(dialog()?.textContent).toContain("Confirm payment");
    await act(async () => {
      (Array.from(dialog()!.querySelectorAll("button")).find((b) => b.textContent === "Cancel") as HTMLButtonElement).click();
    });
    await expect(first).rejects.toBeInstanceOf(PaymentAuthCancelled);
    await expect(first).rejects.toThrow("Signature cancelled");

    const second = paymentAuth.require("send 2 ZELK to 0xabc");
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const input = dialog()!.querySelector("input");
    await type(input, "12");
    await submit(dialog() as unknown as HTMLElement);
    expect(alertText(dialog() as unknown as HTMLElement)).toBe("PIN must be at least 4 digits.");
    await type(input, "1357");
    await submit(dialog() as unknown as HTMLElement);
    expect(alertText(dialog() as unknown as HTMLElement)).toBe("Wrong PIN");
    await type(input, "2468");
    await submit(dialog() as unknown as HTMLElement);
    await expect(second).resolves.toBeUndefined();
    expect(dialog()).toBeNull();
    await view.unmount();
    // Removed, the gate no longer asks.
    await expect(paymentAuth.require("send 3 ZELK")).resolves.toBeUndefined();
  });
});
