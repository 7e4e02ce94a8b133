// The lock screen and the payment dialog over the fake shell's key file, which keeps the PIN
// and counts wrong ones as the native one does.
import { act, type ReactElement } from "react";
import { paymentAuth, PaymentAuthCancelled } from "../../security/paymentAuth";
import { loadLockConfig, savePin } from "../../security/pinLock";
import { setPayAuthEnabled } from "../../security/payPreferences";
import { useFakeBridge } from "../../testing/fakeBridge";
import { emulateFocusFixup } from "../../../test/app/focusFixup";
import { render } from "../../../test/render";
import { SecurityPinDialog } from "../../pages/settings/components/SecurityPinDialog";
import { t } from "../../texts/translate";
import { harness } from "../../../test/app/rootHarness";
import { byLabel, byRole, typeInto as type } from "../../../test/app/queries";
import { checkPin, keyfileState, lockKeys, storePin } from "../services/pinChecks";
import { LockScreen } from "./LockScreen";
import { PaymentAuthHost } from "./PaymentAuthHost";
import { PinGate } from "./PinGate";
import { PinSetupScreen } from "./PinSetupScreen";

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
    expect(await storePin(" 2468 ")).toBe("wrapped");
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
    await savePin("1234");
    expect((await keyfileState())?.protected).toBe(false);
    expect(await checkPin(" 1234 ")).toBe("ok");
    expect(await checkPin("4321")).toBe("wrong");
  });
});

describe("the lock screen", () => {
  it("refuses a blank PIN, counts wrong ones to the lock-out and unlocks with the trimmed PIN", async () => {
    useFakeBridge();
    await storePin("2468");
    await lockKeys();
    const unlocked: string[] = [];
    const view = await render(<LockScreen locale="en" onUnlock={async (pin) => void unlocked.push(pin)} />);
    const input = view.host.querySelector("input");
    await submit(view.host);
    expect(alertText(view.host)).toBe("PIN must be at least 4 digits.");
    // Each wrong PIN says how many more wrong ones lock PIN entry, and for how long.
    for (let i = 1; i <= 5; i++) {
      await type(input, "1111");
      await submit(view.host);
      expect(alertText(view.host)).toBe(i < 5 ? `Wrong PIN. ${6 - i} more wrong PINs lock PIN entry for 30s.` : "Wrong PIN. One more wrong PIN locks PIN entry for 30s.");
      expect((input as HTMLInputElement).value).toBe("");
    }
    await type(input, "1111");
    await submit(view.host);
    expect(alertText(view.host)).toBe("Too many attempts. Try again in 30s.");
    expect(input?.getAttribute("aria-invalid")).toBe("true");
    // The lock-out counts down, and Unlock takes nothing meanwhile, not even the right PIN.
    const unlock = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Unlock")!;
    expect(unlock.disabled).toBe(true);
    for (const until = Date.now() + 1_300; Date.now() < until;) await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(alertText(view.host)).toMatch(/^Too many attempts\. Try again in (2[0-9])s\.$/);
    await type(input, "2468");
    await submit(view.host);
    expect(alertText(view.host)).toMatch(/^Too many attempts\. Try again in (2[0-9])s\.$/);
    expect(unlocked).toEqual([]);
    await view.unmount();
  });

  it("hands the trimmed PIN on, and a refusal there is the keyring's text", async () => {
    useFakeBridge();
    await storePin("2468");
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
    expect(alertText(view.host)).toBe(t("en", "err_keyring_locked"));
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
    const view = await harness().mount(<PaymentAuthHost locale="en" />);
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
    expect(alertText(dialog() as unknown as HTMLElement)).toBe("Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.");
    await type(input, "2468");
    await submit(dialog() as unknown as HTMLElement);
    await expect(second).resolves.toBeUndefined();
    expect(dialog()).toBeNull();
    await view.unmount();
    // Removed, the gate no longer asks.
    await expect(paymentAuth.require("send 3 ZELK")).resolves.toBeUndefined();
  });

  // The dialog has one field, the PIN: its note asks for that, not for a password there is none of.
  it.each([
    { locale: "en" as const, password: /password/i },
    { locale: "zh" as const, password: /密码/ },
  ])("asks for the PIN its field names ($locale)", async ({ locale, password }) => {
    useFakeBridge();
    await savePin("2468");
    setPayAuthEnabled(true);
    paymentAuth.resetWindow();
    const view = await harness().mount(<PaymentAuthHost locale={locale} />);
    const asked = paymentAuth.require("send 1 ZELK to 0xabc");
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const note = document.querySelector("dialog .modal-note")?.textContent ?? "";
    expect(note).toContain(t(locale, "lock_pin"));
    expect(note).not.toMatch(password);
    await act(async () => {
      (Array.from(document.querySelector("dialog")!.querySelectorAll("button")).find((b) => b.textContent === t(locale, "pay_auth_cancel")) as HTMLButtonElement).click();
    });
    await expect(asked).rejects.toBeInstanceOf(PaymentAuthCancelled);
    await view.unmount();
  });

  it("says what the PIN signs: the action, its facts and the most its fee can be at the chain's gas price", async () => {
    useFakeBridge();
    await savePin("2468");
    setPayAuthEnabled(true);
    paymentAuth.resetWindow();
    // The chain's gas price: 47,619,047,620 wei; 300,000 gas of it is 0.014285714286 ZELK.
    const fetchImpl = async (url: string) =>
      new URL(url).pathname === "/fee-market" ? new Response(JSON.stringify({ suggested_gas_price_wei: "47619047620" }), { status: 200 }) : new Response("{}", { status: 404 });
    const view = await harness({ fetchImpl }).mount(<PaymentAuthHost locale="en" />);
    const to = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    const paid = paymentAuth.require("stake", {
      action: "Stake and register",
      facts: [
        { label: "Stake (ZELK)", value: "500 ZELK" },
        { label: "To", value: to, mono: true },
      ],
      gasLimit: 300_000,
    });
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    const summary = byRole(document.body, "region", "What this signature does");
    expect([...summary.querySelectorAll("dt, dd, p")].map((e) => e.textContent)).toEqual(["Stake and register", "Stake (ZELK)", "500 ZELK", "To", to, "Network fee", "up to 0.0143 ZELK"]);
    await act(async () => {
      (Array.from(document.querySelector("dialog")!.querySelectorAll("button")).find((b) => b.textContent === "Cancel") as HTMLButtonElement).click();
    });
    await expect(paid).rejects.toBeInstanceOf(PaymentAuthCancelled);
    await view.unmount();
  });
});

