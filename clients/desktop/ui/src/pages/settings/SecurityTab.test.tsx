// The security tab as a person uses it, over the fake shell's key file (which wraps the secret
// under a PIN and counts wrong ones as the native one does): changing the PIN, the lock at start
// on and off, quick pay, the clipboard watch and payment authorisation without a PIN.
import { act } from "react";
import { harness } from "../../../test/app/rootHarness";
import { allByRole, byLabel, byRole, clickOn, typeInto } from "../../../test/app/queries";
import { checkPin, keyfileState, lockKeys, storePin } from "../../app/services/pinChecks";
import { isClipboardWatchEnabled, isPayAuthEnabled, quickPayMinutes, setPayAuthEnabled } from "../../security/payPreferences";
import { paymentAuth } from "../../security/paymentAuth";
import { isStartupLockEnabled, loadLockConfig, savePin, setStartupLockEnabled } from "../../security/pinLock";
import { commandsSent, useFakeBridge } from "../../testing/fakeBridge";
import { t, tf, type Locale } from "../../texts/translate";
import { SettingsPage } from "./SettingsPage";

const en = (key: string) => t("en", key);

// A test that fails leaves no page behind for the next one.
const mounted: { unmount: () => Promise<void> }[] = [];
afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  document.querySelectorAll("dialog").forEach((d) => d.remove());
});

// Waits (in act) until `ready` holds; the page's PIN hash takes a while.
async function until(ready: () => boolean, what: string) {
  for (let i = 0; i < 1000; i++) {
    if (ready()) return;
    await act(async () => new Promise((r) => setTimeout(r, 10)));
  }
  throw new Error(`waited too long for ${what}`);
}

const click = (el: Element | null | undefined) => clickOn(el, 0);

const dialog = () => document.querySelector<HTMLElement>("dialog[open]");
const alertIn = (root: ParentNode) => allByRole(root, "alert")[0]?.textContent ?? "";
const switchNamed = (name: string) => byRole(document, "switch", name);

// Where the person starts: "none" without a PIN; "page" with a PIN only the page checks (as the
// key-export gate sets one); "wrapped" with a PIN set here, the key file's secret wrapped under it.
async function open(pin: "none" | "page" | "wrapped", startupLock = pin === "wrapped", language: Locale = "en") {
  const shell = useFakeBridge();
  if (pin === "page") await savePin("2468");
  if (pin === "wrapped") expect(await storePin("2468")).toBe("wrapped");
  setStartupLockEnabled(startupLock);
  const h = harness({ desktop: { language }, facts: { pinConfigured: pin !== "none", startupLock } });
  h.actions.navigate("settings", "security");
  const page = await h.mount(<SettingsPage />);
  let gone = false;
  const view = {
    unmount: async () => {
      if (gone) return;
      gone = true;
      await page.unmount();
    },
  };
  mounted.push(view);
  return { shell, h, view };
}

async function submitDialog() {
  const form = dialog()!.querySelector("form")!;
  await act(async () => form.requestSubmit());
  await until(() => !dialog()?.querySelector(".spin"), "the check to end");
}

// Which PIN the key file opens with after a lock: the one a next start asks for.
async function keyfileOpensWith(pin: string): Promise<boolean> {
  await lockKeys();
  return (await checkPin(pin)) === "ok";
}

