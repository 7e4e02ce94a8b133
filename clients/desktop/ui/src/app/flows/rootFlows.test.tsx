// The root's background flows over a scripted gateway: late answers dropped, lists emptied on a
// wallet switch, wallet keys unlocked only after the start-up lock, no transaction sent by itself.
import { act } from "react";
import { Deferred } from "../../../test/app/deferred";
import { GW, Hooks, harness, settle } from "../../../test/app/rootHarness";
import { useChainApi } from "./chain/useChainApi";
import { CHAIN_STATUS_POLL_MS, useChainStatus } from "./chain/useChainStatus";
import { intentListsOf, useUserIntents } from "./userIntents/useUserIntents";
import { useWalletKeys } from "./walletKeys/useWalletKeys";
import { useRootFlows } from "../useRootFlows";
import { RootFlows } from "../RootFlows";
import { desktopBridge } from "../../bridge/install";
import { useFakeBridge } from "../../testing/fakeBridge";
import { until } from "../../../test/app/queries";
import { useKeptShardDownloads } from "./downloads/useKeptShardDownloads";

const A = "0xaaaa000000000000000000000000000000000001";
const B = "0xbbbb000000000000000000000000000000000002";
const wallets = [
  { id: "w1", name: "One", address: A, privateKey: "safe:x", createdAt: 1 },
  { id: "w2", name: "Two", address: B, privateKey: "safe:y", createdAt: 2 },
];

// A gateway whose answers the test releases one by one, recording every request.
function scriptedGateway() {
  const seen: string[] = [];
  const waiting: { path: string; release: Deferred<Response> }[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    const u = new URL(url);
    seen.push(`${init?.method ?? "GET"} ${u.origin}${u.pathname}${u.search}`);
    const release = new Deferred<Response>();
    waiting.push({ path: `${u.origin}${u.pathname}${u.search}`, release });
    return release.promise;
  };
  const answer = async (prefix: string, body: unknown, status = 200) => {
    const at = waiting.findIndex((w) => w.path.startsWith(prefix));
    if (at < 0) throw new Error(`no request for ${prefix}; waiting: ${waiting.map((w) => w.path).join(", ")}`);
    const [w] = waiting.splice(at, 1);
    w!.release.resolve(new Response(JSON.stringify(body), { status }));
    await settle();
  };
  return { seen, waiting, fetchImpl, answer };
}

const intent = (id: string, user: string) => ({ intent_id: id, user, status: "finalized", storage_status: "active", file_name: `${id}.txt`, file_size: 10, created_at_unix: 100 });

describe("chain status", () => {
  it("shows the status, drops it on failure, and drops a late answer of a replaced gateway", async () => {
    const gw = scriptedGateway();
    const h = harness({ fetchImpl: gw.fetchImpl });
    const view = await h.mount(
      <Hooks
        run={() => {
          useChainApi();
          useChainStatus();
        }}
      />,
    );
    await settle();
    await gw.answer(`${GW}/status`, { height: 41, chain_id: "c" });
    expect(h.store.getState().chainStatus).toMatchObject({ height: 41 });
    await act(async () => h.actions.refreshChainStatus());
    await settle();
    await gw.answer(`${GW}/status`, { error: "not here" }, 404);
    await vi.waitFor(() => expect(h.store.getState().chainStatus).toBeNull());
    // A read in flight when the chain URL changes never writes.
    await act(async () => h.actions.refreshChainStatus());
    await settle();
    const stale = gw.waiting.find((w) => w.path === `${GW}/status`);
    expect(stale).toBeDefined();
    await act(async () => h.actions.mergeDesktop({ chainUrl: "http://other.test" }));
    await settle();
    stale!.release.resolve(new Response(JSON.stringify({ height: 99 }), { status: 200 }));
    await settle();
    expect(h.store.getState().chainStatus).toBeNull();
    expect(h.store.getState().chainApi.getBaseUrl()).toBe("http://other.test");
    await view.unmount();
  });

  it("polls every 15 s", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const gw = scriptedGateway();
    const h = harness({ fetchImpl: gw.fetchImpl });
    const view = await h.mount(<Hooks run={useChainStatus} />);
    await settle();
    const reads = () => gw.seen.filter((s) => s.endsWith("/status")).length;
    expect(reads()).toBe(1);
    await act(async () => vi.advanceTimersByTime(CHAIN_STATUS_POLL_MS - 1));
    expect(reads()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(reads()).toBe(2);
    await view.unmount();
    vi.useRealTimers();
  });
});

describe("user intents", () => {
  it("switching wallets empties the lists at once and drops the old wallet's late answer", async () => {
    const gw = scriptedGateway();
    const h = harness({ fetchImpl: gw.fetchImpl, desktop: { wallets, selectedWalletId: "w1" } });
    const view = await h.mount(<Hooks run={useUserIntents} />);
    await settle();
    await gw.answer(`${GW}/user-intents?user=${A}`, { intents: [intent("i-a", A)] });
    expect(h.store.getState().chainAssets.map((c) => c.intentId)).toEqual(["i-a"]);
    await act(async () => h.actions.mergeDesktop({ assets: [] }));
    await act(async () => h.actions.refreshIntents());
    await settle();
    const late = gw.waiting.find((w) => w.path === `${GW}/user-intents?user=${A}`)!;
    await act(async () => h.actions.selectWallet("w2"));
    expect(h.store.getState().chainAssets).toEqual([]);
    late.release.resolve(new Response(JSON.stringify({ intents: [intent("i-late", A)] }), { status: 200 }));
    await settle();
    expect(h.store.getState().chainAssets).toEqual([]);
    await gw.answer(`${GW}/user-intents?user=${B}`, { intents: [intent("i-b", B)] });
    expect(h.store.getState().chainAssets.map((c) => c.intentId)).toEqual(["i-b"]);
    expect(h.store.getState().intentsLoading).toBe(false);
    await view.unmount();
  });
});

