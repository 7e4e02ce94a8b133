import { act } from "react";
import { GW, harness, Hooks } from "../../../../test/app/rootHarness";
import { keyTxSigner } from "../../../../test/txSigner";
import type { RootServices } from "../../services/rootServices";
import { PaymentAuthCancelled } from "../../../security/paymentAuth";
import type { TokenRow } from "../../../pages/wallets/tokenRows";
import type { FeeEstimate } from "../../../pages/wallets/sendModel";
import type { ChainApi } from "../../../chain/chainApi";
import { loadWalletOverview, peekWalletOverview } from "../../../chain/overviews";
import { type Transfers, useTransfer } from "./useTransfer";

const KEY = "0x" + "4c".repeat(32);
const signer = keyTxSigner(KEY);
const ME = signer.addressHex;
const BOB = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const FUSD: TokenRow = { contract: "0x7e57000000000000000000000000000000000001", symbol: "FUSD", name: "", decimals: 6, balance: "20", custom: false };
const wallet = { id: "w", name: "Main", address: ME, privateKey: "safe:x", createdAt: 1 };

// The gateway's EVM endpoint: a balance of 20 FUSD, and a receipt that is `receipt` (none:
// never mined).
function evm(receipt: unknown) {
  const methods: string[] = [];
  const fetchImpl = async (url: string | URL | Request, init?: RequestInit) => {
    expect(String(url)).toBe(`${GW}/evm/`);
    const { id, method } = JSON.parse(String(init?.body)) as { id: number; method: string };
    methods.push(method);
    const answers: Record<string, unknown> = {
      eth_call: "0x" + 20_000_000n.toString(16).padStart(64, "0"),
      eth_chainId: "0x1f",
      eth_getTransactionCount: "0x0",
      eth_gasPrice: "0x1",
      eth_sendRawTransaction: "0x" + "ab".repeat(32),
      eth_getTransactionReceipt: receipt,
    };
    return new Response(JSON.stringify({ jsonrpc: "2.0", id, result: answers[method] ?? null }));
  };
  return { methods, fetchImpl };
}

async function mounted(services: Partial<RootServices>) {
  const h = harness({ desktop: { wallets: [wallet], selectedWalletId: "w" }, services: { txSigner: async () => signer, ...services } });
  let transfers: Transfers | undefined;
  await h.mount(<Hooks run={() => void (transfers = useTransfer())} />);
  return { ...h, transfers: () => transfers! };
}

describe("the token transfer flow", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("a confirmed transfer adds the payee and records a notification", async () => {
    // The payee is a wallet whose overview was read a moment ago: its next visit reads again.
    const empty = async () => ({});
    const api = { getAccount: empty, listAccountTokens: empty, listAccountTxs: empty, listUploadSessions: empty, getFeeMarket: empty } as unknown as ChainApi;
    const payee = { api, address: BOB, chainUrl: GW, customTokens: [], fetchCustomTokenKv: empty, formatError: String };
    await loadWalletOverview(payee);
    expect(peekWalletOverview(payee)).toBeDefined();
    const rpc = evm({ status: "0x1" });
    vi.stubGlobal("fetch", rpc.fetchImpl);
    const fingerprints: string[] = [];
    const h = await mounted({ runPaid: (f, op) => (fingerprints.push(String(f)), op()) });
    const out = await act(() => h.transfers().sendToken(wallet, { to: BOB, amount: "12.5", token: FUSD }));
    expect(out).toMatchObject({ ok: true, title: "Token sent", message: "12.5 FUSD → 0x8617...070D", hash: "0x" + "ab".repeat(32) });
    expect(fingerprints).toEqual([`erc20:${ME.toLowerCase()}:${FUSD.contract}:${BOB.toLowerCase()}:12.5`]);
    expect(h.store.getState().desktop.contacts).toEqual([expect.objectContaining({ address: BOB, name: "Payee 0x8617" })]);
    expect(h.store.getState().notifications.map((n) => n.title)).toEqual(["Sent 12.5 FUSD"]);
    expect(peekWalletOverview(payee)).toBeUndefined();
  });

  it("a transfer never mined is pending: a notification, but no payee", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    vi.stubGlobal("fetch", evm(null).fetchImpl);
    const h = await mounted({});
    const sending = h.transfers().sendToken(wallet, { to: BOB, amount: "1", token: FUSD });
    await act(async () => void (await vi.advanceTimersByTimeAsync(31_000)));
    await expect(sending).resolves.toMatchObject({ ok: false, pending: true, title: "Waiting for confirmation" });
    expect(h.store.getState().desktop.contacts).toEqual([]);
    expect(h.store.getState().notifications).toHaveLength(1);
  });

  it("a reverted transfer records nothing; more than the chain's balance is refused unsigned", async () => {
    const rpc = evm({ status: "0x0" });
    vi.stubGlobal("fetch", rpc.fetchImpl);
    const h = await mounted({});
    const reverted = await act(() => h.transfers().sendToken(wallet, { to: BOB, amount: "1", token: FUSD }));
    expect(reverted).toMatchObject({ ok: false, pending: false, message: "The transaction was reverted on chain; nothing was transferred." });
    expect(h.store.getState().notifications).toHaveLength(0);
    rpc.methods.length = 0;
    const refused = await act(() => h.transfers().sendToken(wallet, { to: BOB, amount: "20.000001", token: { ...FUSD, balance: "100" } }));
    expect(refused).toMatchObject({ message: "Insufficient token balance" });
    expect(rpc.methods).toEqual(["eth_call"]);
  });

  it("a cancelled PIN fails with the gate's text and sends nothing", async () => {
    const rpc = evm({ status: "0x1" });
    vi.stubGlobal("fetch", rpc.fetchImpl);
    const h = await mounted({ runPaid: async () => Promise.reject(new PaymentAuthCancelled("Signature cancelled")) });
    const cancelled = await act(() => h.transfers().sendToken(wallet, { to: BOB, amount: "1", token: FUSD }));
    expect(cancelled).toMatchObject({ ok: false, title: "Transfer failed", message: "Signature cancelled" });
    expect(rpc.methods).toEqual([]);
  });
});