describe("the security tab's PIN change", () => {
  // The lock screen and every dialog ask for the PIN: the row that sets it, and the dialog it
  // opens, name it by that word too, beside the wallet password the tab's hints speak of.
  it.each(["en", "zh"] as const)("names the PIN by the word the lock screen asks for, on its row and its dialog (%s)", async (locale) => {
    await open("wrapped", true, locale);
    const row = allByRole(document, "button").find((b) => b.textContent?.startsWith(t(locale, "security_wallet_pin")));
    expect(row?.querySelector(".security-title")?.textContent).toContain(t(locale, "lock_pin"));
    await click(row);
    expect(byRole(dialog()!, "heading").textContent).toContain(t(locale, "lock_pin"));
    expect(byLabel(dialog()!, t(locale, "lock_current"))).toBeTruthy();
  });

  // The error line speaks of what was submitted: once the person edits the field it points at,
  // it no longer stands beside that field's new value.
  it("takes a refusal back once the person edits the field it points at, and not before", async () => {
    await open("none");
    await click(allByRole(document, "button").find((b) => b.textContent?.startsWith(en("security_wallet_pin"))));
    const next = byLabel(dialog()!, en("lock_pin_new_hint"));
    await typeInto(next, "12");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "12");
    await submitDialog();
    expect(alertIn(dialog()!)).toBe(en("lock_err_short"));
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "1234");
    expect(alertIn(dialog()!)).toBe(en("lock_err_short"));
    await typeInto(next, "1234");
    expect(alertIn(dialog()!)).toBe("");
    expect(next.getAttribute("aria-invalid")).toBeNull();
  });

  it("needs the current PIN: a wrong one is said and cleared, the right one puts the new PIN in force on both sides", async () => {
    const { view } = await open("wrapped");
    await click(byRole(document, "button", /^Wallet password/));
    expect(byRole(dialog()!, "heading").textContent).toBe(en("security_pin_dialog_change"));
    await typeInto(byLabel(dialog()!, en("lock_current")), "1111");
    await typeInto(byLabel(dialog()!, en("lock_new")), "1357");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "1357");
    await submitDialog();
    expect(alertIn(dialog()!)).toBe(en("lock_wrong"));
    expect(byLabel(dialog()!, en("lock_current")).value).toBe("");

    await typeInto(byLabel(dialog()!, en("lock_current")), " 2468 ");
    await submitDialog();
    await until(() => dialog() === null, "the dialog to close");
    expect(loadLockConfig()).not.toBeNull();
    expect(await keyfileOpensWith("2468")).toBe(false);
    expect(await keyfileOpensWith("1357")).toBe(true);
    expect(isStartupLockEnabled()).toBe(true);
    await view.unmount();
  });

  it("locks out after six wrong current PINs and then refuses without checking", async () => {
    const { shell, view } = await open("wrapped");
    const protects = () => commandsSent(shell).filter((c) => c === "keyring_protect").length;
    const wrapped = protects();
    await click(byRole(document, "button", /^Wallet password/));
    await typeInto(byLabel(dialog()!, en("lock_new")), "1357");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "1357");
    for (let i = 1; i <= 5; i++) {
      await typeInto(byLabel(dialog()!, en("lock_current")), "0000");
      await submitDialog();
      expect(alertIn(dialog()!)).toBe(en("lock_wrong"));
    }
    await typeInto(byLabel(dialog()!, en("lock_current")), "0000");
    await submitDialog();
    expect(alertIn(dialog()!)).toBe(tf("en", "lock_cooldown", { seconds: 30 }));
    const unlocks = commandsSent(shell).filter((c) => c === "keyring_unlock").length;
    await typeInto(byLabel(dialog()!, en("lock_current")), "2468");
    await submitDialog();
    expect(alertIn(dialog()!)).toMatch(/^Too many attempts\. Try again in (29|30)s\.$/);
    expect(commandsSent(shell).filter((c) => c === "keyring_unlock").length).toBe(unlocks);
    expect(protects()).toBe(wrapped);
    await view.unmount();
  });

  it("is refused with a text when the key file refuses the new PIN, and the old PIN stays in force on both sides", async () => {
    const { shell, view } = await open("wrapped");
    const before = loadLockConfig();
    shell.handle("keyring_protect", () => false);
    await click(byRole(document, "button", /^Wallet password/));
    await typeInto(byLabel(dialog()!, en("lock_current")), "2468");
    await typeInto(byLabel(dialog()!, en("lock_new")), "1357");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "1357");
    await submitDialog();
    expect(alertIn(dialog()!)).toBe(en("security_pin_change_refused"));
    expect(document.activeElement).toBe(byLabel(dialog()!, en("lock_current")));
    expect(loadLockConfig()).toEqual(before);
    expect(await keyfileOpensWith("1357")).toBe(false);
    expect(await keyfileOpensWith("2468")).toBe(true);
    await view.unmount();
  });
});