describe("wallet keys", () => {
  it("stay locked while the lock stands and open once it is passed, again after each lock", async () => {
    const h = harness({ desktop: { wallets }, facts: { pinConfigured: true, startupLock: true } });
    const view = await h.mount(<Hooks run={useWalletKeys} />);
    await settle();
    expect(h.services.unlocked).toEqual([]);
    await act(async () => h.actions.unlock());
    await settle();
    expect(h.services.unlocked).toEqual([A, B]);
    // "Lock now" wipes every key in the native signer: the next unlock opens them all again.
    await act(async () => h.actions.lock());
    await settle();
    expect(h.services.unlocked).toEqual([A, B]);
    await act(async () => h.actions.unlock());
    await settle();
    expect(h.services.unlocked).toEqual([A, B, A, B]);
    await view.unmount();
  });

  it("open at start without a PIN", async () => {
    const h = harness({ desktop: { wallets } });
    const view = await h.mount(<Hooks run={useWalletKeys} />);
    await settle();
    expect(h.services.unlocked).toEqual([A, B]);
    await view.unmount();
  });
});

describe("the root's flows together", () => {
  it("send no transaction and ask no payment when wallets are selected", async () => {
    const seen: string[] = [];
    const fetchImpl = async (url: string, init?: RequestInit) => {
      seen.push(`${init?.method ?? "GET"} ${new URL(url).pathname}`);
      return new Response(JSON.stringify({ intents: [] }), { status: 200 });
    };
    const paid: string[] = [];
    const h = harness({ fetchImpl, desktop: { wallets }, services: { runPaid: async (f, op) => (paid.push(String(f)), op()), txSigner: async () => null } });
    const view = await h.mount(<Hooks run={useRootFlows} />);
    await settle();
    await act(async () => h.actions.selectWallet("w2"));
    await settle();
    await act(async () => h.actions.selectWallet("w1"));
    await settle();
    expect(paid).toEqual([]);
    expect(seen.filter((s) => s.startsWith("POST"))).toEqual([]);
    expect(seen).toContain("GET /user-intents");
    await view.unmount();
  });
});

describe("downloads a previous run left unfinished", () => {
  const ID = "ab".repeat(32);
  const left = (patch: Record<string, unknown>) => ({ intentId: ID, kind: "shards", visibility: "public", fileName: "survey.tif", fileSize: 4096, completedChunks: 1, totalChunks: 4, ...patch });
  const cases: { name: string; list: unknown[]; resumed: boolean }[] = [
    { name: "a public shard download", list: [left({})], resumed: true },
    { name: "a private shard download (it needs its key)", list: [left({ visibility: "private" })], resumed: false },
    { name: "a ranged download (the native side's own)", list: [left({ kind: "retrieval" })], resumed: false },
    { name: "a shard download with every chunk written", list: [left({ completedChunks: 4 })], resumed: false },
    { name: "none", list: [], resumed: false },
  ];
  it.each(cases)("with $name, the root loads the download flows and resumes it: $resumed", async ({ list, resumed }) => {
    const shell = useFakeBridge();
    shell.handle("downloads_list", () => list);
    shell.handle("downloads_active", () => []);
    const seen: string[] = [];
    const fetchImpl = async (url: string) => {
      seen.push(new URL(url).pathname);
      return new Response(JSON.stringify({}), { status: 404 });
    };
    const h = harness({ fetchImpl, desktop: { wallets }, services: { downloads: () => desktopBridge()?.downloads ?? null } });
    let kept: boolean | null = null;
    const view = await h.mount(
      <>
        <RootFlows />
        <Hooks run={() => void (kept = useKeptShardDownloads())} />
      </>,
    );
    // The list is read at start by the watch; a resume reads it before it starts and again once
    // it has ended (here with no manifest from the gateway).
    const listReads = () => shell.calls.filter((c) => c.command === "downloads_list").length;
    await until(() => listReads() === (resumed ? 3 : 1), "the list's reads");
    await settle(20);
    expect(kept).toBe(resumed);
    expect(seen.includes(`/manifests/${ID}`)).toBe(resumed);
    expect(listReads()).toBe(resumed ? 3 : 1);
    await view.unmount();
  });
});

describe("intentListsOf", () => {
  it("takes the account address of a record whose user the gateway wrote in bech32", () => {
    const lists = (owner: string) =>
      intentListsOf({ intents: [{ ...intent("i-1", "cosmos19avl2hwlwzl86alwfnm49ne7e7y2w6zxvpx0rx"), user_evm: owner.toUpperCase().replace("0X", "0x"), paid_fee: "5" }] }, owner);
    expect(lists(A).chainAssets.map((c) => c.intentId)).toEqual(["i-1"]);
    expect(intentListsOf({ intents: [intent("i-2", "cosmos1xyz")] }, A).chainAssets).toEqual([]);
  });
});
