// The background's reads for the pages: the wallet's collections (a chosen one that went is
// cleared, a late answer dropped), seed ids while the wallet page is shown, and whether the chain
// holds the wallet's receiving key (read only: nothing is ever sent).
import { act } from "react";
import { Deferred } from "../../../test/app/deferred";
import { GW, harness, Hooks, settle } from "../../../test/app/rootHarness";
import { until } from "../../../test/app/queries";
import { walletSeedId } from "../../state/wallets";
import { t } from "../../texts/translate";
import type { WalletRecord } from "../store/types";
import { collectionChoicesOf, useCollections } from "./collections/useCollections";
import { useReceivingStatus } from "./receiving/useReceivingStatus";
import { missingSeedIds, useSeedIds } from "./seedIds/useSeedIds";

const A = "0xaaaa000000000000000000000000000000000001";
const B = "0xbbbb000000000000000000000000000000000002";
const KEY_A = "02" + "a1".repeat(32);
const KEY_B = "03" + "b2".repeat(32);
const wallets: WalletRecord[] = [
  { id: "w1", name: "One", address: A, privateKey: "safe:x", createdAt: 1 },
  { id: "w2", name: "Two", address: B, privateKey: "safe:y", createdAt: 2 },
];

// A gateway whose answers wait for the test, by path.
function waitingGateway() {
  const waiting = new Map<string, Deferred<Response>[]>();
  const seen: string[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    const u = new URL(url);
    const key = `${u.pathname}${u.search}`;
    seen.push(`${init?.method ?? "GET"} ${key}`);
    const d = new Deferred<Response>();
    waiting.set(key, [...(waiting.get(key) ?? []), d]);
    return d.promise;
  };
  const answer = async (key: string, body: unknown, status = 200) => {
    const queue = waiting.get(key) ?? [];
    const d = queue.shift();
    if (!d) throw new Error(`no request for ${key}; waiting: ${[...waiting.keys()].join(", ")}`);
    d.resolve(new Response(JSON.stringify(body), { status }));
    await settle();
  };
  return { fetchImpl, answer, seen };
}

describe("collections", () => {
  it.each([
    [
      "a list under collections",
      { collections: [{ collection_id: "7", name: "Photos" }, { id: "8" }, { name: "no id" }] },
      [
        { id: "7", name: "Photos" },
        { id: "8", name: "8" },
      ],
    ],
    ["a bare list with numeric ids and blank names", [{ collection_id: 9, name: "  " }], [{ id: "9", name: "9" }]],
    ["nothing", null, []],
  ])("reads %s", (_name, answer, choices) => {
    expect(collectionChoicesOf(answer)).toEqual(choices);
  });

  it("lists the wallet's collections, clears a chosen one that went, drops a late answer and empties on failure", async () => {
    const gw = waitingGateway();
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl: gw.fetchImpl });
    h.actions.chooseCollection("8");
    const view = await h.mount(<Hooks run={useCollections} />);
    await settle();
    await gw.answer(`/user-collections?user=${A}`, {
      collections: [
        { collection_id: "7", name: "Photos" },
        { collection_id: "8", name: "Scans" },
      ],
    });
    expect(h.store.getState().collections.map((c) => c.name)).toEqual(["Photos", "Scans"]);
    expect(h.store.getState().chosenCollectionId).toBe("8");
    // A page reports a change: the list is read again, and the chosen one is gone from it.
    await act(async () => h.actions.refreshCollections());
    await gw.answer(`/user-collections?user=${A}`, { collections: [{ collection_id: "7", name: "Photos" }] });
    expect(h.store.getState().chosenCollectionId).toBe("");
    // The wallet changes while A's read is in flight: A's late answer writes nothing.
    await act(async () => h.actions.refreshCollections());
    await act(async () => h.actions.selectWallet("w2"));
    await gw.answer(`/user-collections?user=${B}`, { collections: [{ collection_id: "1", name: "B's" }] });
    await gw.answer(`/user-collections?user=${A}`, { collections: [{ collection_id: "7", name: "Photos" }] });
    expect(h.store.getState().collections).toEqual([{ id: "1", name: "B's" }]);
    await act(async () => h.actions.refreshCollections());
    await gw.answer(`/user-collections?user=${B}`, { error: "bad request" }, 400);
    await vi.waitFor(() => expect(h.store.getState().collections).toEqual([]));
    await view.unmount();
  });
});

