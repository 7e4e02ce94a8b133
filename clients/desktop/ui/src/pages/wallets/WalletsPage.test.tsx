import { GW, harness, settle } from "../../../test/app/rootHarness";
import { typeInto } from "../../../test/app/queries";
import { ChainApi } from "../../chain/chainApi";
import { clearOverviewCaches, loadWalletOverview } from "../../chain/overviews";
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
