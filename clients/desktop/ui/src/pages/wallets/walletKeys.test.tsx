// The key reveal behind the PIN gate, over the fake shell: a key is shown only after the PIN
// passes (a first PIN is set where none is), copied only through the native secret copy, and a
// key the store cannot open shows the "still locked" line; the first-PIN screen protects the key
// file and says so when it cannot.
import { act, useState } from "react";
import { vi } from "vitest";
import { useFakeBridge } from "../../testing/fakeBridge";
import { render } from "../../../test/render";
import { harness } from "../../../test/app/rootHarness";
import { allByRole, byLabel, byRole, clickOn, typeInto, until } from "../../../test/app/queries";
import { t } from "../../texts/translate";
import { PinGate } from "../../app/frame/PinGate";
import { PinSetupScreen } from "../../app/frame/PinSetupScreen";
import { checkPin, keyfileState, storePin } from "../../app/services/pinChecks";
import { pinSetupWanted } from "../../app/services/securityServices";
import { isStartupLockEnabled, savePin, setStartupLockEnabled } from "../../security/pinLock";
import { encryptWalletRecord } from "../../state/sealing";
import type { WalletRecord } from "../../state/types";
import { WalletFamilyList } from "./components/WalletFamilyList";
import { useKeyReveal } from "../../app/flows/wallets/useKeyReveal";

const KEY = "0x" + "3c".repeat(32);
const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

const click = (el: Element) => clickOn(el, 0);
const dialog = () => allByRole(document, "dialog")[0] ?? null;
const alertText = (root: ParentNode | null) => (root ? (allByRole(root, "alert")[0]?.textContent ?? null) : null);
const pinField = (root: ParentNode) => byLabel(root, t("en", "lock_pin"));
const newPinFields = (root: ParentNode) => [byLabel(root, t("en", "lock_pin_new_hint")), byLabel(root, t("en", "lock_confirm"))] as const;
// Submits the PIN form and waits until its work is done (its buttons usable again, or gone).
const submitForm = async (root: ParentNode | null) => {
  await act(async () => root!.querySelector("form")!.requestSubmit());
  await until(() => allByRole(document, "button").every((b) => !(b as HTMLButtonElement).disabled), "the PIN check");
};

function Harness({ wallets }: { wallets: WalletRecord[] }) {
  const reveal = useKeyReveal("en", wallets);
  const [, force] = useState(0);
  return (
    <>
      {reveal.error && <p role="alert">{reveal.error}</p>}
      <WalletFamilyList
        locale="en"
        wallets={wallets}
        selectedId={wallets[0]!.id}
        busy={false}
        displayName={(w) => w.name}
        reveal={reveal}
        onSelect={() => force((n) => n + 1)}
        onCopyAddress={() => undefined}
        onDerive={() => undefined}
        onRename={() => undefined}
        onDelete={() => undefined}
        onDeleteFamily={() => undefined}
      />
      {reveal.pending && <PinGate locale="en" title="Confirm with PIN" hint="" confirmLabel="Show keys" cancelLabel="Cancel" action={reveal.passed} onCancel={reveal.cancel} />}
    </>
  );
}

async function openItem(host: HTMLElement, item: string) {
  await click(byRole(host, "button", "More"));
  await click(byRole(document, "button", item));
  await until(() => dialog() !== null, "the PIN dialog");
}

