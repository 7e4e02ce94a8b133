import { act } from "react";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { diagnosticsReport, healthyMinerStats } from "../../../../test/mining/diagnosticsReport";
import { render } from "../../../../test/render";
import type { NetworkDiagnostics } from "../../../mining/diagnostics";
import { desktopNetworkDiagnostics } from "../../../app/services/miningServices";
import { MiningNetworkPanel, type MiningNetworkPanelProps } from "./MiningNetworkPanel";
import { parseRewardDays } from "../../../mining/rewards";
import { IDLE_MINING_STATUS, toMiningStatus } from "../../../mining/status";
import { miningText, miningTextf } from "../../../mining/texts";
import { Deferred } from "../../../../test/app/deferred";
import { allByRole, byRole, clickOn, textOf } from "../../../../test/app/queries";

const running = toMiningStatus({ running: true, canStop: true, addr: ":9090", reachability: "direct", pid: 42 });
const NOW = Date.UTC(2026, 11, 16, 12);
const today = Math.floor(NOW / 86_400_000);
const en = (key: string) => miningText("en", key);

const props = (over: Partial<MiningNetworkPanelProps> = {}): MiningNetworkPanelProps => ({
  locale: "en",
  gatewayUrl: "https://testnet.rpc.zelk.network/rpc",
  chainRpcUrl: "http://127.0.0.1:26657",
  listenAddr: ":9090",
  endpoint: "http://192.0.2.10:9090",
  throughputManifestUrl: "https://testnet.rpc.zelk.network/manifest/1m",
  runtime: running,
  minerStats: healthyMinerStats(),
  diskInfo: { freeBytes: 800e9, totalBytes: 1e12 },
  minDiskBytes: 50e9,
  rewardDays: parseRewardDays([{ day: today, total_wei: "2500000000000000000" }]),
  now: () => NOW,
  runDiagnostics: desktopNetworkDiagnostics(),
  ...over,
});

// The panel's one button, by the name it has in each phase.
const runButton = (host: HTMLElement, name = en("min_net_run")) => byRole(host, "button", name) as HTMLButtonElement;
const click = (el: Element | null | undefined) => clickOn(el, 0);
// A probe card by its title; its text reads title, state, latency, then its lines.
const card = (host: HTMLElement, title: string) => byRole(host, "region", title);
// The state icon beside a card's state text (a mark the eye reads, hidden from the name).
const iconOf = (el: Element) => el.querySelector("[aria-hidden][data-icon]")?.getAttribute("data-icon");
const items = (host: HTMLElement) => allByRole(host, "listitem").map(textOf);

