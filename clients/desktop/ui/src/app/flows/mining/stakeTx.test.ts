// A stake transaction against a fake gateway ends at its block's result, not at the broadcast.
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { json } from "../../../testing/fakeFetch";
import { keyTxSigner } from "../../../../test/txSigner";
import { accountBech32 } from "../../../chain/tx/addresses";
import { privateKeyAddress } from "../../../chain/tx/keys";
import { msgDeregisterMiner } from "../../../chain/tx/messages";
import { accountContext } from "../../../chain/tx/submit";
import { sendErrorPhrase } from "../../../format/errors";
import { say } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import { sendStakeTx } from "./stakeTx";

const KEY = "0x" + "72".repeat(32);
const OWNER = privateKeyAddress(KEY);

async function send(results: [number, unknown][]) {
  const gw = localGateway([OWNER]);
  gw.net.script(`${LOCAL_GW}/txs/ABCD/result`, ...results.map(([status, body]) => json(status, body)));
  const context = await accountContext(gw.api, OWNER);
  const sent = sendStakeTx(gw.api, "deregister_miner", msgDeregisterMiner(accountBech32(OWNER)), keyTxSigner(KEY), context, "zelk-redeem");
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

  it("says what the chain refused in the reader's language, with the chain's own log as it is", async () => {
    const { sent } = await send([[200, { code: 5, codespace: "zelk", log: "miner has stored data" }]]);
    const said = sendErrorPhrase(await sent.catch((err: unknown) => err));
    for (const locale of ["en", "zh"] as const) {
      const want = tf(locale, "err_tx_failed_log", { what: t(locale, "tx_type_deregister_miner"), code: 5, log: "miner has stored data" });
      expect(say(locale, said)).toBe(want);
    }
    expect(say("en", said)).not.toMatch(/\p{Script=Han}/u);
    expect(say("zh", said)).toMatch(/\p{Script=Han}/u);
  });

  it("says a refusal the chain words as a known one in that one's words", async () => {
    const { sent } = await send([[200, { code: 5, codespace: "sdk", log: "spendable balance 1uzelk is smaller than 2uzelk: insufficient funds" }]]);
    expect(say("zh", sendErrorPhrase(await sent.catch((err: unknown) => err)))).toBe(t("zh", "wallet_err_chain_insufficient"));
  });
});
