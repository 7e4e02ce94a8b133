// A signed storage action against a fake gateway: it ends at its block's result, sends once more
// with more gas when the block runs out of it, and fails with the chain's text otherwise; the
// confirmation runs it once and ends the dialog with its message.
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { keyTxSigner } from "../../../../test/txSigner";
import { json } from "../../../testing/fakeFetch";
import { accountBech32 } from "../../../chain/tx/addresses";
import { privateKeyAddress } from "../../../chain/tx/keys";
import { msgRenewDeal } from "../../../chain/tx/messages";
import { paidRunOver } from "../../services/paidRun";
import { PaymentAuthGate } from "../../../security/paymentAuth";
import type { OpFlow } from "../../../ui/opFlow";
import { confirmAndRun, runStorageAction, type FlowHost } from "./storageAction";

const KEY = "0x" + "71".repeat(32);
const OWNER = privateKeyAddress(KEY);
const ID = "ab".repeat(32);

function host() {
  let flow: OpFlow | null = null;
  const seen: string[] = [];
  const h: FlowHost = {
    locale: "en",
    show: (f) => {
      flow = f;
      if (f) seen.push(f.phase);
    },
    change: (patch) => {
      if (!flow) return;
      flow = { ...flow, ...patch };
      seen.push(`${flow.phase}${flow.current ? `:${flow.current}` : ""}`);
    },
  };
  return { h, seen, flow: () => flow };
}

function setup(results: unknown[]) {
  const gw = localGateway([OWNER]);
  gw.net.script(`${LOCAL_GW}/txs/ABCD/result`, ...results.map((r) => json(200, r)));
  const request = (extra = {}) => ({
    api: gw.api,
    runPaid: paidRunOver(new PaymentAuthGate()),
    address: OWNER,
    signer: async () => keyTxSigner(KEY),
    memo: "zelk-renew",
    what: "renew_deal" as const,
    gasLimit: 660_000,
    messages: () => [msgRenewDeal(accountBech32(OWNER), ID, 90 * 86_400)],
    summary: { action: "Renew", facts: [{ label: "File", value: "notes.pdf" }] },
    ...extra,
  });
  return { gw, request };
}

describe("runStorageAction", () => {
  it("ends once the block has the transaction with code 0", async () => {
    const { gw, request } = setup([{ code: 0 }]);
    const { h, seen } = host();
    h.show({ phase: "confirm", title: "Renew" });
    await expect(runStorageAction(h, request())).resolves.toBe("Renewed");
    expect(seen).toEqual(["confirm", "running:context", "running:sign"]);
    const sent = gw.sent();
    expect(sent.map((t) => [t.memo, t.gas])).toEqual([["zelk-renew", 660_000n]]);
    expect(sent[0]!.messages[0]!.typeUrl).toBe("/zelk.storage.MsgRenewDeal");
  });

  it("shows its PIN prompt what it signs, with its gas limit for the fee", async () => {
    const { request } = setup([{ code: 0 }]);
    const gate = new PaymentAuthGate();
    gate.setPolicy(() => "ask_pin");
    const shown: unknown[] = [];
    gate.setPrompt(async (_mode, summary) => (shown.push(summary), true));
    await runStorageAction(host().h, request({ runPaid: paidRunOver(gate) }));
    expect(shown).toEqual([{ action: "Renew", facts: [{ label: "File", value: "notes.pdf" }], gasLimit: 660_000 }]);
  });

  it("sends once more with the block's gas doubled when the block runs out of gas", async () => {
    const { gw, request } = setup([{ code: 11, codespace: "sdk", log: "out of gas in location: WritePerByte; gasWanted: 300000, gasUsed: 300748: out of gas" }, { code: 0 }]);
    await expect(runStorageAction(host().h, request({ gasLimit: 300_000, after: async () => "done" }))).resolves.toBe("done");
    expect(gw.sent().map((t) => t.gas)).toEqual([300_000n, 601_496n]);
  });

  it.each([
    ["a refusal in the block", [{ code: 5, codespace: "zelk", log: "intent lifecycle transition is invalid" }], /code 5.*intent lifecycle transition is invalid/],
    [
      "out of gas twice",
      [
        { code: 11, log: "out of gas; gasUsed: 400000" },
        { code: 11, log: "out of gas; gasUsed: 900000" },
      ],
      /out of gas/,
    ],
  ])("fails with the chain's text on %s", async (_name, results, text) => {
    const { gw, request } = setup(results);
    let after = false;
    await expect(runStorageAction(host().h, request({ after: async () => ((after = true), "") }))).rejects.toThrow(text);
    expect(after).toBe(false);
    expect(gw.sent().length).toBe(results.length);
  });

  it("fails without a signer before anything is sent", async () => {
    const { gw, request } = setup([{ code: 0 }]);
    await expect(runStorageAction(host().h, request({ signer: async () => null }))).rejects.toThrow("wallet is locked");
    expect(gw.sent()).toEqual([]);
  });
});

describe("confirmAndRun", () => {
  it("runs once however often it is confirmed and ends done with the message", async () => {
    const { h, flow } = host();
    let runs = 0;
    const ended = confirmAndRun(h, { title: "Renew", rows: [], note: "n", confirmLabel: "Go" }, async () => ((runs += 1), "Renewed"));
    flow()!.onConfirm!();
    flow()!.onConfirm!();
    await expect(ended).resolves.toBe(true);
    expect(runs).toBe(1);
    expect(flow()).toMatchObject({ phase: "done", message: "Renewed" });
  });

  it("ends failed with the friendly text, and a close before confirming ends it unrun", async () => {
    const failed = host();
    const ended = confirmAndRun(failed.h, { title: "T", rows: [], note: "", confirmLabel: "Go" }, async () => {
      throw new Error("insufficient funds: 1wei is smaller than 2wei");
    });
    failed.flow()!.onConfirm!();
    await expect(ended).resolves.toBe(false);
    expect(failed.flow()?.phase).toBe("failed");
    expect(String(failed.flow()?.message)).not.toBe("");
    const closed = host();
    const unrun = confirmAndRun(closed.h, { title: "T", rows: [], note: "", confirmLabel: "Go" }, async () => "never");
    closed.flow()!.onClose!();
    await expect(unrun).resolves.toBe(false);
    expect(closed.flow()).toBeNull();
  });
});
