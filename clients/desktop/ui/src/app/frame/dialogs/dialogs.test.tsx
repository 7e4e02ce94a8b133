// The frame's hosted dialogs as a person meets them: the wallet deletion (one wallet or its seed's
// family), the capacity change (and its refusals), the custom miner program's confirmation and
// the connection facts of a transfer with its measured round trip.
import { act } from "react";
import { allByRole, byRole } from "../../../../test/app/queries";
import { harness, settle } from "../../../../test/app/rootHarness";
import { Deferred } from "../../../../test/app/deferred";
import { walletDeletionIds } from "../../store/frameActions";
import type { ConnectionTarget, DownloadSnapshot, WalletRecord } from "../../store/types";
import { HostedDialogs } from "../HostedDialogs";
import { adjustCapacity, capacityFingerprint } from "../../flows/mining/adjustCapacity";
import { ADJUST_CAPACITY_MEMO } from "../../flows/mining/capacityTx";
import { ChainApi } from "../../../chain/chainApi";
import { ConnectionInfoDialog } from "./ConnectionInfoDialog";
import { connectionGatewayUrl, connectionModelOf } from "./connectionModel";
import { recordCapacityBytes } from "./CapacityDialog";
import { selectNoticeText } from "../../store/selectors";
import { say } from "../../../texts/phrase";
import { t } from "../../../texts/translate";

const A = "0xaaaa000000000000000000000000000000000001";
const B = "0xbbbb000000000000000000000000000000000002";
const C = "0xcccc000000000000000000000000000000000003";
const wallets: WalletRecord[] = [
  { id: "w1", name: "Main Wallet", address: A, privateKey: "safe:a", mnemonic: "safe:m", seedId: "s1", createdAt: 1 },
  { id: "w2", name: "Main Wallet #2", address: B, privateKey: "safe:b", mnemonic: "safe:m", seedId: "s1", hdIndex: 1, createdAt: 2 },
  { id: "w3", name: "Imported Wallet 2", address: C, privateKey: "safe:c", createdAt: 3 },
];

const dialog = () => byRole(document.body, "dialog");
const rowsOf = (el: HTMLElement) => [...el.querySelectorAll(".modal-row")].map((r) => [r.querySelector("dt")?.textContent, r.querySelector("dd")?.textContent]);

describe("the wallet deletion", () => {
  it.each([
    ["one wallet", "w3", false, ["w3"]],
    ["a family", "w2", true, ["w1", "w2"]],
    ["a family of a wallet without a seed id", "w3", true, ["w3"]],
    ["an unknown wallet", "nope", true, []],
  ])("proposes %s", (_name, id, family, ids) => {
    expect(walletDeletionIds(wallets, id, family)).toEqual(ids);
  });

  it("asks for one wallet with its name and address; confirming removes it, keeps the selection and locks its key", async () => {
    const locked: string[][] = [];
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, services: { lockWallets: async (a) => void locked.push([...a]) } });
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.proposeWalletDeletion("w3", false));
    expect(dialog().querySelector("h1")?.textContent).toBe("Delete this wallet?");
    expect(rowsOf(dialog())).toEqual([
      ["Name", "Imported wallet"],
      ["Address", C],
    ]);
    expect(dialog().textContent).toContain("The private key will be removed from this device");
    await act(async () => byRole(dialog(), "button", "Delete wallet").click());
    await settle();
    expect(h.store.getState().desktop.wallets.map((w) => w.id)).toEqual(["w1", "w2"]);
    expect(h.store.getState().desktop.selectedWalletId).toBe("w1");
    expect(selectNoticeText(h.store.getState())).toBe("Wallet deleted");
    expect(locked).toEqual([[C]]);
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await view.unmount();
  });

  it("asks for a family with the first name and the count; confirming moves the selection; cancelling keeps all", async () => {
    const h = harness({ desktop: { wallets, selectedWalletId: "w2" }, facts: { systemLanguages: ["zh-CN"] } });
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.proposeWalletDeletion("w2", true));
    expect(dialog().querySelector("h1")?.textContent).toBe("删除此助记词钱包？");
    expect(rowsOf(dialog())).toEqual([
      ["名称", "Main Wallet"],
      ["地址数量", "2"],
    ]);
    await act(async () => byRole(dialog(), "button", "取消").click());
    expect(h.store.getState().desktop.wallets).toHaveLength(3);
    await act(async () => h.actions.proposeWalletDeletion("w2", true));
    await act(async () => byRole(dialog(), "button", "删除钱包").click());
    await settle();
    expect(h.store.getState().desktop.wallets.map((w) => w.id)).toEqual(["w3"]);
    expect(h.store.getState().desktop.selectedWalletId).toBe("w3");
    expect(selectNoticeText(h.store.getState())).toBe("钱包已删除");
    await view.unmount();
  });
});