describe("the lock at start", () => {
  it("turned on after a PIN set at the key-export gate asks for that PIN and wraps the secret under it", async () => {
    const { view } = await open("page", false);
    expect((await keyfileState())?.protected).toBe(false);
    await click(switchNamed(en("security_startup")));
    expect(byRole(dialog()!, "heading").textContent).toBe(en("security_startup"));
    await typeInto(byLabel(dialog()!, en("lock_pin")), "1111");
    await submitDialog();
    // The gate says how many more wrong PINs lock PIN entry.
    expect(alertIn(dialog()!)).toBe("Wrong PIN. 5 more wrong PINs lock PIN entry for 30s.");
    expect((await keyfileState())?.protected).toBe(false);
    await typeInto(byLabel(dialog()!, en("lock_pin")), "2468");
    await submitDialog();
    await until(() => dialog() === null, "the PIN prompt to close");
    expect(switchNamed(en("security_startup")).getAttribute("aria-checked")).toBe("true");
    expect(isStartupLockEnabled()).toBe(true);
    expect(await keyfileState()).toMatchObject({ protected: true });
    expect(await keyfileOpensWith("2468")).toBe(true);
    expect(byRole(document, "button", en("lock_now"))).toBeTruthy();
    await view.unmount();
  });

  it("stays off with a text when the key file refuses to wrap the secret", async () => {
    const { shell, view } = await open("page", false);
    shell.handle("keyring_protect", () => false);
    await click(switchNamed(en("security_startup")));
    await typeInto(byLabel(dialog()!, en("lock_pin")), "2468");
    await submitDialog();
    expect(alertIn(dialog()!)).toBe(en("security_startup_wrap_failed"));
    await click(byRole(dialog()!, "button", en("wallet_confirm_cancel")));
    expect(switchNamed(en("security_startup")).getAttribute("aria-checked")).toBe("false");
    expect(isStartupLockEnabled()).toBe(false);
    await view.unmount();
  });

  it("turned off asks first; a cancel keeps it on, a yes unwraps the secret", async () => {
    const { shell, view } = await open("wrapped");
    await click(switchNamed(en("security_startup")));
    expect(byRole(dialog()!, "heading").textContent).toBe(en("security_disable_startup_title"));
    await click(byRole(dialog()!, "button", en("wallet_confirm_cancel")));
    expect(commandsSent(shell)).not.toContain("keyring_unprotect");
    expect(switchNamed(en("security_startup")).getAttribute("aria-checked")).toBe("true");

    await click(switchNamed(en("security_startup")));
    await click(byRole(dialog()!, "button", en("security_disable_startup_confirm")));
    await until(() => switchNamed(en("security_startup")).getAttribute("aria-checked") === "false", "the switch to turn off");
    expect(commandsSent(shell)).toContain("keyring_unprotect");
    expect((await keyfileState())?.protected).toBe(false);
    expect(isStartupLockEnabled()).toBe(false);
    expect(allByRole(document, "button", en("lock_now"))).toEqual([]);

    // On again: the secret is wrapped again under the same PIN.
    await click(switchNamed(en("security_startup")));
    await typeInto(byLabel(dialog()!, en("lock_pin")), "2468");
    await submitDialog();
    await until(() => dialog() === null, "the PIN prompt to close");
    expect(await keyfileOpensWith("2468")).toBe(true);
    await view.unmount();
  });

  // Turning the lock off deletes nothing: its yes shows a lock turned off, not a bin.
  it("turning off asks with a yes that is not a deletion's", async () => {
    const { view } = await open("wrapped");
    await click(switchNamed(en("security_startup")));
    const yes = byRole(dialog()!, "button", en("security_disable_startup_confirm"));
    expect(yes.querySelector("svg.lucide-shield-off")).not.toBeNull();
    expect(yes.querySelector("svg.lucide-trash-2")).toBeNull();
    await view.unmount();
  });

  it("stays on with a text when the key file refuses to unwrap the secret", async () => {
    const { shell, view } = await open("wrapped");
    shell.handle("keyring_unprotect", () => false);
    await click(switchNamed(en("security_startup")));
    await click(byRole(dialog()!, "button", en("security_disable_startup_confirm")));
    await until(() => alertIn(document) !== "", "the refusal");
    expect(alertIn(document)).toBe(en("security_startup_unwrap_failed"));
    expect(switchNamed(en("security_startup")).getAttribute("aria-checked")).toBe("true");
    expect(isStartupLockEnabled()).toBe(true);
    expect((await keyfileState())?.protected).toBe(true);
    await view.unmount();
  });

  it("without a PIN opens the PIN dialog, and the PIN set there turns it on with the secret wrapped", async () => {
    const { view } = await open("none");
    await click(byRole(document, "button", `${en("security_startup")}${en("security_startup_need_pin")}`));
    expect(byRole(dialog()!, "heading").textContent).toBe(en("security_pin_dialog_set"));
    await typeInto(byLabel(dialog()!, en("lock_pin_new_hint")), "2468");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "2468");
    await submitDialog();
    await until(() => dialog() === null, "the dialog to close");
    expect(switchNamed(en("security_startup")).getAttribute("aria-checked")).toBe("true");
    expect(await keyfileOpensWith("2468")).toBe(true);
    await view.unmount();
  });
});