describe("seed ids", () => {
  const phrases: Record<string, string> = { "safe:m1": "abandon ability able", "safe:m2": "zoo zone zero" };
  const reveal = async (w: WalletRecord) => (w.mnemonic === "safe:broken" ? null : (phrases[w.mnemonic ?? ""] ?? null));
  const family: WalletRecord[] = [
    { id: "p1", name: "Main", address: A, privateKey: "safe:a", mnemonic: "safe:m1", createdAt: 1 },
    { id: "p2", name: "Main #2", address: B, privateKey: "safe:b", mnemonic: "safe:m1", hdIndex: 1, createdAt: 2 },
    { id: "p3", name: "Other", address: "0x3", privateKey: "safe:c", mnemonic: "safe:m2", seedId: "kept", createdAt: 3 },
    { id: "p4", name: "Key only", address: "0x4", privateKey: "safe:d", createdAt: 4 },
    { id: "p5", name: "Unreadable", address: "0x5", privateKey: "safe:e", mnemonic: "safe:broken", createdAt: 5 },
  ];

  it("gives wallets of one phrase one id, keeps given ids, and skips wallets without a readable phrase", async () => {
    const seed = await walletSeedId("abandon ability able");
    expect(await missingSeedIds(family, reveal)).toEqual({ p1: seed, p2: seed });
    expect(seed).toMatch(/^[0-9a-f]{32}$/);
  });

  it("are given only while the wallet page is shown, in one update", async () => {
    const h = harness({ desktop: { wallets: family }, services: { revealMnemonic: reveal } });
    let updates = 0;
    h.store.subscribe(() => updates++);
    const view = await h.mount(<Hooks run={useSeedIds} />);
    await settle();
    expect(h.store.getState().desktop.wallets.every((w) => w.id === "p3" || !w.seedId)).toBe(true);
    const before = updates;
    await act(async () => h.actions.navigate("wallets"));
    // The phrase is hashed off the main thread: wait for its ids, then for any later update.
    await until(() => h.store.getState().desktop.wallets.some((w) => w.id === "p1" && w.seedId), "the seed ids");
    await settle();
    expect(updates - before).toBe(2);
    const ids = Object.fromEntries(h.store.getState().desktop.wallets.map((w) => [w.id, w.seedId]));
    expect(ids.p1).toBe(ids.p2);
    expect(ids.p1).toBe(await walletSeedId("abandon ability able"));
    expect(ids.p3).toBe("kept");
    expect(ids.p4).toBeUndefined();
    expect(ids.p5).toBeUndefined();
    await view.unmount();
  });
});

describe("the receiving status", () => {
  it("asks the chain for the wallet's key, reads again on a retry and on a wallet switch (dropping the old answer), and sends nothing", async () => {
    const gw = waitingGateway();
    const keys: Record<string, string> = { [A]: KEY_A, [B]: KEY_B };
    const runPaid = vi.fn();
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl: gw.fetchImpl, services: { encryptionPublicKey: async (a) => keys[a] ?? null, runPaid } });
    const view = await h.mount(<Hooks run={useReceivingStatus} />);
    await settle();
    expect(h.store.getState().receiving).toEqual({ enabled: null, error: "" });
    await gw.answer(`/agent-keys/encryption-key?owner=${encodeURIComponent(A)}`, { encryption_public_key: KEY_A });
    expect(h.store.getState().receiving).toEqual({ enabled: true, error: "" });
    await act(async () => h.actions.retryReceiving());
    await act(async () => h.actions.selectWallet("w2"));
    await gw.answer(`/agent-keys/encryption-key?owner=${encodeURIComponent(B)}`, { error: "not found" }, 404);
    await gw.answer(`/agent-keys/encryption-key?owner=${encodeURIComponent(A)}`, { encryption_public_key: KEY_A });
    expect(h.store.getState().receiving).toEqual({ enabled: false, error: "" });
    expect(gw.seen.every((s) => s.startsWith("GET "))).toBe(true);
    expect(runPaid).not.toHaveBeenCalled();
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("shows why it could not read in %s: no encryption key to compare (and no word of a signature, as nothing asked to sign), an unreachable gateway", async (language) => {
    const h = harness({ desktop: { wallets, language }, services: { encryptionPublicKey: async () => null } });
    const view = await h.mount(<Hooks run={useReceivingStatus} />);
    await settle();
    expect(h.store.getState().receiving).toEqual({ enabled: null, error: t(language, "data_receiving_key_unread") });
    expect(h.store.getState().receiving.error).not.toBe(t(language, "err_wallet_locked"));
    await view.unmount();
    const down = harness({ desktop: { wallets, language }, fetchImpl: async () => Promise.reject(new TypeError("Failed to fetch")), services: { encryptionPublicKey: async () => KEY_A } });
    const again = await down.mount(<Hooks run={useReceivingStatus} />);
    await settle(30);
    await vi.waitFor(() => expect(down.store.getState().receiving.error).toBe(t(language, "err_offline")));
    await again.unmount();
  });

  it("with no wallet reads nothing", async () => {
    const fetchImpl = vi.fn();
    const h = harness({ fetchImpl });
    const view = await h.mount(<Hooks run={useReceivingStatus} />);
    await settle();
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(h.store.getState().receiving).toEqual({ enabled: null, error: "" });
    await view.unmount();
    expect(GW).toBe("http://gw.test");
  });
});
