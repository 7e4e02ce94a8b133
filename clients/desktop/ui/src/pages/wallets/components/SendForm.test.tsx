import { act } from "react";
import type { Transfers } from "../../../app/flows/wallets/useTransfer";
import type { WalletRecord } from "../../../state/types";
import { allByRole, byRole, clickOn, typeInto } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import type { TokenRow } from "../tokenRows";
import { SendForm, type SendFormProps } from "./SendForm";

const OST = 10n ** 18n;
const ME = "0x52908400098527886E0F7030069857D2E4169EE7";
const BOB = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const WALLET: WalletRecord = { id: "w", name: "Main", address: ME, privateKey: "safe:sealed", createdAt: 1 };
// BOB in its checksum form, and with one character mistyped in that form.
const BOB_CHECKSUM = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const ALICE = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const ALICE_TYPO = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd";
const FUSD: TokenRow = { contract: "0x7e57000000000000000000000000000000000001", symbol: "FUSD", name: "Fakenet Dollar", decimals: 6, balance: "12.5", custom: false };

function transfers(over: Partial<Transfers> = {}): Transfers & { sent: unknown[] } {
  const sent: unknown[] = [];
  return {
    sent,
    resolveName: async (label) => (label === "me" ? ME.toLowerCase() : label === "bob" ? BOB.toLowerCase() : undefined),
    sendNative: async (_w, t) => {
      sent.push(t);
      return { ok: true, pending: false, title: "Sent", message: "", hash: "AB" };
    },
    sendToken: async (_w, t) => {
      sent.push(t);
      return { ok: true, pending: false, title: "Token sent", message: "", hash: "CD" };
    },
    ...over,
  };
}

async function face(balanceWei: bigint, over: Partial<SendFormProps> = {}) {
  const props: SendFormProps = {
    locale: "en",
    wallet: WALLET,
    walletName: "Main",
    ownWallets: [],
    account: { address: ME, balance: balanceWei.toString() } as SendFormProps["account"],
    loaded: true,
    feeMarket: null,
    tokens: [FUSD],
    contacts: [],
    transfers: transfers(),
    readClipboard: async () => "",
    onAccount: () => {},
    onReload: () => {},
    onCopy: () => {},
    onManageTokens: () => {},
    ...over,
  };
  const view = await render(<SendForm {...props} />);
  const field = (name: string) => [...view.host.querySelectorAll("label.field")].find((l) => l.querySelector(".field-label")?.textContent === name)?.querySelector("input");
  const click = (el: Element | null | undefined) => clickOn(el, 0);
  return { ...view, props, field, click };
}