describe("the capacity change", () => {
  it.each([
    ["a number", { capacity_bytes: 2_000_000_000_000 }, 2_000_000_000_000],
    ["a decimal text", { capacityBytes: "1500000000" }, 1_500_000_000],
    ["nothing", {}, null],
    ["no record", null, null],
    ["a negative text", { capacity_bytes: "-5" }, null],
  ])("reads the record's capacity from %s", (_name, record, bytes) => {
    expect(recordCapacityBytes(record)).toBe(bytes);
  });

  it.each([0, -1, 1.5, Number.NaN])("opens nothing for the capacity %s", async (bytes) => {
    const h = harness();
    h.actions.askCapacityChange(bytes);
    expect(h.store.getState().capacityConfirm).toBeNull();
  });

  it("shows the current and the new capacity in binary units; without a wallet key it refuses and sends nothing", async () => {
    const runPaid = vi.fn();
    const h = harness({ desktop: { wallets: [{ ...wallets[2]!, privateKey: "" }] }, services: { runPaid } });
    h.actions.patch({ minerRecord: { miner_address: A, capacity_bytes: 2 ** 40 } });
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.askCapacityChange(2.5 * 2 ** 40));
    expect(dialog().querySelector("h1")?.textContent).toBe("Change announced capacity");
    expect(rowsOf(dialog())).toEqual([
      ["Current capacity", "1.00 TiB"],
      ["New capacity", "2.50 TiB"],
    ]);
    await act(async () => byRole(dialog(), "button", "Change capacity").click());
    await settle();
    expect(selectNoticeText(h.store.getState())).toBe("Select a miner wallet first.");
    expect(runPaid).not.toHaveBeenCalled();
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await view.unmount();
  });

  it("without a miner record shows the current capacity as a dash", async () => {
    const h = harness();
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.askCapacityChange(4_000_000_000));
    expect(rowsOf(dialog())).toEqual([
      ["Current capacity", "—"],
      ["New capacity", "3.7 GiB"],
    ]);
    await view.unmount();
  });

  it("passes the payment authorisation of its fingerprint first: a refusal sends nothing and says why", async () => {
    const asked: string[] = [];
    const fetchImpl = vi.fn(async () => new Response("{}"));
    const notices: string[] = [];
    const ok = await adjustCapacity({
      api: new ChainApi("http://gw.test", { fetchImpl }),
      wallet: wallets[0]!,
      bytes: 3_000_000,
      services: {
        runPaid: async (f, _op, shown) => (asked.push(String(f), shown.action), Promise.reject(Object.assign(new Error("payment verification cancelled"), { code: "pay_auth_cancelled" }))),
        txSigner: vi.fn(),
      },
      summary: { action: "Change announced capacity", facts: [] },
      notice: (n) => notices.push(say("en", n)),
      setBusy: () => {},
      refreshRecord: () => notices.push("refreshed"),
    });
    expect(ok).toBe(false);
    expect(asked).toEqual([capacityFingerprint(A, 3_000_000), "Change announced capacity"]);
    expect(asked[0]).toBe(`mining-capacity:${A}:3000000`);
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(notices).toEqual([t("en", "pay_auth_cancelled")]);
    expect(ADJUST_CAPACITY_MEMO).toBe("zelk-adjust-capacity");
  });

  it("with a locked wallet fails inside its turn, before any chain read", async () => {
    const fetchImpl = vi.fn(async () => new Response("{}"));
    const notices: string[] = [];
    const busy: string[] = [];
    await adjustCapacity({
      api: new ChainApi("http://gw.test", { fetchImpl }),
      wallet: wallets[0]!,
      bytes: 3_000_000,
      services: { runPaid: (_f, op) => op(), txSigner: async () => null },
      summary: { action: "Change announced capacity", facts: [] },
      notice: (n) => notices.push(say("en", n)),
      setBusy: (b) => busy.push(b),
      refreshRecord: () => notices.push("refreshed"),
    });
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(notices).toEqual([t("en", "err_wallet_locked")]);
    expect(busy).toEqual(["adjust-capacity", ""]);
  });
});

