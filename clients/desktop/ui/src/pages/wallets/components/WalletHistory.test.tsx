import { act } from "react";
import { allByRole, byRole, clickOn } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { uploadSessionSummaries } from "../../../format/historyAmounts";
import { TESTNET_RPC } from "../../../state/defaults";
import type { HistoryEntry } from "../../../format/txHistory";
import { WalletHistory, type WalletHistoryProps } from "./WalletHistory";

const OST = 10n ** 18n;
const ME = "0x52908400098527886e0f7030069857d2e4169ee7";
const BOB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
// The two in the checksum form the page writes them in.
const CHECKSUM_ME = "0x52908400098527886E0F7030069857D2E4169EE7";
const ENTRIES: (HistoryEntry & Record<string, unknown>)[] = [
  { tx_id: "AA01", type: "send", from: ME, to: BOB, payload: { amount: (2n * OST).toString(), token: "ZELK" }, created_at_unix: 50, nonce: 3 },
  { tx_id: "AA02", type: "create_intent", from: ME, payload: { locked_fee: (OST / 4n).toString() }, created_at_unix: 60 },
  { tx_id: "AA03", type: "msgCreateUploadSession", from: ME, created_at_unix: 100 },
  { tx_id: "AA04", type: "evm_token_transfer", token_from: BOB, token_to: ME, token_amount: "12.5", token_symbol: "FUSD", created_at_unix: 70 },
  { tx_id: "AA05", type: "mystery", from: ME, created_at_unix: 80 },
];
const SESSIONS = uploadSessionSummaries([{ created_at_unix: 100, total_locked: (3n * OST).toString(), refunded_fee: OST.toString() }]);

async function history(over: Partial<WalletHistoryProps> = {}) {
  const loads: string[] = [];
  const props: WalletHistoryProps = {
    locale: "en",
    address: ME,
    chainUrl: "http://127.0.0.1:1",
    entries: ENTRIES,
    sessions: SESSIONS,
    loadDetail: async (id) => {
      loads.push(id);
      if (id === "AA05") throw new Error("gateway down");
      return { status: true, block_height: 9, fee_wei: "1000000000000000", gas_price_wei: "1500000000", gas_used: "48203" };
    },
    formatError: (e) => String(e),
    onCopy: () => {},
    ...over,
  };
  const view = await render(<WalletHistory {...props} />);
  const rows = () =>
    [...view.host.querySelectorAll(".tx-row")].map((r) => [r.querySelector(".asset-name")?.textContent, r.querySelector(".asset-meta")?.textContent, r.querySelector(".tx-amount")?.textContent ?? ""]);
  const click = (el: Element | null | undefined) => clickOn(el, 0);
  return { ...view, rows, click, loads };
}

