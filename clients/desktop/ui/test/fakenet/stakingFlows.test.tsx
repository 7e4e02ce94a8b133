// The staking page's operations as a person runs them (the page and the operation dialog, by role
// and name), with the real sender against fakenet's node mode: a delegation, a redemption and a
// claim each read back from the node with the 600,000 gas limit and its memo; a balance short of
// the amount and its fee; a payment check declined at its prompt and one that lapsed before the
// work ran; a redemption the chain refuses; and the dialog a wallet change closes.
import { act } from "react";
import { ChainApi } from "../../src/chain/chainApi";
import { clearOverviewCaches } from "../../src/chain/overviews";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { accountBech32 } from "../../src/chain/tx/addresses";
import { msgUndelegate } from "../../src/chain/tx/messages";
import { accountContext, submitStdTx } from "../../src/chain/tx/submit";
import { HostedDialogs } from "../../src/app/frame/HostedDialogs";
import { CLAIM_REWARD_MEMO, stakeMemo } from "../../src/mining/stakingRules";
import { StakingPage } from "../../src/pages/staking/StakingPage";
import { runPaid } from "../../src/app/services/paidRun";
import { paymentAuth, PaymentAuthCancelled } from "../../src/security/paymentAuth";
import { t, tf } from "../../src/texts/translate";
import { allByRole, byRole, typeInto } from "../app/queries";
import { harness, settle } from "../app/rootHarness";
import { keyTxSigner } from "../txSigner";
import { fakenetBinary } from "../../src/testing/startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "../../src/testing/startNodeNet";

const OWNER_KEY = "0x" + "71".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const POOR_KEY = "0x" + "72".repeat(32);
const POOR = privateKeyAddress(POOR_KEY);
const OST = 10n ** 18n;
const KEYS: Record<string, string> = { [OWNER.toLowerCase()]: OWNER_KEY, [POOR.toLowerCase()]: POOR_KEY };

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;
const short = (address: string) => `${address.slice(0, 6)}...${address.slice(-4)}`;
const en = (key: string) => t("en", key);

type Json = Record<string, unknown>;

