// A stake transaction against a fake gateway ends at its block's result, not at the broadcast.
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { json } from "../../../testing/fakeFetch";
import { keyTxSigner } from "../../../../test/txSigner";
import { accountBech32 } from "../../../chain/tx/addresses";
import { privateKeyAddress } from "../../../chain/tx/keys";
import { msgDeregisterMiner } from "../../../chain/tx/messages";
import { accountContext } from "../../../chain/tx/submit";
import { sendStakeTx } from "./stakeTx";

const KEY = "0x" + "72".repeat(32);
const OWNER = privateKeyAddress(KEY);

async function send(results: [number, unknown][]) {
  const gw = localGateway([OWNER]);
  gw.net.script(`${LOCAL_GW}/txs/ABCD/result`, ...results.map(([status, body]) => json(status, body)));
  const context = await accountContext(gw.api, OWNER);
  const sent = sendStakeTx(gw.api, "deregister miner", msgDeregisterMiner(accountBech32(OWNER)), keyTxSigner(KEY), context, "zelk-redeem");
  return { gw, sent };
}

describe("sendStakeTx", () => {
  it("waits while the block does not have the transaction yet, then ends at code 0", async () => {
    const { gw, sent } = await send([
      [404, { error: "not found" }],
      [200, { code: 0 }],
    ]);
    await expect(sent).resolves.toBeUndefined();
    expect(gw.net.calls.filter((c) => c.url.endsWith("/txs/ABCD/result")).length).toBe(2);
    expect(gw.sent().map((t) => t.messages[0]!.typeUrl)).toEqual(["/zelk.storage.MsgDeregisterMiner"]);
  });

  it("fails with the chain's text when the block refuses it", async () => {
    const { sent } = await send([[200, { code: 5, codespace: "zelk", log: "miner has stored data" }]]);
    await expect(sent).rejects.toThrow(/miner has stored data/);
  });
});