describe("the history", () => {
  it("names each row's movement, what storage cost and its amount", async () => {
    const h = await history();
    expect(h.rows()).toEqual([
      ["Sent ZELK", "→ 0x8617...070D", "-2 ZELK"],
      ["Create storage order", "AA02 · Storage fee", "-0.25 ZELK"],
      ["Other", "AA03 · Session prepayment · Refunded 1 ZELK", "-3 ZELK"],
      ["Received FUSD", "← 0x8617...070D", "+12.5 FUSD"],
      ["Other", "AA05", ""],
    ]);
    await h.unmount();
  });

  it("writes addresses in their checksum form and names the person's own wallets and contacts", async () => {
    const SAVINGS = "0xde709f2102306220921060314715629080e2fb77";
    const entries = [
      { tx_id: "AB01", type: "send", from: ME, to: SAVINGS, payload: { to: SAVINGS, amount: OST.toString(), token: "ZELK" }, created_at_unix: 50 },
      { tx_id: "AB02", type: "send", from: BOB, to: ME, payload: { amount: OST.toString(), token: "ZELK" }, created_at_unix: 40 },
      { tx_id: "AB03", type: "send", from: ME, to: "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", payload: { amount: OST.toString(), token: "ZELK" }, created_at_unix: 30 },
    ];
    const names = new Map([
      [SAVINGS, "Savings"],
      [BOB, "Bob"],
    ]);
    const h = await history({ entries, names });
    expect(h.rows().map((r) => r[1])).toEqual(["→ Savings", "← Bob", "→ 0xfB69...d359"]);
    await h.click(h.host.querySelector(".tx-row"));
    const detail = h.host.querySelector(".tx-detail-grid")!.textContent!;
    expect(detail).toContain(CHECKSUM_ME);
    expect(detail).toContain("0xde709f2102306220921060314715629080e2fb77 · Savings");
    await h.unmount();
  });

  it("filters by type with counted chips and comes back to all", async () => {
    const h = await history({ entries: [...ENTRIES, { ...ENTRIES[0]!, tx_id: "AA06" }] });
    expect(
      allByRole(h.host, "button")
        .filter((b) => b.closest(".wallet-tx-filter"))
        .map((b) => b.textContent),
    ).toEqual(["All · 6", "Transfer · 2", "Create storage order · 1", "Other · 1", "Token transfer · 1", "Other · 1"]);
    await h.click(byRole(h.host, "button", "Transfer · 2"));
    expect(h.rows().map((r) => r[0])).toEqual(["Sent ZELK", "Sent ZELK"]);
    await h.click(byRole(h.host, "button", "All · 6"));
    expect(h.rows()).toHaveLength(6);
    await h.unmount();
  });

  it("opens a detail with its fee, gas and nonce, and keeps the row's data when the detail fails", async () => {
    const h = await history();
    await h.click(h.host.querySelectorAll(".tx-row")[0]!);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const text = h.host.querySelector(".tx-detail-grid")?.textContent ?? "";
    for (const line of ["HashAA01", "TypeTransfer", "Message typesend", "StatusSucceeded", "Block9", "Fee0.001 ZELK", "Gas used48,203", "Gas price1.5 gwei", "Nonce3", "Amount2 ZELK"])
      expect(text).toContain(line);
    await h.click(h.host.querySelectorAll(".tx-row")[0]!);
    expect(h.host.querySelector(".tx-detail")).toBeNull();
    await h.click(h.host.querySelectorAll(".tx-row")[4]!);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(h.host.querySelector(".tx-detail")?.textContent).toContain("Could not load the full detail; showing the list row.");
    expect(h.host.querySelector(".tx-detail-grid")?.textContent).toContain("Message typemystery");
    await h.unmount();
  });

  it("opens the transaction a notification names, whatever its case and prefix, or says it is missing", async () => {
    const found: boolean[] = [];
    const h = await history({ focusTxId: "0xaa04", ready: true, onFocusTxConsumed: (f) => found.push(f) });
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(found).toEqual([true]);
    expect(h.loads).toEqual(["AA04"]);
    expect(h.host.querySelector(".tx-row.active .asset-name")?.textContent).toBe("Received FUSD");
    await h.rerender(
      <WalletHistory
        locale="en"
        address={ME}
        chainUrl="http://127.0.0.1:1"
        entries={ENTRIES}
        sessions={SESSIONS}
        loadDetail={async () => ({})}
        formatError={String}
        onCopy={() => {}}
        focusTxId="0xBEEF"
        ready
        onFocusTxConsumed={(f) => found.push(f)}
      />,
    );
    expect(found).toEqual([true, false]);
    await h.unmount();
  });

  it("keeps each detail for its own row: an older answer arriving late fills only its own", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    const h = await history({ loadDetail: (id) => new Promise((done) => answers.set(id, done)) });
    const row = (n: number) => h.host.querySelectorAll(".tx-row")[n]!;
    await h.click(row(0));
    await h.click(row(1));
    await act(async () => answers.get("AA02")!({ block_height: 22 }));
    expect(h.host.querySelector(".tx-detail-grid")?.textContent).toContain("Block22");
    await act(async () => answers.get("AA01")!({ block_height: 11 }));
    expect(h.host.querySelector(".tx-detail-grid")?.textContent).toContain("Block22");
    expect(h.host.querySelector(".tx-detail")?.querySelector(".spin")).toBeNull();
    await h.click(row(0));
    expect(h.host.querySelector(".tx-detail-grid")?.textContent).toContain("Block11");
    await h.unmount();
  });

  it("drops a detail that answers after the account changed", async () => {
    let answer: (v: unknown) => void = () => {};
    const h = await history({ loadDetail: () => new Promise((done) => (answer = done)) });
    await h.click(h.host.querySelectorAll(".tx-row")[0]!);
    await h.rerender(
      <WalletHistory
        locale="en"
        address={BOB}
        chainUrl="http://127.0.0.1:1"
        entries={ENTRIES}
        sessions={SESSIONS}
        loadDetail={async () => ({ block_height: 5 })}
        formatError={String}
        onCopy={() => {}}
      />,
    );
    await act(async () => answer({ block_height: 11 }));
    await h.click(h.host.querySelectorAll(".tx-row")[0]!);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(h.host.querySelector(".tx-detail-grid")?.textContent).toContain("Block5");
    await h.unmount();
  });

  it("shows an entry listed without an id from the list alone, and a token without a symbol as its amount only", async () => {
    const entries = [{ type: "evm_token_transfer", token_from: BOB, token_to: ME, token_amount: "5", created_at_unix: 70 }];
    const h = await history({ entries });
    expect(h.rows()).toEqual([["Received", "← 0x8617...070D", "+5"]]);
    await h.click(h.host.querySelector(".tx-row")!);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(h.loads).toEqual([]);
    const panel = h.host.querySelector(".tx-detail")!;
    expect(panel.textContent).not.toContain("Hash");
    expect(allByRole(panel, "button", "Copy")).toEqual([]);
    expect(panel.querySelector(".tx-detail-grid")?.textContent).toContain("Amount5");
    expect(panel.textContent).not.toContain("—5");
    await h.unmount();
  });

  it("lists what the detail names: recipient, EVM hash, token, agent key, contract, payload, transfers and the explorer link", async () => {
    const token = "0x7e57000000000000000000000000000000000001";
    const entry = { tx_id: "CC01", type: "evm_contract_call", from: ME, payload: { to: BOB, token }, agent_key_id: "4", agent_nonce: "9", created_at_unix: 90 };
    const detail = {
      evm_hash: "0x" + "ee".repeat(32),
      contract_address: token,
      payload_hash: "ph-77",
      transfers: [
        { from: BOB, to: ME, amount: "3", symbol: "FUSD", token },
        { from: ME, to: BOB, amount: (OST / 2n).toString(), symbol: "ZELK" },
      ],
    };
    const h = await history({ entries: [entry], chainUrl: TESTNET_RPC, loadDetail: async () => detail });
    await h.click(h.host.querySelector(".tx-row")!);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const lines = h.host.querySelector(".tx-detail-grid")?.textContent ?? "";
    for (const line of [
      `EVM hash${detail.evm_hash}`,
      `From${CHECKSUM_ME}`,
      `To${BOB.toUpperCase().replace("0X", "0x")}`,
      `Token${token}`,
      "Executed byAgent Key #4 (nonce 9)",
      `Contract${token}`,
      "Payload hashph-77",
    ])
      expect(lines).toContain(line);
    expect([...h.host.querySelectorAll(".tx-transfers li")].map((li) => li.textContent)).toEqual(["0x8617...070D → 0x5290...9EE7 · 3 FUSD", "0x5290...9EE7 → 0x8617...070D · 0.5 ZELK"]);
    const links = [...h.host.querySelectorAll<HTMLAnchorElement>(".tx-detail a")].map((a) => a.href);
    expect(links.length).toBe(2);
    for (const href of links) expect(href).toMatch(/^https:\/\/[^/]+\/tx\/CC01$/);
    await h.unmount();
  });
});
