// The deal actions of the detail panel in jsdom, as a person uses them: the top-up amount shown
// in wei, the inline delete confirmation, the transfer button's disabled states and the choice
// between renewal and top-up by storage class.
import { render } from "../../../../../test/render";
import { DealActions, type DealActionsProps } from "./DealActions";
import { clickOn } from "../../../../../test/app/queries";

function props(patch: Partial<DealActionsProps> = {}): DealActionsProps & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    locale: "en",
    busy: "",
    permanent: false,
    ownedByMe: null,
    hasOrder: true,
    decryptorCount: null,
    renewDuration: 90 * 86_400,
    onRenewDuration: (s) => calls.push(`duration ${s}`),
    topUpAmount: "1.5",
    onTopUpAmount: (v) => calls.push(`amount ${v}`),
    transferTarget: "",
    onTransferTarget: (v) => calls.push(`target ${v}`),
    onRenew: () => calls.push("renew"),
    onTopUp: () => calls.push("topup"),
    onDelete: () => calls.push("delete"),
    onTransfer: () => calls.push("transfer"),
    ...patch,
  };
}

const button = (host: HTMLElement, name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement | undefined;
const click = (el: Element | null | undefined) => clickOn(el, 0);

describe("DealActions", () => {
  it("a permanent file offers the top-up with its amount in wei; an invalid amount shows none", async () => {
    const p = props({ permanent: true });
    const view = await render(<DealActions {...p} />);
    expect(view.host.textContent).toContain("= 1500000000000000000 wei");
    expect(button(view.host, "Renew")).toBeUndefined();
    await click(button(view.host, "Top up permanent fund"));
    expect(p.calls).toEqual(["topup"]);
    await view.rerender(<DealActions {...p} topUpAmount="abc" />);
    expect(view.host.textContent).not.toContain("wei");
    await view.unmount();
  });

  it("a timed file offers the renewal choices, 90 days first", async () => {
    const p = props();
    const view = await render(<DealActions {...p} />);
    const select = view.host.querySelector("select") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["90 days", "1 year", "5 years", "Forever"]);
    await click(button(view.host, "Renew"));
    expect(p.calls).toEqual(["renew"]);
    await view.unmount();
  });

  it("deletes only after the inline confirmation, which can be dismissed", async () => {
    const p = props();
    const view = await render(<DealActions {...p} />);
    await click(button(view.host, "Delete storage"));
    await click(button(view.host, "Keep"));
    expect(p.calls).toEqual([]);
    await click(button(view.host, "Delete storage"));
    await click(button(view.host, "Delete"));
    expect(p.calls).toEqual(["delete"]);
    expect(button(view.host, "Delete storage")).toBeDefined();
    await view.unmount();
  });

  const TARGET = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  const CHECKSUM = "This address has a typing error: its checksum does not match, so it names an account nobody holds. Check it character by character, or paste it again from its source.";
  const NOT_AN_ADDRESS = "That is not a valid recipient address. It must be 40 hex characters starting with 0x.";
  it.each([
    ["a blank target", { transferTarget: "  " }, true, null],
    ["no storage order", { transferTarget: TARGET, hasOrder: false }, true, null],
    ["a transfer running", { transferTarget: TARGET, busy: "transfer" }, true, null],
    ["a target", { transferTarget: TARGET }, false, null],
    ["a target in lower case", { transferTarget: TARGET.toLowerCase() }, false, null],
    ["a target with one character mistyped", { transferTarget: TARGET.replace("BeAed", "BeAfd") }, true, CHECKSUM],
    ["a target that is no address", { transferTarget: "0xab" }, true, NOT_AN_ADDRESS],
  ])("the transfer with %s is disabled: %s", async (_name, patch, disabled, error) => {
    const view = await render(<DealActions {...props(patch)} />);
    expect(button(view.host, "Transfer ownership")?.disabled).toBe(disabled);
    const field = view.host.querySelector("input[aria-label^='Recipient address']")!;
    expect(view.host.querySelector("[role=alert]")?.textContent ?? null).toBe(error);
    expect(field.getAttribute("aria-invalid")).toBe(String(error !== null));
    await view.unmount();
  });

  it("says how many can decrypt now and after the transfer, and nothing of a file of someone else", async () => {
    const view = await render(<DealActions {...props({ decryptorCount: 2 })} />);
    expect(view.host.textContent).toContain("2 can decrypt it now, you included; after the transfer 3 can: the new owner is added.");
    await view.rerender(<DealActions {...props({ ownedByMe: false })} />);
    expect(view.host.textContent).toBe("");
    await view.unmount();
  });
});
