import { act } from "react";
import { GW, harness, settle } from "../../../test/app/rootHarness";
import { typeInto } from "../../../test/app/queries";
import { t } from "../../texts/translate";
import { ChainApi } from "../../chain/chainApi";
import { clearOverviewCaches, loadWalletOverview } from "../../chain/overviews";
import { BALANCE_REFRESH_MS } from "../../app/flows/wallets/useWalletOverview";
import { WalletsPage } from "./WalletsPage";

const A = "0x1111111111111111111111111111111111111111";
const WALLET = { id: "w1", name: "Field wallet", address: A, privateKey: "safe:held", createdAt: 1 };
const ACCOUNT = { address: A, balance: "12500000000000000000", nonce: 1, account_number: 7, locked_stake: "0", unbonding_balance: "0", locked_storage: "0", locked_bonus: "0" };

const answering = async (url: string) => (new URL(url).pathname === `/accounts/${A}` ? new Response(JSON.stringify(ACCOUNT)) : new Response("{}", { status: 404 }));
// A gateway that never answers: what the page shows comes from what it already had.
const silent = () => new Promise<Response>(() => {});

describe("the wallets page", () => {
  afterEach(() => {
    clearOverviewCaches();
    vi.restoreAllMocks();
  });

  it("shows a cached overview at once while it reads the account again", async () => {
    const now = Date.now();
    await loadWalletOverview({ api: new ChainApi(GW, { fetchImpl: answering }), address: A, chainUrl: GW, customTokens: [], fetchCustomTokenKv: async () => ({}), formatError: String });
    // Past the cache's time to live: the page reads again, and the gateway does not answer.
    vi.spyOn(Date, "now").mockReturnValue(now + 11_000);
    const h = harness({ desktop: { wallets: [WALLET], selectedWalletId: "w1" }, fetchImpl: silent });
    const view = await h.mount(<WalletsPage />);
    await settle();
    expect(view.host.querySelector(".wallet-balance")?.textContent).toBe("12.5 ZELK");
    await view.unmount();
  });

  it("keeps the wallet name being typed when the page is left and opened again", async () => {
    const h = harness({ desktop: { wallets: [WALLET], selectedWalletId: "w1" }, fetchImpl: silent });
    const first = await h.mount(<WalletsPage />);
    // The manage column's first field: the name of a wallet to create.
    const field = () => document.querySelector<HTMLInputElement>("#wallet-manage-title ~ .form-grid input")!;
    expect(field().value).toBe("Main Wallet");
    await typeInto(field(), "Travel");
    await first.unmount();
    const again = await h.mount(<WalletsPage />);
    expect(field().value).toBe("Travel");
    await again.unmount();
  });
});

// A gateway whose account answers the test releases one by one, with the balance it was given;
// every other route answers 404 (the overview's side parts then count as failed).
function heldGateway(base: string) {
  const waiting: { balance: string; answer: (r: Response) => void }[] = [];
  let reads = 0;
  const fetchImpl = async (url: string) => {
    if (new URL(url).pathname !== `/accounts/${A}`) return new Response("{}", { status: 404 });
    reads += 1;
    return new Promise<Response>((answer) => waiting.push({ balance: "", answer }));
  };
  return {
    api: new ChainApi(base, { fetchImpl }),
    reads: () => reads,
    pending: () => waiting.length,
    // Answers the oldest read still waiting with `eth` whole coins.
    release: async (eth: number) => {
      const next = waiting.shift()!;
      await act(async () => next.answer(new Response(JSON.stringify({ ...ACCOUNT, balance: (BigInt(eth) * 10n ** 18n).toString() }))));
      await settle();
    },
  };
}

const balance = () => document.querySelector(".wallet-balance")?.textContent ?? "";