describe("the ZELK transfer flow", () => {
  const FEE: FeeEstimate = { gas: 200_000n, total: 200_000n };
  // A gateway whose status has `chainId` and whose account of the sender holds `balance` wei;
  // the paths it was asked, in order.
  function gateway(chainId: unknown, balance: bigint) {
    const asked: string[] = [];
    const fetchImpl = async (url: string | URL | Request) => {
      const path = new URL(String(url)).pathname;
      asked.push(path);
      if (path === "/status") return new Response(JSON.stringify(chainId === undefined ? {} : { chain_id: chainId, height: "9" }));
      if (path === `/accounts/${ME}`) return new Response(JSON.stringify({ address: ME, balance: balance.toString(), nonce: 0, account_number: 3 }));
      return new Response("{}", { status: 404 });
    };
    return { asked, fetchImpl };
  }

  async function sending(gw: ReturnType<typeof gateway>) {
    const h = harness({ desktop: { wallets: [wallet], selectedWalletId: "w" }, fetchImpl: gw.fetchImpl, services: { txSigner: async () => signer } });
    let transfers: Transfers | undefined;
    await h.mount(<Hooks run={() => void (transfers = useTransfer())} />);
    return { h, send: (wei: bigint, onAccount?: (a: unknown) => void) => act(() => transfers!.sendNative(wallet, { to: BOB, wei, fee: FEE }, onAccount)) };
  }

  it.each([
    ["no chain id", undefined],
    ["an empty chain id", "  "],
    ["a chain id that is not text", 7],
  ])("refuses to sign without the chain's id: %s", async (_name, chainId) => {
    const gw = gateway(chainId, 10n ** 20n);
    const { h, send } = await sending(gw);
    const out = await send(10n ** 18n);
    expect(out).toMatchObject({ ok: false, title: "Transaction failed", message: "Chain id unavailable, cannot sign" });
    expect(gw.asked.filter((p) => p.startsWith("/txs") || p.startsWith("/tx"))).toEqual([]);
    expect(h.store.getState().notifications).toHaveLength(0);
  });

  it("reads the balance again before signing: too little on the chain now is refused and the fresh account shown", async () => {
    const gw = gateway("zelk-testnet-v2", 10n ** 18n);
    const { h, send } = await sending(gw);
    const seen: unknown[] = [];
    const out = await send(10n ** 18n, (account) => seen.push(account));
    expect(out).toMatchObject({ ok: false, message: "Insufficient balance: the amount plus fees exceed the available balance" });
    expect(seen).toEqual([expect.objectContaining({ balance: (10n ** 18n).toString() })]);
    expect(gw.asked).toEqual(expect.arrayContaining(["/status", `/accounts/${ME}`]));
    expect(gw.asked.filter((p) => p.startsWith("/txs") || p.startsWith("/tx"))).toEqual([]);
    expect(h.store.getState().desktop.contacts).toEqual([]);
  });
});
