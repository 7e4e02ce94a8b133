// The receiving-key card as a person sees it: reading, read, a failed read with its retry, and a
// wallet without an address, in both languages.
import { act } from "react";
import { allByRole, byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { ReceivingKeyCard, type ReceivingKeyCardProps } from "./ReceivingKeyCard";

const A = "0x1111111111111111111111111111111111111111";

function props(patch: Partial<ReceivingKeyCardProps> = {}): ReceivingKeyCardProps & { calls: string[] } {
  const calls: string[] = [];
  return { calls, locale: "en", address: A, status: null, error: "", busy: false, onRegister: () => calls.push("register"), onRetry: () => calls.push("retry"), ...patch };
}

describe.each(["en", "zh"] as const)("the receiving-key card (%s)", (locale) => {
  const card = (host: HTMLElement) => byRole(host, "region", t(locale, "data_receiving_title"));
  const register = (host: HTMLElement) => byRole(card(host), "button", t(locale, "data_receiving_register")) as HTMLButtonElement;

  it("while reading says so and registers nothing; read as off it registers", async () => {
    const p = props({ locale });
    const view = await render(<ReceivingKeyCard {...p} />);
    expect(card(view.host).textContent).toContain(t(locale, "data_reading"));
    expect(card(view.host).textContent).not.toContain(t(locale, "data_receiving_off"));
    expect(register(view.host).disabled).toBe(true);
    await view.rerender(<ReceivingKeyCard {...p} status={false} />);
    expect(card(view.host).textContent).toContain(t(locale, "data_receiving_off"));
    await act(async () => register(view.host).click());
    expect(p.calls).toEqual(["register"]);
    await view.rerender(<ReceivingKeyCard {...p} status={true} />);
    expect(card(view.host).textContent).toContain(t(locale, "data_receiving_on"));
    expect(allByRole(card(view.host), "button")).toEqual([]);
    await view.unmount();
  });

  it("after a failed read shows why, offers a retry, and never claims the key is off", async () => {
    const p = props({ locale, error: t(locale, "err_offline") });
    const view = await render(<ReceivingKeyCard {...p} />);
    expect(byRole(card(view.host), "alert").textContent).toBe(t(locale, "err_offline"));
    expect(card(view.host).textContent).toContain(t(locale, "data_receiving_unread"));
    expect(card(view.host).textContent).not.toContain(t(locale, "data_receiving_off"));
    await act(async () => byRole(card(view.host), "button", new RegExp(t(locale, "wallet_retry"))).click());
    expect(p.calls).toEqual(["retry"]);
    await view.rerender(<ReceivingKeyCard {...p} busy />);
    expect(card(view.host).textContent).toContain(t(locale, "data_receiving_registering"));
    await view.unmount();
  });

  it("a wallet without an address gets the locked-key hint and no registration", async () => {
    const view = await render(<ReceivingKeyCard {...props({ locale, address: "", status: false })} />);
    expect(card(view.host).textContent).toContain(t(locale, "err_keyring_locked"));
    expect(register(view.host).disabled).toBe(true);
    await view.unmount();
  });
});
