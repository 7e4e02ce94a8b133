import { act } from "react";
import { allByRole, byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { uploadSessionSummaries } from "../../../format/historyAmounts";
import type { HistoryEntry } from "../../../format/txHistory";
import { WalletHistory, type WalletHistoryProps } from "./WalletHistory";

const OST = 10n ** 18n;
const ME = "0x52908400098527886e0f7030069857d2e4169ee7";
const BOB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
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
  const click = (el: Element) => act(async () => void (el as HTMLElement).click());
  return { ...view, rows, click, loads };
}

describe("the history", () => {
  it("names each row's movement, what storage cost and its amount", async () => {
    const h = await history();
    expect(h.rows()).toEqual([
      ["Sent ZELK", "→ 0x8617...070d", "-2 ZELK"],
      ["Create storage order", "AA02 · Storage fee", "-0.25 ZELK"],
      ["Other", "AA03 · Session prepayment · Refunded 1 ZELK", "-3 ZELK"],
      ["Received FUSD", "← 0x8617...070d", "+12.5 FUSD"],
      ["Other", "AA05", ""],
    ]);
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
});
