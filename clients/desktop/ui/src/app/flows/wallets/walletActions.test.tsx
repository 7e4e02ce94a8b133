// The wallet page's import and faucet through the root's store, over the fake shell's secret
// store and a scripted gateway: an import of a wallet already on the device is refused, a double
// click imports once; the faucet claims for the wallet the page shows, in the operation queue,
// and says what it got or why it failed.
import { act } from "react";
import { harness, Hooks } from "../../../../test/app/rootHarness";
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";
import type { WalletRecord } from "../../../state/types";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { tf } from "../../../texts/translate";
import type { FetchLike } from "../../../chain/http/exchange";
import { useWalletActions, type WalletActions } from "./useWalletActions";
import { selectNoticeText } from "../../store/selectors";

const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const KEY_ADDRESS = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

async function setup(wallets: WalletRecord[], selectedWalletId: string, fetchImpl?: FetchLike) {
  useFakeBridge();
  const queued: number[] = [];
  const h = harness({
    desktop: { wallets, selectedWalletId },
    fetchImpl,
    services: {
      runUnpaid: async (op) => {
        queued.push(1);
        return op();
      },
    },
  });
  let run: WalletActions | undefined;
  const view = await h.mount(<Hooks run={() => void (run = useWalletActions())} />);
  return { h, actions: () => run!, view, queued };
}

const wallet = (id: string, address: string, name = id): WalletRecord => ({ id, name, address, privateKey: "", createdAt: 0 });

describe("importing a wallet", () => {
  const phraseAddress = deriveSigningKeyFromMnemonic(PHRASE, 0).address;
  it.each([
    ["its phrase", PHRASE, phraseAddress.toLowerCase()],
    ["its private key, the address written in capitals", KEY, KEY_ADDRESS.toUpperCase().replace("0X", "0x")],
  ])("refuses a wallet already on the device: %s", async (_name, text, held) => {
    const { h, actions, view } = await setup([wallet("w1", held, "Savings")], "w1");
    let done: boolean | undefined;
    await act(async () => {
      done = await actions().importText(text, "");
    });
    expect(done).toBe(false);
    expect(h.store.getState().desktop.wallets).toHaveLength(1);
    expect(selectNoticeText(h.store.getState())).toBe(tf("en", "wallet_err_import_exists", { name: "Savings" }));
    expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });

  it("imports once on a double click, busy while it seals", async () => {
    const { h, actions, view } = await setup([], "");
    let answers: boolean[] = [];
    await act(async () => {
      const first = actions().importText(KEY, "Cold");
      expect(h.store.getState().busy).toBe("wallet-import");
      answers = await Promise.all([first, actions().importText(KEY, "Cold")]);
    });
    expect(answers).toEqual([true, false]);
    const wallets = h.store.getState().desktop.wallets;
    expect(wallets.map((w) => [w.name, w.address.toLowerCase()])).toEqual([["Cold", KEY_ADDRESS]]);
    expect(h.store.getState().desktop.selectedWalletId).toBe(wallets[0]!.id);
    expect(h.store.getState().busy).toBe("");
    // And again later: the same wallet is refused.
    await act(async () => {
      answers = [await actions().importText(KEY, "")];
    });
    expect(answers).toEqual([false]);
    expect(h.store.getState().desktop.wallets).toHaveLength(1);
    await view.unmount();
  });
});

describe("the faucet", () => {
  const A = "0x1111111111111111111111111111111111111111";
  const B = "0x2222222222222222222222222222222222222222";
  function gateway(reply: (address: string) => Response) {
    const asked: string[] = [];
    const fetchImpl: FetchLike = async (url, init) => {
      if (new URL(String(url)).pathname !== "/faucet") return new Response("{}", { status: 404 });
      const address = (JSON.parse(String(init?.body)) as { address: string }).address;
      asked.push(address);
      return reply(address);
    };
    return { asked, fetchImpl };
  }

  it("claims for the first wallet when none is selected, in the queue, and names the next claim", async () => {
    const next = 1_900_000_000;
    const gw = gateway(() => new Response(JSON.stringify({ ost_amount: "5", next_claim_at: next })));
    const { h, actions, view, queued } = await setup([wallet("w1", A), wallet("w2", B)], "gone", gw.fetchImpl);
    await act(async () => actions().faucet());
    expect(gw.asked).toEqual([A]);
    expect(queued).toEqual([1]);
    const quota = tf("en", "faucet_quota", { time: new Date(next * 1000).toLocaleString("en-US") });
    expect(selectNoticeText(h.store.getState())).toBe(tf("en", "faucet_ok", { ost: "5", quota }));
    expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });

  it.each([
    ["claims left in its window", { claims_left: 2 }, (time: string) => `Claimed 5 ZELK. Claims left until ${time}: 2.`],
    ["none left", { claims_left: 0 }, (time: string) => `Claimed 5 ZELK. Next claim at ${time}.`],
    ["no count", {}, (time: string) => `Claimed 5 ZELK. Next claim at ${time}.`],
  ] as const)("says the faucet's own rule after a claim: %s", async (_name, extra, said) => {
    const next = 1_900_000_000;
    const gw = gateway(() => new Response(JSON.stringify({ ost_amount: "5", next_claim_at: next, ...extra })));
    const { h, actions, view } = await setup([wallet("w1", A)], "w1", gw.fetchImpl);
    await act(async () => actions().faucet());
    expect(selectNoticeText(h.store.getState())).toBe(said(new Date(next * 1000).toLocaleString("en-US")));
    await view.unmount();
  });

  it("claims for the selected wallet and says why a claim failed", async () => {
    const gw = gateway(() => new Response(JSON.stringify({ error: "faucet limit reached for this IP" }), { status: 429 }));
    const { h, actions, view } = await setup([wallet("w1", A), wallet("w2", B)], "w2", gw.fetchImpl);
    await act(async () => actions().faucet());
    expect(gw.asked).toEqual([B]);
    expect(selectNoticeText(h.store.getState())).toBe(tf("en", "faucet_failed", { reason: "faucet limit reached for this IP" }));
    expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });

  it("does nothing without a wallet", async () => {
    const gw = gateway(() => new Response("{}"));
    const { h, actions, view } = await setup([], "", gw.fetchImpl);
    await act(async () => actions().faucet());
    expect(gw.asked).toEqual([]);
    expect(selectNoticeText(h.store.getState())).toBe("");
    await view.unmount();
  });
});