describe("the custom miner program", () => {
  it("shows the program, starts only on a yes, and stays busy while the start runs", async () => {
    const h = harness({ desktop: { mining: { ...harness().store.getState().desktop.mining, minerBin: "/opt/miners/zelk-miner-dev" } } });
    const view = await h.mount(<HostedDialogs />);
    const start = new Deferred<void>();
    const continued = vi.fn(() => start.promise);
    await act(async () => h.actions.askCustomMinerStart(continued));
    expect(dialog().querySelector("h1")?.textContent).toBe("Start a custom miner program?");
    expect(rowsOf(dialog())).toEqual([["Miner program", "/opt/miners/zelk-miner-dev"]]);
    await act(async () => byRole(dialog(), "button", "Cancel").click());
    expect(continued).not.toHaveBeenCalled();
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await act(async () => h.actions.askCustomMinerStart(continued));
    await act(async () => byRole(dialog(), "button", "Start with this program").click());
    expect(continued).toHaveBeenCalledOnce();
    expect(byRole(dialog(), "button", "Start mining").hasAttribute("disabled")).toBe(true);
    await act(async () => start.resolve());
    await settle();
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await view.unmount();
  });

  // The yes starts a program: its picture is the start's, never the bin of a deletion.
  it("its yes shows the start's picture, not a deletion's", async () => {
    const h = harness();
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.askCustomMinerStart(async () => {}));
    const yes = byRole(dialog(), "button", "Start with this program");
    expect(yes.querySelector("svg.lucide-play")).not.toBeNull();
    expect(yes.querySelector("svg.lucide-trash2, svg.lucide-trash-2")).toBeNull();
    await view.unmount();
  });

  it("a start that fails says why and closes", async () => {
    const h = harness();
    const view = await h.mount(<HostedDialogs />);
    await act(async () => h.actions.askCustomMinerStart(async () => Promise.reject(new Error("miner binary is not executable"))));
    await act(async () => byRole(dialog(), "button", "Start with this program").click());
    await settle();
    expect(selectNoticeText(h.store.getState())).toBe("miner binary is not executable");
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await view.unmount();
  });
});