describe("the payment preferences", () => {
  it("payment authorisation without a PIN asks for a new PIN first, then is on", async () => {
    setPayAuthEnabled(false);
    const { view } = await open("none");
    setPayAuthEnabled(false);
    await click(byRole(document, "button", `${en("pay_auth_title")}${en("security_startup_need_pin")}`));
    await typeInto(byLabel(dialog()!, en("lock_pin_new_hint")), "2468");
    await typeInto(byLabel(dialog()!, en("lock_confirm")), "2468");
    await submitDialog();
    await until(() => dialog() === null, "the dialog to close");
    expect(isPayAuthEnabled()).toBe(true);
    expect(switchNamed(en("pay_auth_title")).getAttribute("aria-checked")).toBe("true");
    await view.unmount();
  });

  it("quick pay shows the choices with the current one checked; a choice is kept, shown and forgets the last approval", async () => {
    const { view } = await open("wrapped");
    const reset = vi.spyOn(paymentAuth, "resetWindow");
    const row = () => byRole(document, "button", new RegExp(`^${en("security_quick_pay")}`));
    expect(row().textContent).toContain(en("security_quick_pay_off"));
    await click(row());
    const choices = allByRole(dialog()!, "radio");
    expect(choices.map((c) => c.textContent)).toEqual([en("security_quick_pay_off"), ...[5, 15, 30].map((minutes) => tf("en", "security_quick_pay_window", { minutes }))]);
    expect(choices.map((c) => c.getAttribute("aria-checked"))).toEqual(["true", "false", "false", "false"]);
    await click(byRole(dialog()!, "radio", tf("en", "security_quick_pay_window", { minutes: 15 })));
    expect(dialog()).toBeNull();
    expect(quickPayMinutes()).toBe(15);
    expect(row().textContent).toContain(tf("en", "security_quick_pay_window", { minutes: 15 }));
    expect(reset).toHaveBeenCalled();
    reset.mockRestore();
    await view.unmount();
  });

  it("the clipboard switch turns the watch on and off", async () => {
    const { h, view } = await open("none");
    const watch = () => switchNamed(en("security_clipboard"));
    expect(watch().getAttribute("aria-checked")).toBe("false");
    await click(watch());
    expect(watch().getAttribute("aria-checked")).toBe("true");
    expect(isClipboardWatchEnabled()).toBe(true);
    expect(h.store.getState().lock.clipboardWatch).toBe(true);
    await click(watch());
    expect(watch().getAttribute("aria-checked")).toBe("false");
    expect(isClipboardWatchEnabled()).toBe(false);
    await view.unmount();
  });
});