describe("revealing a wallet's keys", () => {
  it("shows the key only after the right PIN and copies it through the native secret copy alone", async () => {
    const shell = useFakeBridge();
    await storePin("2468");
    const sealed = await encryptWalletRecord({ id: "w1", name: "Main", address: "0x" + "1".repeat(40), privateKey: KEY, mnemonic: PHRASE, seedId: "s", hdIndex: 0, createdAt: 0 });
    expect(sealed.privateKey.startsWith("safe:")).toBe(true);
    const webCopy = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: webCopy }, configurable: true });
    const view = await harness().mount(<Harness wallets={[sealed]} />);

    await openItem(view.host, "Show private key");
    expect(dialog()?.textContent).toContain("Confirm with PIN");
    expect(view.host.textContent).not.toContain(KEY.slice(2));
    await typeInto(pinField(dialog()!), "1111");
    await submitForm(dialog());
    expect(alertText(dialog())).toBe("Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.");
    expect(pinField(dialog()!).value).toBe("");
    await typeInto(pinField(dialog()!), " 2468 ");
    await submitForm(dialog());
    await until(() => view.host.textContent?.includes(KEY) ?? false, "the key");
    expect(dialog()).toBeNull();
    expect(view.host.querySelector(".secret-card.danger")?.textContent).toContain("Private key (64 hex characters)");

    await click(byRole(view.host.querySelector(".secret-card")!, "button", "Copy"));
    await until(() => allByRole(view.host, "button", "Copied").length === 1, "the copied mark");
    expect(shell.calls.filter((c) => c.command === "copy_secret").map((c) => c.args.text)).toEqual([KEY]);
    expect(webCopy).not.toHaveBeenCalled();

    // Choosing the item again hides the key and forgets it.
    await click(byRole(view.host, "button", "More"));
    await click(byRole(document, "button", "Hide private key"));
    expect(view.host.textContent).not.toContain(KEY);
    await view.unmount();
  });

  it("a key the store cannot open reveals nothing and says it is locked", async () => {
    useFakeBridge({ decrypt_secret: () => "" });
    await savePin("2468");
    const wallet: WalletRecord = { id: "w1", name: "Main", address: "0x" + "1".repeat(40), privateKey: "safe:AAAA", mnemonic: "safe:BBBB", createdAt: 0 };
    const view = await harness().mount(<Harness wallets={[wallet]} />);
    await openItem(view.host, "Show recovery phrase");
    await typeInto(pinField(dialog()!), "2468");
    await submitForm(dialog());
    await until(() => alertText(view.host) !== null, "the refusal");
    expect(alertText(view.host)).toBe("The private key is still locked in the system keyring and cannot sign.");
    expect(view.host.querySelector(".secret-card")).toBeNull();
    await view.unmount();
  });

  it("without a PIN the gate sets a first one, leaves the lock at start off and then reveals", async () => {
    useFakeBridge();
    setStartupLockEnabled(true);
    const sealed = await encryptWalletRecord({ id: "w1", name: "Main", address: "0x" + "1".repeat(40), privateKey: KEY, mnemonic: PHRASE, createdAt: 0 });
    const view = await harness().mount(<Harness wallets={[sealed]} />);
    await openItem(view.host, "Show recovery phrase");
    expect(byRole(dialog()!, "heading").textContent).toBe("Set a PIN first");
    const [pin, confirm] = newPinFields(dialog()!);
    await typeInto(pin, "12");
    await submitForm(dialog());
    expect(alertText(dialog())).toBe("PIN must be at least 4 digits.");
    await typeInto(pin, "1357");
    await typeInto(confirm, "1358");
    await submitForm(dialog());
    expect(alertText(dialog())).toBe("The two PINs do not match.");
    expect(confirm.getAttribute("aria-invalid")).toBe("true");
    await typeInto(confirm, "1357");
    await submitForm(dialog());
    await until(() => view.host.textContent?.includes(PHRASE) ?? false, "the phrase");
    expect(view.host.querySelector(".secret-card")?.textContent).toContain("Recovery phrase");
    expect(isStartupLockEnabled()).toBe(false);
    expect(await checkPin("1357")).toBe("ok");
    await view.unmount();
  });
});

describe("the first-PIN screen", () => {
  it.each([
    ["macOS with a key file to protect and no PIN", "darwin", true, false, true],
    ["a PIN already set", "darwin", true, true, false],
    ["another system", "linux", true, false, false],
    ["a bridge that cannot protect", "darwin", false, false, false],
  ] as const)("is wanted: %s", (_, platform, canProtect, pinSet, wanted) => {
    const bridge = { platform, ...(canProtect ? { protectKeyfile: async () => true } : {}) } as Parameters<typeof pinSetupWanted>[0];
    expect(pinSetupWanted(bridge, pinSet)).toBe(wanted);
  });

  it("stores the trimmed PIN, protects the key file with it, and says so when the key file refuses", async () => {
    useFakeBridge();
    let done = 0;
    const view = await render(<PinSetupScreen locale="en" onDone={() => done++} />);
    const [pin, confirm] = newPinFields(view.host);
    expect(document.activeElement).toBe(pin);
    await typeInto(pin, " 2468 ");
    await typeInto(confirm, "2468");
    await submitForm(view.host);
    await until(() => done > 0, "the PIN to be kept");
    expect(done).toBe(1);
    expect(await keyfileState()).toMatchObject({ protected: true });
    await window.zelkDesktop!.lockKeyfile();
    expect(await window.zelkDesktop!.unlockKeyfile("2468")).toBe(true);
    await view.unmount();

    useFakeBridge({ keyring_protect: () => false });
    const refused = await render(<PinSetupScreen locale="en" onDone={() => done++} />);
    const [p2, c2] = newPinFields(refused.host);
    await typeInto(p2, "2468");
    await typeInto(c2, "2468");
    await submitForm(refused.host);
    expect(alertText(refused.host)).toBe("The private key is still locked in the system keyring and cannot sign.");
    expect(done).toBe(1);
    await refused.unmount();
  });
});
