// The token limits dialog over a fake gateway and EVM endpoint: a limit in token units sent
// behind its fingerprint, the refusals before anything is sent, the confirmed switch to all
// tokens and a revoked key's limits left alone.
import { act } from "react";
import { render } from "../../../../test/render";
import { clickOn, settle as settleTurns, typeInto } from "../../../../test/app/queries";
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { keyTxSigner } from "../../../../test/txSigner";
import { json } from "../../../testing/fakeFetch";
import { privateKeyAddress } from "../../../chain/tx/keys";
import { stringField, varintField } from "../../../chain/tx/protobuf";
import { t } from "../../../texts/translate";
import { agentKeyWrites } from "../../../app/flows/agentkeys/agentKeyWrites";
import { agentTokenReads, type AgentTokenLimits, type AgentTokenReads } from "../../../app/flows/agentkeys/agentTokenReads";
import type { AgentKeyServices } from "../../../app/services/agentKeyServices";
import { AgentTokenLimitsDialog, tokenLimitUnits } from "./AgentTokenLimitsDialog";

const WALLET_KEY = "0x" + "b1".repeat(32);
const WALLET = { address: privateKeyAddress(WALLET_KEY), name: "Main" };
const AGENT = privateKeyAddress("0x" + "b2".repeat(32));
const TOKEN = "0x" + "cd".repeat(20);

function setup() {
  const gw = localGateway([WALLET.address]);
  gw.net.script(
    `${LOCAL_GW}/agent-keys/${AGENT}/token-policies`,
    json(200, { token_mode: 0, policies: [{ token: TOKEN, per_action_limit: "1000000", daily_limit: "5000000", daily_used: "3000000" }] }),
  );
  gw.net.script(`${LOCAL_GW}/accounts/${WALLET.address}/tokens`, json(200, { tokens: [{ address: TOKEN, symbol: "USDX", balance: "9" }] }));
  // decimals() answers 6 for every call of the fake endpoint.
  gw.net.script(`${LOCAL_GW}/evm/`, json(200, { jsonrpc: "2.0", id: 1, result: "0x" + "6".padStart(64, "0") }));
  const fingerprints: string[] = [];
  const services = {
    txSigner: async () => keyTxSigner(WALLET_KEY),
    runPaid: async <T,>(fingerprint: string | undefined, op: () => Promise<T>) => (fingerprints.push(String(fingerprint)), op()),
  };
  return { gw, fingerprints, services };
}

// The token reads take a few timer turns each: twenty, 5 ms apart, let them finish.
const settle = () => settleTurns(20, 5);
const click = (el: Element | null | undefined) => clickOn(el, 20, 5);
const type = typeInto;
const q = (sel: string) => document.body.querySelector(sel);

async function open(s: ReturnType<typeof setup>, active = true) {
  const view = await render(
    <AgentTokenLimitsDialog
      locale="en"
      gatewayUrl={s.gw.api.getBaseUrl()}
      wallet={WALLET}
      agentAddress={AGENT}
      agentLabel="bot"
      agentActive={active}
      reads={agentTokenReads(s.gw.api, `${LOCAL_GW}/evm/`)}
      writes={agentKeyWrites(s.gw.api, s.services as unknown as AgentKeyServices)}
      onClose={() => {}}
      onChanged={() => {}}
    />,
  );
  await settle();
  return view;
}

