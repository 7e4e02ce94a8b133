// The deal actions on the selected wallet, as the detail panel's buttons start them: a renewal to
// permanent storage holds its busy tag until its block is in and leaves the file permanent; a
// top-up of nothing and a delete whose storage order cannot be read stop before any dialog.
import { act } from "react";
import { noticeText } from "../../../../test/app/notice";
import { Deferred } from "../../../../test/app/deferred";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { keyTxSigner } from "../../../../test/txSigner";
import { privateKeyAddress } from "../../../chain/tx/keys";
import type { FetchLike } from "../../../chain/http/exchange";
import { json } from "../../../testing/fakeFetch";
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { t } from "../../../texts/translate";
import { useDealActions, type DealActions } from "./useDealActions";

const KEY = "0x" + "72".repeat(32);
const OWNER = privateKeyAddress(KEY);
const ID = "cd".repeat(32);
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const file = { id: "asset_1", intentId: ID, fileName: "ledger.csv", fileSize: 4096 };

function setup(language: "en" | "zh" = "en") {
  const gw = localGateway([OWNER]);
  gw.net.script(`${LOCAL_GW}/txs/ABCD/result`, json(200, { code: 0 }));
  gw.net.script(`${LOCAL_GW}/intents/${ID}`, json(200, { intent_id: ID, status: "finalized", expires_at_unix: 0 }));
  const block = new Deferred<void>();
  // The block's answer waits until the test lets it through.
  const fetchImpl: FetchLike = async (url, init) => {
    if (url.endsWith("/txs/ABCD/result")) await block.promise;
    return gw.net.fetch(url, init);
  };
  const h = harness({
    desktop: { wallets, selectedWalletId: "w1", language, assets: [{ ...file, status: "active", storageClass: "standard", duration: 90 * 86_400 }] },
    fetchImpl,
    services: { txSigner: async () => keyTxSigner(KEY) },
  });
  return { h, gw, block };
}

describe("the deal actions", () => {
  it("renewing to permanent storage holds its busy tag until the block is in, then leaves the file permanent", async () => {
    const { h, gw, block } = setup();
    let deals!: DealActions;
    const view = await h.mount(<Hooks run={() => void (deals = useDealActions())} />);
    let ended!: Promise<boolean>;
    await act(async () => void (ended = deals.renew(file, 0)));
    const flow = h.store.getState().flow!;
    expect(flow.rows?.map((r) => `${r.label}=${String(r.value)}`)).toEqual(["File=ledger.csv", "Duration=Forever"]);
    expect(h.store.getState().busy).toBe("");
    await act(async () => flow.onConfirm!());
    await settle();
    expect(h.store.getState().busy).toBe("renew");
    block.resolve();
    await act(async () => void (await ended));
    expect(h.store.getState().flow).toMatchObject({ phase: "done", message: t("en", "data_renew_permanent_ok") });
    expect(h.store.getState().busy).toBe("");
    expect(h.store.getState().desktop.assets[0]).toMatchObject({ storageClass: "permanent", duration: 0, status: "active" });
    expect(gw.sent()).toHaveLength(1);
    expect(gw.sent()[0]!.memo).toBe("zelk-renew");
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("refuses a top-up of 0 before any dialog (%s)", async (language) => {
    const { h, gw } = setup(language);
    let deals!: DealActions;
    const view = await h.mount(<Hooks run={() => void (deals = useDealActions())} />);
    for (const amount of ["0", "0.000", "-1", "abc"]) {
      await act(async () => void (await deals.topUp(file, amount)));
      expect(noticeText(h, language)).toBe(t(language, "wallet_err_amount"));
      expect(h.store.getState().flow).toBeNull();
    }
    expect(gw.sent()).toEqual([]);
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("a delete whose storage order cannot be read says so and sends nothing (%s)", async (language) => {
    const { h, gw } = setup(language);
    gw.net.script(`${LOCAL_GW}/intents/${ID}`, { fail: "network" });
    let deals!: DealActions;
    const view = await h.mount(<Hooks run={() => void (deals = useDealActions())} />);
    await act(async () => void (await deals.deleteStored(file)));
    expect(noticeText(h, language)).toBe(t(language, "data_delete_not_read"));
    expect(noticeText(h, language)).not.toBe(t(language, "data_not_read"));
    expect(h.store.getState().flow).toBeNull();
    expect(gw.sent()).toEqual([]);
    await view.unmount();
  });
});
