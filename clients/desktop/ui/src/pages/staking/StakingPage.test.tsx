import { act } from "react";
import { GW, harness, settle } from "../../../test/app/rootHarness";
import { byRole, typeInto } from "../../../test/app/queries";
import { clearOverviewCaches } from "../../chain/overviews";
import { t } from "../../texts/translate";
import { shownText } from "../../ui/opFlow";
import { StakingPage } from "./StakingPage";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
const VAL_A = "zelkvaloper1aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const VAL_B = "zelkvaloper1bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const VAL_JAILED = "zelkvaloper1jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjj";
const OST = 10n ** 18n;
// A list row by its accessible name.
const item = (root: ParentNode, name: string) => {
  const found = [...root.querySelectorAll<HTMLElement>("li")].filter((li) => li.getAttribute("aria-label") === name);
  if (found.length !== 1) throw new Error(`expected one row named ${name}, found ${found.length}`);
  return found[0]!;
};
const wallet = (id: string, address: string, privateKey = "safe:held") => ({ id, name: `Wallet ${id}`, address, privateKey, createdAt: 1 });

const VALIDATORS = [
  { operator_address: VAL_A, status: "active", consensus: true, self_stake: "1", delegated_stake: "0", commission_rate_bps: 500, availability_score_bps: 10_000, produced_blocks: 9 },
  { operator_address: VAL_JAILED, status: "jailed", consensus: false, self_stake: "1", delegated_stake: "0", commission_rate_bps: 500, availability_score_bps: 0, produced_blocks: 0 },
];

// The gateway's staking routes; each delegator's delegation answer waits on its own gate.
function gateway(o: { validatorsDown?: boolean } = {}) {
  const gates = new Map<string, () => void>();
  const delegationsOf: Record<string, unknown[]> = {
    [A.toLowerCase()]: [{ validator: VAL_A, amount: "1" }],
    [B.toLowerCase()]: [{ validator: VAL_B, amount: String(2000n * OST) }],
  };
  const fetchImpl = async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    const delegator = (url.searchParams.get("delegator") ?? "").toLowerCase();
    const reply = (body: unknown) => new Response(JSON.stringify(body));
    switch (url.pathname) {
      case "/validators":
        return o.validatorsDown ? new Response(JSON.stringify({ error: "validator set unavailable" }), { status: 400 }) : reply({ validators: VALIDATORS });
      case "/validators/delegations":
        await new Promise<void>((open) => gates.set(delegator, open));
        return reply({ delegations: delegationsOf[delegator] ?? [] });
      case "/validators/rewards":
        return reply({ rewards: delegator === A.toLowerCase() ? [{ validator: VAL_B, amount: String(3n * OST) }] : [] });
      case "/status":
        return reply({ unbonding_time_seconds: 21 * 86_400 });
      default:
        return reply({});
    }
  };
  return { fetchImpl, open: (address: string) => gates.get(address.toLowerCase())?.() };
}