describe.skipIf(!available)("the staking page's operations against the node", () => {
  let net: NodeNet;
  let validator = "";

  const get = async <T,>(path: string) => (await (await fetch(`${net.gateway}${path}`)).json()) as T;
  const delegated = async (who: string) =>
    (await get<{ delegations: { validator: string; amount: string }[] }>(`/validators/delegations?delegator=${who}`)).delegations.find((d) => d.validator === validator)?.amount ?? "0";
  // The wallet's newest transaction of `type`, with its memo and the gas it asked for.
  const lastTx = async (who: string, type: string) => {
    const list = await get<{ transactions?: Json[] }>(`/accounts/${who}/txs?limit=50`);
    const tx = (list.transactions ?? []).find((entry) => String(entry.type).toLowerCase().includes(type));
    if (!tx) return null;
    const result = await get<Json>(`/txs/${String(tx.tx_id)}/result`);
    return { memo: tx.memo, gas: Number(result.gas_wanted) };
  };

  beforeAll(async () => {
    net = await startNodeNet({ accounts: { [OWNER]: String(5000n * OST), [POOR]: String(1000n * OST) }, minerKeys: [] });
    const { validators } = await get<{ validators: { operator_address: string; status: string }[] }>("/validators");
    validator = validators.find((v) => v.status === "active")!.operator_address;
  }, 120_000);

  afterAll(async () => {
    await net?.stop();
  });

  afterEach(() => {
    clearOverviewCaches();
    vi.restoreAllMocks();
  });

  async function mount(selected = "owner") {
    const h = harness({
      desktop: {
        wallets: [
          { id: "owner", name: "Owner", address: OWNER, privateKey: "safe:held", createdAt: 0 },
          { id: "poor", name: "Poor", address: POOR, privateKey: "safe:held", createdAt: 1 },
        ],
        selectedWalletId: selected,
        chainUrl: net.gateway,
      },
      facts: { chainApi: new ChainApi(net.gateway) },
      // The desktop's paid run, behind the payment gate the tests set.
      services: { runPaid, txSigner: async (address) => (KEYS[address.toLowerCase()] ? keyTxSigner(KEYS[address.toLowerCase()]!) : null) },
    });
    const view = await h.mount(
      <>
        <StakingPage />
        <HostedDialogs />
      </>,
    );
    await vi.waitFor(() => expect(view.host.querySelector(`li[aria-label="${short(validator)}"]`)).not.toBeNull(), { timeout: 20_000 });
    const dialog = () => byRole(document.body, "dialog");
    // The dialog's end: its phase and its message.
    const ended = async () => {
      await vi.waitFor(() => expect(["done", "failed"]).toContain(dialog().querySelector("[data-phase]")?.getAttribute("data-phase")), { timeout: 30_000 });
      return { phase: dialog().querySelector("[data-phase]")!.getAttribute("data-phase"), text: dialog().textContent ?? "" };
    };
    const row = () => view.host.querySelector<HTMLElement>(`.stake-validator-list li[aria-label="${short(validator)}"]`)!;
    const mine = () => view.host.querySelector<HTMLElement>(`li[aria-label="${short(validator)}"]:not(.stake-validator-list li)`);
    const tab = (name: string) => act(async () => byRole(byRole(view.host, "group", en("st_title")), "button", name).click());
    return { h, view, dialog, ended, row, mine, tab };
  }

  it("delegates, redeems and claims with the 600,000 gas limit and each one's memo", async () => {
    const p = await mount();
    await typeInto(p.row().querySelector("input"), "1500");
    await act(async () => byRole(p.row(), "button", en("st_delegate")).click());
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    const done = await p.ended();
    expect(done.phase, done.text).toBe("done");
    expect(await delegated(OWNER)).toBe(String(1500n * OST));
    expect(await lastTx(OWNER, "delegate")).toEqual({ memo: stakeMemo("delegate"), gas: 600_000 });
    await act(async () => byRole(p.dialog(), "button", en("wallet_dialog_close")).click());

    await p.tab(en("st_my_delegations"));
    await vi.waitFor(() => expect(p.view.host.textContent).toContain("1500 ZELK"), { timeout: 20_000 });
    const own = [...p.view.host.querySelectorAll<HTMLElement>(`li[aria-label="${short(validator)}"]`)].find((li) => byRole(li, "button", en("st_undelegate")))!;
    await typeInto(own.querySelector("input"), "500");
    await act(async () => byRole(own, "button", en("st_undelegate")).click());
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    expect((await p.ended()).phase).toBe("done");
    expect(await delegated(OWNER)).toBe(String(1000n * OST));
    expect(await lastTx(OWNER, "undelegate")).toEqual({ memo: stakeMemo("undelegate"), gas: 600_000 });
    await act(async () => byRole(p.dialog(), "button", en("wallet_dialog_close")).click());

    await p.tab(en("st_tab_delegate"));
    await vi.waitFor(
      async () => {
        await act(async () => byRole(p.view.host, "button", `${en("st_claim_reward")} ${short(validator)}`).click());
        expect(allByRole(document.body, "dialog")).toHaveLength(1);
      },
      { timeout: 20_000 },
    );
    await act(async () => byRole(p.dialog(), "button", en("st_claim_reward")).click());
    expect((await p.ended()).phase).toBe("done");
    expect(await lastTx(OWNER, "withdraw")).toEqual({ memo: CLAIM_REWARD_MEMO, gas: 600_000 });
    await act(async () => byRole(p.dialog(), "button", en("wallet_dialog_close")).click());
    await p.view.unmount();
  });

  it("refuses a delegation the balance cannot pay with its fee, and sends nothing", async () => {
    const p = await mount("poor");
    await typeInto(p.row().querySelector("input"), "1000");
    await act(async () => byRole(p.row(), "button", en("st_delegate")).click());
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    const end = await p.ended();
    expect(end).toMatchObject({ phase: "failed" });
    expect(end.text).toContain(en("st_err_balance"));
    expect(await delegated(POOR)).toBe("0");
    // The dialog left open follows a change of language, its title and message too.
    await act(async () => p.h.actions.mergeDesktop({ language: "zh" }));
    expect(p.dialog().textContent).toContain(t("zh", "st_err_balance"));
    expect(p.dialog().textContent).toContain(t("zh", "st_confirm_delegate"));
    expect(p.dialog().textContent).not.toContain(en("st_err_balance"));
    await p.view.unmount();
  });

  it("keeps the confirmation open when the payment check is declined, and fails when it lapsed before the work", async () => {
    const offPolicy = paymentAuth.setPolicy(() => "ask_pin");
    const offPrompt = paymentAuth.setPrompt(async () => false);
    const p = await mount();
    const before = await delegated(OWNER);
    await typeInto(p.row().querySelector("input"), "1000");
    await act(async () => byRole(p.row(), "button", en("st_delegate")).click());
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    await settle(20);
    expect(p.dialog().querySelector("[data-phase]")?.getAttribute("data-phase")).toBe("confirm");
    offPrompt();
    offPolicy();
    // Approved at the prompt, then no longer current when the work asks again.
    vi.spyOn(paymentAuth, "assert").mockImplementation(() => {
      throw new PaymentAuthCancelled("payment verification cancelled");
    });
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    const end = await p.ended();
    expect(end.phase).toBe("failed");
    expect(end.text).toContain(en("pay_auth_cancelled"));
    expect(await delegated(OWNER)).toBe(before);
    await p.view.unmount();
  });

  it("says the chain's refusal of a redemption larger than what is left", async () => {
    const p = await mount();
    await p.tab(en("st_my_delegations"));
    await vi.waitFor(() => expect(p.view.host.textContent).toContain("1000 ZELK"), { timeout: 20_000 });
    // Another client redeems most of it meanwhile: the page still knows 1000 ZELK.
    const api = new ChainApi(net.gateway);
    await submitStdTx(api, [msgUndelegate(accountBech32(OWNER), validator, String(900n * OST))], keyTxSigner(OWNER_KEY), await accountContext(api, OWNER), 600_000, "elsewhere");
    await vi.waitFor(async () => expect(await delegated(OWNER)).toBe(String(100n * OST)), { timeout: 20_000 });
    const own = [...p.view.host.querySelectorAll<HTMLElement>(`li[aria-label="${short(validator)}"]`)].find((li) => byRole(li, "button", en("st_undelegate")))!;
    await typeInto(own.querySelector("input"), "500");
    await act(async () => byRole(own, "button", en("st_undelegate")).click());
    await act(async () => byRole(p.dialog(), "button", en("wallet_confirm_send")).click());
    const end = await p.ended();
    expect(end.phase).toBe("failed");
    expect(end.text).toMatch(new RegExp(tf("en", "err_tx_failed_log", { what: en("tx_type_undelegate"), code: "\\d+", log: "" }).replace(/[()]/g, "\\$&")));
    expect(await delegated(OWNER)).toBe(String(100n * OST));
    await p.view.unmount();
  });

  it("closes an open confirmation when another wallet is chosen", async () => {
    const p = await mount();
    await typeInto(p.row().querySelector("input"), "1000");
    await act(async () => byRole(p.row(), "button", en("st_delegate")).click());
    expect(allByRole(document.body, "dialog")).toHaveLength(1);
    await act(async () => p.h.actions.selectWallet("poor"));
    await settle();
    expect(allByRole(document.body, "dialog")).toHaveLength(0);
    expect(p.h.store.getState().flow).toBeNull();
    await p.view.unmount();
  });
});