describe("the connection facts", () => {
  const download: DownloadSnapshot = {
    intentId: "ab".repeat(32),
    fileName: "ledger.csv",
    bytesDone: 3 * 1_048_576,
    totalBytes: 12 * 1_048_576,
    percent: 25,
    bytesPerSecond: null,
    etaSeconds: null,
    status: "running",
    error: "",
    source: "shards",
    sources: ["shards", "retrieval"],
    endpoints: ["http://10.0.0.7:8480", "http://10.0.0.8:8480/", "https://gw.example.org"],
    startedAt: new Date(2031, 2, 5, 9, 7).getTime(),
    visibility: "private",
    path: "",
  };

  it.each([
    [
      "a download by shards and the relay",
      { kind: "download", snapshot: download } as ConnectionTarget,
      { typeLabel: "transport_mixed", trafficKey: "conn_info_received", security: ["conn_security_eip712", "conn_security_aes", "conn_security_tls"] },
    ],
    [
      "an upload task",
      { kind: "upload", task: { transports: ["minerDirect"], endpoints: ["http://10.0.0.7:8480"], privacy: "public", createdAt: 100, bytesDone: 5 } } as ConnectionTarget,
      { typeLabel: "transport_miner_direct", trafficKey: "conn_info_sent", startedAtMs: 100_000, bytesDone: 5 },
    ],
    [
      "a resumable ranged download",
      { kind: "resumable", entry: { kind: "retrieval", gatewayUrl: "http://own.test" } } as ConnectionTarget,
      { typeLabel: "transport_gateway_relay", gatewayHost: "own.test" },
    ],
  ])("summarises %s", (_name, target, want) => {
    expect(connectionModelOf(target, connectionGatewayUrl(target, "https://gw.example.org"))).toMatchObject(want);
  });

  it("shows its rows, measures the round trip once, and drops a result that comes after it closed", async () => {
    const probes: string[] = [];
    const answer = new Deferred<number | undefined>();
    const closed = vi.fn();
    const h = harness();
    const view = await h.mount(
      <ConnectionInfoDialog locale="en" target={{ kind: "download", snapshot: download }} gatewayUrl="https://gw.example.org" onClose={closed} probe={(url) => (probes.push(url), answer.promise)} />,
    );
    const rows = Object.fromEntries(rowsOf(dialog()));
    expect(rows).toMatchObject({
      "Connection type": "Direct + gateway relay",
      Security: "EIP-712 auth signature · AES-256-GCM end-to-end encryption · TLS transport encryption",
      "Miner endpoints": "10.0.0.7:8480 and 1 more",
      Gateway: "gw.example.org",
      Protocol: "HTTPS(TLS) · HTTP",
      Latency: "Measuring…",
      Traffic: "Received 3.0 MiB",
    });
    expect(probes).toEqual(["http://10.0.0.7:8480/health"]);
    await act(async () => answer.resolve(42));
    expect(Object.fromEntries(rowsOf(dialog())).Latency).toBe("42 ms · gateway probe");
    await act(async () => byRole(dialog(), "button", "OK").click());
    await act(async () => byRole(dialog(), "button", "Close").click());
    expect(closed).toHaveBeenCalledTimes(2);
    await view.unmount();

    // Without an address to probe nothing is measured.
    const never = vi.fn(() => new Promise<number | undefined>(() => {}));
    const bare = await h.mount(<ConnectionInfoDialog locale="zh" target={{ kind: "resumable", entry: { kind: "shards" } }} gatewayUrl="" onClose={() => {}} probe={never} />);
    expect(Object.fromEntries(rowsOf(dialog()))).toMatchObject({ 连接类型: "直连矿工", 网关: "—", 协议: "—", 延迟: "—" });
    expect(never).not.toHaveBeenCalled();
    await bare.unmount();

    // A probe overtaken by another address, and one that answers after the dialog closed, show
    // nothing.
    const answers = new Map<string, Deferred<number | undefined>>();
    const probe = (url: string) => {
      const d = new Deferred<number | undefined>();
      answers.set(url, d);
      return d.promise;
    };
    const moved = { ...download, endpoints: ["http://10.0.0.9:8480"] };
    const open = (snapshot: DownloadSnapshot) => <ConnectionInfoDialog locale="en" target={{ kind: "download", snapshot }} gatewayUrl="https://gw.example.org" onClose={() => {}} probe={probe} />;
    const live = await h.mount(open(download));
    await live.rerender(<h.Provider>{open(moved)}</h.Provider>);
    expect([...answers.keys()]).toEqual(["http://10.0.0.7:8480/health", "http://10.0.0.9:8480/health"]);
    await act(async () => answers.get("http://10.0.0.7:8480/health")!.resolve(900));
    expect(Object.fromEntries(rowsOf(dialog())).Latency).toBe("Measuring…");
    await act(async () => answers.get("http://10.0.0.9:8480/health")!.resolve(12));
    expect(Object.fromEntries(rowsOf(dialog())).Latency).toBe("12 ms · gateway probe");
    await live.rerender(<h.Provider>{open(download)}</h.Provider>);
    await live.unmount();
    const errors = vi.spyOn(console, "error");
    await act(async () => answers.get("http://10.0.0.7:8480/health")!.resolve(5));
    expect(errors).not.toHaveBeenCalled();
    expect(allByRole(document.body, "dialog")).toEqual([]);
  });

  it("is hosted for the target the frame was asked to explain", async () => {
    const h = harness();
    const view = await h.mount(<HostedDialogs />);
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await act(async () => h.actions.openConnectionInfo({ kind: "download", snapshot: download }));
    expect(dialog().querySelector("h1")?.textContent).toBe("Connection details");
    await act(async () => byRole(dialog(), "button", "OK").click());
    expect(h.store.getState().connectionTarget).toBeNull();
    await view.unmount();
  });
});