describe("the staking page", () => {
  afterEach(() => {
    clearOverviewCaches();
    vi.unstubAllGlobals();
  });

  async function mount(wallets = [wallet("a", A), wallet("b", B)], o: { validatorsDown?: boolean } = {}) {
    const gw = gateway(o);
    vi.stubGlobal("fetch", gw.fetchImpl);
    const h = harness({ desktop: { wallets, selectedWalletId: wallets[0]!.id }, fetchImpl: gw.fetchImpl });
    const view = await h.mount(<StakingPage />);
    await settle();
    return { h, view, gw };
  }

  it("drops the answer for a wallet no longer selected", async () => {
    const { h, view, gw } = await mount();
    // Wallet b is chosen while a's delegations are still on their way.
    await act(async () => h.actions.mergeDesktop({ selectedWalletId: "b" }));
    await settle();
    gw.open(B);
    await settle();
    gw.open(A);
    await settle();
    await act(async () => byRole(view.host, "button", "My delegations").click());
    const rows = [...view.host.querySelectorAll("li[aria-label]")];
    expect(rows.map((r) => r.getAttribute("aria-label"))).toEqual(["zelkva...bbbb"]);
    expect(rows[0]!.textContent).toContain("2000 ZELK");
    await view.unmount();
  });

  it("shows a validator that is not active by its raw status and takes no delegation to it", async () => {
    const { view, gw } = await mount();
    gw.open(A);
    await settle();
    const jailed = item(view.host, "zelkva...jjjj");
    expect(jailed.textContent).toContain("jailed");
    expect((jailed.querySelector("input") as HTMLInputElement).disabled).toBe(true);
    expect((byRole(jailed, "button", "Delegate") as HTMLButtonElement).disabled).toBe(true);
    // A validator with rewards left and nothing delegated is in the rewards table, tagged.
    const table = view.host.querySelector(".delegation-reward-list")!;
    expect(table.textContent).toContain("Redeemed");
    expect(byRole(view.host, "button", "Claim rewards zelkva...bbbb")).toBeTruthy();
    await view.unmount();
  });

  it.each([
    { note: "under the minimum", text: "999.999999999999999999", error: "Delegation cannot be below 1000 ZELK" },
    { note: "no amount", text: "abc", error: "Enter a valid amount" },
  ])("refuses a delegation with $note before any dialog", async ({ text, error }) => {
    const { h, view, gw } = await mount();
    gw.open(A);
    await settle();
    const row = item(view.host, "zelkva...aaaa");
    await typeInto(row.querySelector("input"), text);
    await act(async () => byRole(row, "button", "Delegate").click());
    expect(byRole(view.host, "alert").textContent).toBe(error);
    expect(h.store.getState().flow).toBeNull();
    await view.unmount();
  });

  it("opens the confirmation of exactly 1000 ZELK, and refuses a wallet without a key", async () => {
    const { h, view, gw } = await mount();
    gw.open(A);
    await settle();
    const row = item(view.host, "zelkva...aaaa");
    await typeInto(row.querySelector("input"), "1000");
    await act(async () => byRole(row, "button", "Delegate").click());
    const flow = h.store.getState().flow!;
    expect([flow.phase, shownText("en", flow.title)]).toEqual(["confirm", "Confirm delegation"]);
    expect(flow.rows?.map((r) => [r.label, r.value])).toEqual([
      ["Validator", VAL_A],
      ["Amount (ZELK)", "1000 ZELK"],
    ]);
    await view.unmount();

    const keyless = await mount([wallet("k", A, "")]);
    keyless.gw.open(A);
    await settle();
    const row2 = item(keyless.view.host, "zelkva...aaaa");
    await typeInto(row2.querySelector("input"), "1000");
    await act(async () => byRole(row2, "button", "Delegate").click());
    expect(byRole(keyless.view.host, "alert").textContent).toBe("No private key stored for this wallet");
    await keyless.view.unmount();
  });

  it("fills 0 for 20% of a 1 wei delegation, which the confirmation refuses, and the whole for Max", async () => {
    const { view, gw } = await mount();
    gw.open(A);
    await settle();
    await act(async () => byRole(view.host, "button", "My delegations").click());
    const row = item(view.host, "zelkva...aaaa");
    await act(async () => byRole(row, "button", "20%").click());
    expect((row.querySelector("input") as HTMLInputElement).value).toBe("0");
    await act(async () => byRole(row, "button", "Redeem").click());
    expect(byRole(view.host, "alert").textContent).toBe("Enter a valid amount");
    await act(async () => byRole(row, "button", "Max").click());
    expect((row.querySelector("input") as HTMLInputElement).value).toBe("0.000000000000000001");
    await view.unmount();
  });

  it("keeps the delegations, rewards and unbonding it shows while a reload reads them again, and checks a redemption against them", async () => {
    const { h, view, gw } = await mount();
    gw.open(A);
    await settle();
    const rewards = view.host.querySelector(".delegation-reward-list")?.textContent ?? "";
    expect(rewards).toContain("3 ZELK");
    // The reload: the delegations are on their way again, everything else has answered.
    await act(async () => byRole(view.host, "button", "Refresh").click());
    await settle();
    expect(view.host.querySelector(".delegation-reward-list")?.textContent).toBe(rewards);
    await act(async () => byRole(view.host, "button", "My delegations").click());
    expect(item(view.host, "zelkva...aaaa").textContent).toContain("ZELK");
    const row = item(view.host, "zelkva...aaaa");
    await act(async () => byRole(row, "button", "Max").click());
    await act(async () => byRole(row, "button", "Redeem").click());
    expect(view.host.querySelector("[role=alert]")).toBeNull();
    expect(shownText("en", h.store.getState().flow?.title)).toBe("Confirm redemption");
    gw.open(A);
    await settle();
    expect(item(view.host, "zelkva...aaaa")).toBeTruthy();
    await view.unmount();
  });

  it("says so when a validator has nothing to claim", async () => {
    const { view, gw } = await mount([wallet("b", B)]);
    gw.open(B);
    await settle();
    await act(async () => byRole(view.host, "button", "Claim rewards zelkva...bbbb").click());
    expect(view.host.textContent).toContain(t("en", "st_claim_nothing"));
    await view.unmount();
  });

  it("shows why the overview could not be read", async () => {
    const { view, gw } = await mount([wallet("a", A)], { validatorsDown: true });
    gw.open(A);
    await settle();
    expect(byRole(view.host, "alert").textContent).toContain("validator set unavailable");
    await view.unmount();
  });
});