describe("AgentTokenLimitsDialog", () => {
  it.each([
    ["-1", 6, "-1"],
    ["0", 6, "0"],
    ["1.5", 6, "1500000"],
    ["0.0000001", 6, null],
    ["-2", 6, null],
    ["0.0", 6, null],
  ])("tokenLimitUnits(%j, %i) is %j", (text, decimals, want) => {
    expect(tokenLimitUnits(text, decimals)).toBe(want);
  });

  it("saves a limit in token units behind its fingerprint", async () => {
    const s = setup();
    const view = await open(s);
    expect(q(".agent-token-row")!.textContent).toContain("1.0 per action / 5.0 per day");
    await click(q("[data-action=save-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "ak_tokens_token_load_first"));
    await type(q("input[name=token]"), "0x12");
    await click(q("[data-action=load-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "ak_tokens_token_bad"));
    // One letter's case turned in a mixed-case address: its checksum does not hold.
    await type(q("input[name=token]"), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD");
    await click(q("[data-action=load-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "wallet_err_address_checksum"));
    await type(q("input[name=token]"), TOKEN.toUpperCase().replace("0X", "0x"));
    await click(q("[data-action=load-token]"));
    expect((q("input[name=per-day]") as HTMLInputElement).value).toBe("5.0");
    await type(q("input[name=per-day]"), "2");
    await click(q("[data-action=save-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "ak_tokens_err_day_used"));
    await type(q("input[name=per-day]"), "abc");
    await click(q("[data-action=save-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "ak_tokens_err_amount"));
    expect(s.gw.sent()).toHaveLength(0);
    await type(q("input[name=per-day]"), "7.25");
    await click(q("[data-action=save-token]"));
    expect(s.fingerprints).toEqual([`token-policy:${AGENT}:${TOKEN}:1000000:7250000`]);
    const f = s.gw.sent()[0]!.messages[0]!.fields;
    expect([stringField(f, 3), stringField(f, 4), stringField(f, 5)]).toEqual([TOKEN, "1000000", "7250000"]);
    expect(q("[data-testid=ak-tokens-notice]")!.textContent).toBe(t("en", "ak_tokens_ok_save"));
    await view.unmount();
  });

  it("switches to all tokens only after the confirmation", async () => {
    const s = setup();
    const view = await open(s);
    await click(q("[data-action=to-all]"));
    expect(s.fingerprints).toEqual([]);
    await click(q(".agent-tokens-dialog dialog .danger-button") ?? document.body.querySelectorAll(".danger-button:not([data-action])")[0]);
    expect(s.fingerprints).toEqual([`token-mode:${AGENT}:all`]);
    expect(varintField(s.gw.sent()[0]!.messages[0]!.fields, 3)).toBe(1n);
    await view.unmount();
  });

  // The switch widens what the key may move and deletes nothing: its yes shows an opened lock.
  it("asks for the switch to all tokens with a yes that is not a deletion's", async () => {
    const s = setup();
    const view = await open(s);
    await click(q("[data-action=to-all]"));
    // The confirmation opens inside the limits dialog: the innermost dialog that asks.
    const asked = [...document.body.querySelectorAll("dialog[open]")].filter((d) => d.textContent?.includes(t("en", "ak_tokens_all_title"))).pop();
    const yes = [...(asked?.querySelectorAll("button") ?? [])].find((b) => b.textContent === t("en", "ak_tokens_to_all"));
    expect(yes?.querySelector("svg.lucide-lock-open")).not.toBeNull();
    expect(yes?.querySelector("svg.lucide-trash-2")).toBeNull();
    await view.unmount();
  });

  it("leaves a revoked or expired key's limits alone", async () => {
    const s = setup();
    const view = await open(s, false);
    await type(q("input[name=token]"), TOKEN);
    await click(q("[data-action=load-token]"));
    await click(q("[data-action=save-token]"));
    expect(q("[data-testid=ak-tokens-error]")!.textContent).toBe(t("en", "ak_tokens_err_key"));
    expect(s.fingerprints).toEqual([]);
    await view.unmount();
  });

  it("drops the limits read for a wallet it no longer shows", async () => {
    const answers: ((v: AgentTokenLimits) => void)[] = [];
    const reads: AgentTokenReads = { limits: () => new Promise((done) => answers.push(done)), token: async () => ({ symbol: "USDX", decimals: 6 }) };
    const writes = agentKeyWrites(setup().gw.api, setup().services as unknown as AgentKeyServices);
    const dialog = (wallet: typeof WALLET) => (
      <AgentTokenLimitsDialog
        locale="en"
        gatewayUrl={LOCAL_GW}
        wallet={wallet}
        agentAddress={AGENT}
        agentLabel="bot"
        agentActive
        reads={reads}
        writes={writes}
        onClose={() => {}}
        onChanged={() => {}}
      />
    );
    const limits = (mode: "all" | "whitelist"): AgentTokenLimits => ({ policies: { mode, policies: [] }, held: [], meta: new Map() });
    const view = await render(dialog(WALLET));
    await settle();
    await view.rerender(dialog({ address: AGENT, name: "Other" }));
    await settle();
    expect(answers).toHaveLength(2);
    await act(async () => answers[1]!(limits("whitelist")));
    await act(async () => answers[0]!(limits("all")));
    await settle();
    expect(q("[data-field=mode]")!.textContent).toBe(t("en", "ak_tokens_mode_whitelist"));
    await view.unmount();
  });
});