describe("the wallet overview", () => {
  afterEach(() => {
    clearOverviewCaches();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("drops an answer of the gateway it left, even for the same address", async () => {
    const first = heldGateway(GW);
    const second = heldGateway("http://gw2.test");
    const h = harness({ desktop: { wallets: [WALLET], selectedWalletId: "w1" } });
    h.actions.patch({ chainApi: first.api });
    const view = await h.mount(<WalletsPage />);
    await settle();
    expect(first.pending()).toBe(1);
    await act(async () => {
      h.actions.mergeDesktop({ chainUrl: "http://gw2.test" });
      h.actions.patch({ chainApi: second.api });
    });
    await settle();
    expect(second.pending()).toBe(1);
    await second.release(7);
    expect(balance()).toBe("7 ZELK");
    await first.release(3);
    expect(balance()).toBe("7 ZELK");
    await view.unmount();
  });

  it("reads the balance every 10 s and on focus and visibility, never while hidden or twice at once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const gw = heldGateway(GW);
    const h = harness({ desktop: { wallets: [WALLET], selectedWalletId: "w1" } });
    h.actions.patch({ chainApi: gw.api });
    const view = await h.mount(<WalletsPage />);
    await settle();
    await gw.release(1);
    expect(balance()).toBe("1 ZELK");
    const start = gw.reads();

    await act(async () => vi.advanceTimersByTime(BALANCE_REFRESH_MS));
    expect(gw.reads()).toBe(start + 1);
    // A read still running: neither the timer nor the focus starts another.
    await act(async () => vi.advanceTimersByTime(BALANCE_REFRESH_MS));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(gw.reads()).toBe(start + 1);
    await gw.release(2);
    expect(balance()).toBe("2 ZELK");

    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(gw.reads()).toBe(start + 2);
    await gw.release(3);
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(gw.reads()).toBe(start + 3);
    await gw.release(4);
    expect(balance()).toBe("4 ZELK");

    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    await act(async () => vi.advanceTimersByTime(3 * BALANCE_REFRESH_MS));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(gw.reads()).toBe(start + 3);
    hidden.mockReturnValue(false);
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(gw.reads()).toBe(start + 4);
    await gw.release(5);
    expect(balance()).toBe("5 ZELK");
    await view.unmount();
  });

  it("keeps no timer and makes no read without a wallet", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const gw = heldGateway(GW);
    const h = harness({ desktop: { wallets: [], selectedWalletId: "" } });
    h.actions.patch({ chainApi: gw.api });
    const view = await h.mount(<WalletsPage />);
    await settle();
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => vi.advanceTimersByTime(3 * BALANCE_REFRESH_MS));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(gw.reads()).toBe(0);
    await view.unmount();
  });
});

describe("the wallet's activity", () => {
  afterEach(() => {
    clearOverviewCaches();
    vi.useRealTimers();
  });

  it("lists a transaction the chain counts after the page read it, at the next balance read", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const chain = { txs: [] as unknown[], listed: 0 };
    const fetchImpl = async (url: string | URL | Request) => {
      const path = new URL(String(url)).pathname;
      if (path === `/accounts/${A}`) return new Response(JSON.stringify({ ...ACCOUNT, tx_count: chain.txs.length }));
      if (path === `/accounts/${A}/txs`) {
        chain.listed++;
        return new Response(JSON.stringify({ transactions: chain.txs }));
      }
      return new Response("{}", { status: 404 });
    };
    const h = harness({ desktop: { wallets: [WALLET], selectedWalletId: "w1" }, fetchImpl });
    const view = await h.mount(<WalletsPage />);
    await settle();
    const history = () => view.host.textContent ?? "";
    expect(history()).toContain(t("en", "wallet_history_empty"));
    // A claim lands in a block after the page has read the activity.
    chain.txs = [
      {
        tx_id: "ab".repeat(32),
        type: "transfer",
        from: "0x9999999999999999999999999999999999999999",
        to: A,
        payload: { to: A, amount: "1000000000000000000000" },
        created_at_unix: 1_700_000_000,
        block_height: 5,
      },
    ];
    const listed = chain.listed;
    await act(async () => vi.advanceTimersByTime(BALANCE_REFRESH_MS));
    await settle();
    expect(chain.listed).toBe(listed + 1);
    expect(history()).not.toContain(t("en", "wallet_history_empty"));
    // Nothing new on the chain: the activity is not read again.
    await act(async () => vi.advanceTimersByTime(BALANCE_REFRESH_MS));
    await settle();
    expect(chain.listed).toBe(listed + 1);
    await view.unmount();
  });
});