describe("MiningNetworkPanel", () => {
  it("without the desktop bridge the check cannot run and says so", async () => {
    const view = await render(<MiningNetworkPanel {...props()} />);
    expect(runButton(view.host).disabled).toBe(true);
    expect(byRole(view.host, "region", en("min_net_title"))).toBeTruthy();
    expect(view.host.textContent).toContain("Network diagnostics are available in the desktop app only.");
    await view.unmount();
  });

  it("runs the diagnostics with the panel's inputs and shows the result", async () => {
    const shell = useFakeBridge({ network_diagnostics: () => diagnosticsReport() });
    const view = await render(<MiningNetworkPanel {...props()} />);
    await click(runButton(view.host));

    const call = shell.calls.find((c) => c.command === "network_diagnostics");
    expect(call?.args).toEqual({
      input: {
        gatewayUrl: "https://testnet.rpc.zelk.network/rpc",
        chainRpcUrl: "http://127.0.0.1:26657",
        minerAddr: ":9090",
        minerEndpoint: "http://192.0.2.10:9090",
        throughputManifestUrl: "https://testnet.rpc.zelk.network/manifest/1m",
      },
    });
    const host = view.host;
    expect(textOf(byRole(host, "status"))).toMatch(/^Good Sampled at /);
    expect(runButton(host, en("min_net_retest")).disabled).toBe(false);
    const cards = ["min_net_path", "min_net_gateway", "min_net_chain_rpc", "min_net_miner", "min_net_endpoint", "min_net_metrics", "min_net_throughput"].map((key) => card(host, en(key)));
    expect(cards.map(iconOf)).toEqual(["ok", "ok", "ok", "ok", "ok", "ok", "ok"]);
    // The path card has no latency of its own: only the interface and the name lookups.
    expect(textOf(card(host, "Network path"))).toBe("Network path OK eth0 192.0.2.10, 2001:db8::10 DNS testnet.rpc.zelk.network · 12 ms");
    expect(textOf(card(host, "Gateway"))).toBe("Gateway OK 85 ms https://testnet.rpc.zelk.network/rpc/health HTTP 200");
    expect(textOf(card(host, "Miner"))).toContain("peer 12D3KooWExamplePeer");
    expect(textOf(card(host, "Miner"))).toContain("Disk free 756.2 GiB");
    expect(textOf(card(host, "Service metrics"))).toContain("41 uploads OK / 2 failed");
    expect(textOf(card(host, "Throughput"))).toContain("16.8 Mbps");
    expect(textOf(card(host, "Throughput"))).toContain("about 4.0s");
    const efficiency = byRole(host, "region", en("min_net_efficiency"));
    expect(efficiency.textContent).toContain("745.1 GiB");
    expect(efficiency.textContent).toContain("95.0%");
    expect(efficiency.textContent).toContain("2.5000 ZELK");
    // Nothing limits the path: the one note is the endpoint probe's reach.
    expect(items(host)).toEqual([en("min_net_endpoint_local")]);
    expect(host.textContent).not.toMatch(/more limits/);
    expect(byRole(host, "img", "Network path: local OK, DNS OK, gateway OK, chain RPC OK, miner OK.")).toBeTruthy();
    await view.unmount();
  });

  it("shows three bottlenecks with advice and counts the rest", async () => {
    const bad: NetworkDiagnostics = diagnosticsReport({
      gateway: { state: "failed", error: "timeout", latencyMs: null, statusCode: null },
      chainRpc: { state: "failed" },
      throughput: { bytesPerSecond: 100 },
      warnings: ["no_ipv6", "vpn_interface"],
    });
    useFakeBridge({ network_diagnostics: () => bad });
    const view = await render(<MiningNetworkPanel {...props({ runtime: IDLE_MINING_STATUS })} />);
    await click(runButton(view.host));
    const host = view.host;
    expect(textOf(byRole(host, "status"))).toMatch(/^Blocked /);
    // The notes, then the first three limits with their advice.
    expect(items(host)).toEqual([
      en("min_net_proxy"),
      en("min_net_no_ipv6"),
      en("min_net_endpoint_local"),
      "The local miner is not running. Start it or inspect its logs.",
      en("min_net_advice_gateway"),
      en("min_net_advice_chain"),
    ]);
    expect(host.textContent).toContain("2 more limits");
    expect(textOf(card(host, "Gateway"))).toBe("Gateway Failed — https://testnet.rpc.zelk.network/rpc/health timeout");
    expect(iconOf(card(host, "Gateway"))).toBe("failed");
    expect(textOf(card(host, "Chain RPC"))).toMatch(new RegExp(`^Chain RPC ${en("min_net_state_failed")} `));
    expect(iconOf(card(host, "Miner"))).toBe("ok");
    await view.unmount();
  });

  it("disables the button while running and shows a failure with its reason", async () => {
    const pending = new Deferred<unknown>();
    useFakeBridge({ network_diagnostics: () => pending.promise });
    const view = await render(<MiningNetworkPanel {...props()} />);
    await click(runButton(view.host));
    expect(runButton(view.host, en("min_net_running")).disabled).toBe(true);
    await act(async () => pending.reject("probe task failed"));
    expect(byRole(view.host, "alert").textContent).toBe("Test failed: probe task failed");
    expect(runButton(view.host).disabled).toBe(false);
    await view.unmount();
  });

  it("a change of what is probed resets the panel and drops the answer of the older run", async () => {
    const first = new Deferred<unknown>();
    const shell = useFakeBridge({ network_diagnostics: () => first.promise });
    const view = await render(<MiningNetworkPanel {...props()} />);
    await click(runButton(view.host));
    await view.rerender(<MiningNetworkPanel {...props({ gatewayUrl: "https://other.example" })} />);
    expect(runButton(view.host).disabled).toBe(false);

    await act(async () => first.resolve(diagnosticsReport()));
    expect(allByRole(view.host, "status")).toEqual([]);
    expect(allByRole(view.host, "region", "Gateway")).toEqual([]);
    expect(runButton(view.host).disabled).toBe(false);

    shell.handle("network_diagnostics", () => diagnosticsReport({ gateway: { latencyMs: 7 } }));
    await click(runButton(view.host));
    expect(textOf(card(view.host, "Gateway"))).toMatch(/^Gateway OK 7 ms /);
    // A change of the miner's state alone keeps the result.
    await view.rerender(<MiningNetworkPanel {...props({ gatewayUrl: "https://other.example", runtime: { ...running, peerId: "x" } })} />);
    expect(card(view.host, "Gateway")).toBeTruthy();
    await view.unmount();
  });

  it("an answer that is not a report is a failure, not a crash", async () => {
    useFakeBridge({ network_diagnostics: () => ({ gateway: "up" }) });
    const view = await render(<MiningNetworkPanel {...props({ locale: "zh" })} />);
    await click(runButton(view.host, miningText("zh", "min_net_run")));
    expect(byRole(view.host, "alert").textContent).toBe(miningTextf("zh", "min_net_error", { reason: "unexpected network diagnostics answer" }));
    expect(miningText("zh", "min_net_error")).not.toBe(miningText("en", "min_net_error"));
    expect(allByRole(view.host, "region", miningText("zh", "min_net_gateway"))).toEqual([]);
    await view.unmount();
  });
});