describe("the send face", () => {
  it("without a fee market shows a fee of 1 ZELK and fills the balance less that fee", async () => {
    const f = await face(10n * OST);
    expect(f.host.querySelector(".send-fee-line")?.textContent).toBe("Estimated fee: ≈ 1 ZELK · Estimated from the current gas price and the on-chain fee schedule");
    await f.click(byRole(f.host, "button", "Max"));
    expect(f.field("Amount (ZELK)")?.value).toBe("9");
    await f.click(byRole(f.host, "button", "20%"));
    expect(f.field("Amount (ZELK)")?.value).toBe("1.8");
    await f.unmount();
  });

  it("disables the quick fills when the balance only pays the fee", async () => {
    const f = await face(OST);
    expect(allByRole(f.host, "group", "Quick fill")[0]!.querySelectorAll("button:disabled")).toHaveLength(4);
    await f.unmount();
  });

  it.each([
    ["0 ZELK", "0", BOB, "Enter a valid amount"],
    ["19 decimals", "0.0000000000000000001", BOB, "Enter a valid amount"],
    ["more than the balance less the fee", "9.5", BOB, "Insufficient balance: the amount plus fees exceed the available balance"],
    ["a name of the sender", "1", "me.zelk", "Cannot send to yourself"],
    ["a name nobody holds", "1", "nobody.zelk", "The recipient address or name is invalid. Check it and try again."],
    ["no recipient", "1", " ", "Enter a recipient address"],
    [
      "a mixed-case address with one character changed",
      "1",
      ALICE_TYPO,
      "This address has a typing error: its checksum does not match, so it names an account nobody holds. Check it character by character, or paste it again from its source.",
    ],
    [
      "a mixed-case address with one letter's case turned",
      "1",
      ALICE.slice(0, -1) + "D",
      "This address has a typing error: its checksum does not match, so it names an account nobody holds. Check it character by character, or paste it again from its source.",
    ],
  ])("refuses %s before any confirmation", async (_name, amount, to, text) => {
    const f = await face(10n * OST);
    await typeInto(f.field("Recipient"), to);
    await typeInto(f.field("Amount (ZELK)"), amount);
    await f.click(byRole(f.host, "button", "Send"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(byRole(f.host, "alert").textContent).toBe(text);
    expect(allByRole(document.body, "dialog")).toHaveLength(0);
    await f.unmount();
  });

  it("confirms a name's address with amount, fee and total, and a cancelled PIN leaves the form as it was", async () => {
    const cancelled = transfers({ sendNative: async () => ({ ok: false, pending: false, title: "Transaction failed", message: "Signature cancelled" }) });
    const f = await face(10n * OST, { transfers: cancelled, contacts: [{ address: BOB, name: "Bob", added_at: 1 }] });
    await typeInto(f.field("Recipient"), "bob.zelk");
    await typeInto(f.field("Amount (ZELK)"), "2.5");
    await f.click(byRole(f.host, "button", "Send"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const dialog = byRole(document.body, "dialog");
    expect(dialog.textContent).toContain(`ToBob · ${BOB}`);
    expect(dialog.textContent).toContain("Amount2.5 ZELKNetwork fee≈ 1 ZELKTotal3.5 ZELK");
    await f.click(byRole(dialog, "button", "Confirm and send"));
    expect(byRole(document.body, "dialog").textContent).toContain("Signature cancelled");
    expect(f.field("Recipient")?.value).toBe("bob.zelk");
    expect(f.field("Amount (ZELK)")?.value).toBe("2.5");
    await f.click(byRole(document.body, "button", "Done"));
    await f.unmount();
  });

  it.each([
    ["its checksum form", ALICE],
    ["all lower case", ALICE.toLowerCase()],
  ])("confirms an address typed in %s as the checksum form it is paid to", async (_name, typed) => {
    const t = transfers();
    const f = await face(10n * OST, { transfers: t });
    await typeInto(f.field("Recipient"), typed);
    await typeInto(f.field("Amount (ZELK)"), "1");
    await f.click(byRole(f.host, "button", "Send"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const dialog = byRole(document.body, "dialog");
    expect(dialog.textContent).toContain(`To${ALICE}Amount`);
    await f.click(byRole(dialog, "button", "Confirm and send"));
    expect(t.sent).toEqual([{ to: ALICE, wei: OST, fee: { gas: OST, total: OST } }]);
    await f.click(byRole(document.body, "button", "Done"));
    await f.unmount();
  });

  it("tells apart two payees whose names are alike", async () => {
    const twin = "0x5aAeb6000000000000000000000000000000beef";
    const f = await face(10n * OST, {
      contacts: [
        { address: ALICE, name: "Payee 0x5aAe", added_at: 2 },
        { address: twin, name: "Payee 0x5aAe", added_at: 1 },
        { address: BOB_CHECKSUM, name: "Bob", added_at: 0 },
      ],
    });
    const chips = allByRole(byRole(f.host, "group", "Recent"), "button").map((b) => b.textContent);
    expect(chips).toEqual(["Payee 0x5aAe · 0x5aAe...eAed", "Payee 0x5aAe · 0x5aAe...beef", "Bob"]);
    await f.unmount();
  });

  it("sends a token in its own units and clears only the amount", async () => {
    const t = transfers();
    const f = await face(10n * OST, { transfers: t });
    await f.click(f.host.querySelectorAll(".send-asset-card")[1]!);
    expect(f.host.querySelector(".send-fee-line")?.textContent).toBe("Gas is paid in ZELK from the wallet balance");
    await f.click(byRole(f.host, "button", "50%"));
    expect(f.field("Amount (FUSD)")?.value).toBe("6.25");
    await typeInto(f.field("Amount (FUSD)"), "12.6");
    await typeInto(f.field("Recipient"), `pay ${BOB.toLowerCase()} now`);
    await f.click(byRole(f.host, "button", "Send token"));
    expect(byRole(f.host, "alert").textContent).toBe("Insufficient token balance");
    await typeInto(f.field("Amount (FUSD)"), "12.5");
    await f.click(byRole(f.host, "button", "Send token"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    await f.click(byRole(byRole(document.body, "dialog"), "button", "Confirm and send"));
    expect(t.sent).toEqual([{ to: BOB, amount: "12.5", token: FUSD }]);
    expect(f.field("Amount (FUSD)")?.value).toBe("");
    expect(f.field("Recipient")?.value).toBe(`pay ${BOB.toLowerCase()} now`);
    await f.click(byRole(document.body, "button", "Done"));
    await f.unmount();
  });

  it("starts afresh for another wallet: no recipient, amount, asset or error of the last one", async () => {
    const f = await face(10n * OST);
    await f.click(f.host.querySelectorAll(".send-asset-card")[1]!);
    await typeInto(f.field("Recipient"), BOB);
    await typeInto(f.field("Amount (FUSD)"), "99");
    await f.click(byRole(f.host, "button", "Send token"));
    expect(byRole(f.host, "alert").textContent).toBe("Insufficient token balance");
    const other: WalletRecord = { id: "w2", name: "Travel", address: BOB, privateKey: "safe:other", createdAt: 2 };
    await f.rerender(<SendForm {...f.props} wallet={other} walletName="Travel" account={{ address: BOB, balance: OST.toString() } as SendFormProps["account"]} />);
    expect(allByRole(f.host, "alert")).toEqual([]);
    expect(f.field("Recipient")?.value).toBe("");
    expect(f.field("Amount (ZELK)")?.value).toBe("");
    await f.unmount();
  });
});