// Each screen with a check that fails: what it shows, the text it must say and the field that
// must have the focus again, so the person can type the next try at once.
const failedChecks: { name: string; arrange: () => Promise<void>; screen: () => ReactElement; fill: Record<string, string>; text: string; focused: string }[] = [
  {
    name: "the lock screen after a wrong PIN",
    arrange: async () => {
      await storePin("2468");
      await lockKeys();
    },
    screen: () => <LockScreen locale="en" onUnlock={async () => {}} />,
    fill: { PIN: "1111" },
    text: "Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.",
    focused: "PIN",
  },
  {
    name: "the PIN gate after a wrong PIN",
    arrange: () => savePin("2468"),
    screen: () => <PinGate locale="en" title="Confirm with PIN" hint="" confirmLabel="Show keys" cancelLabel="Cancel" action={() => {}} onCancel={() => {}} />,
    fill: { PIN: "1111" },
    text: "Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.",
    focused: "PIN",
  },
  {
    name: "the first-PIN screen when the key file refuses the PIN (and no PIN is left set)",
    arrange: async () => {
      useFakeBridge({ keyring_protect: () => false });
    },
    screen: () => <PinSetupScreen locale="en" onDone={() => {}} />,
    fill: { "Choose a PIN (at least 4 digits)": "2468", "Confirm PIN": "2468" },
    text: t("en", "err_keyring_locked"),
    focused: "Choose a PIN (at least 4 digits)",
  },
  {
    name: "the PIN dialog after a wrong current PIN",
    arrange: async () => {},
    screen: () => <SecurityPinDialog locale="en" hasPin onVerifyPin={async () => false} onSetPin={async () => {}} lockoutMs={async () => 0} onClose={() => {}} onDone={() => {}} />,
    fill: { "Current PIN": "1111", "New PIN": "2468", "Confirm PIN": "2468" },
    text: "Wrong PIN",
    focused: "Current PIN",
  },
  {
    name: "the PIN dialog when setting the PIN fails",
    arrange: async () => {},
    screen: () => (
      <SecurityPinDialog
        locale="en"
        hasPin={false}
        onVerifyPin={async () => true}
        onSetPin={async () => {
          throw new Error("keyring_locked");
        }}
        lockoutMs={async () => 0}
        onClose={() => {}}
        onDone={() => {}}
      />
    ),
    fill: { "Choose a PIN (at least 4 digits)": "2468", "Confirm PIN": "2468" },
    text: t("en", "err_keyring_locked"),
    focused: "Choose a PIN (at least 4 digits)",
  },
];

describe("a failed PIN check", () => {
  it.each(failedChecks)("gives the focus back to its field: $name", async ({ name, arrange, screen, fill, text, focused }) => {
    useFakeBridge();
    await arrange();
    const stop = emulateFocusFixup();
    const view = await render(screen());
    for (let i = 0; i < 50 && !document.querySelector("form"); i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
    for (const [label, value] of Object.entries(fill)) await type(byLabel(document, label), value);
    const form = document.querySelector("form")!.parentElement as HTMLElement;
    await submit(form);
    expect(alertText(form)).toBe(text);
    expect(document.activeElement).toBe(byLabel(document, focused));
    expect(byLabel(document, focused).getAttribute("aria-invalid")).toBe("true");
    if (name.startsWith("the first-PIN screen")) expect(loadLockConfig()).toBeNull();
    stop();
    await view.unmount();
  });
});
