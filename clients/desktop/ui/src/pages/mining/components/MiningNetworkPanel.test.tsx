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
import { clickOn } from "../../../../test/app/queries";

const running = toMiningStatus({ running: true, canStop: true, addr: ":9090", reachability: "direct", pid: 42 });
const NOW = Date.UTC(2026, 11, 16, 12);
const today = Math.floor(NOW / 86_400_000);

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

// A promise the test settles itself, standing in for a diagnostics run in flight.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const runButton = (host: HTMLElement) => host.querySelector(".card-tools button") as HTMLButtonElement;
const click = (el: Element | null | undefined) => clickOn(el, 0);

describe("MiningNetworkPanel", () => {
  it("without the desktop bridge the check cannot run and says so", async () => {
    const view = await render(<MiningNetworkPanel {...props()} />);
    expect(runButton(view.host).disabled).toBe(true);
    expect(view.host.textContent).toContain("Network diagnostics are available in the desktop app only.");
    expect(view.host.textContent).toContain(miningText("en", "min_net_title"));
    await view.unmount();
  });

  it("runs the diagnostics with the panel's inputs and shows the result", async () => {
    const shell = useFakeBridge({ network_diagnostics: () => diagnosticsReport() });
    const view = await render(<MiningNetworkPanel {...props()} />);
    expect(runButton(view.host).textContent).toBe(miningText("en", "min_net_run"));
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
    expect(host.querySelector("[data-condition]")?.getAttribute("data-condition")).toBe("good");
    expect(runButton(host).textContent).toBe(miningText("en", "min_net_retest"));
    expect(host.querySelectorAll(".probe-card")).toHaveLength(7);
    expect(host.querySelector('[data-probe="gateway"] .probe-latency')?.textContent).toBe("85 ms");
    expect(host.querySelector('[data-probe="gateway"] .probe-card-state')?.textContent).toBe(miningText("en", "min_net_state_ok"));
    expect(host.querySelector('[data-probe="path"]')?.textContent).toContain("eth0 192.0.2.10, 2001:db8::10");
    expect(host.querySelector('[data-probe="path"]')?.textContent).toContain("DNS testnet.rpc.zelk.network · 12 ms");
    expect(host.querySelector('[data-probe="path"] .probe-latency')).toBeNull();
    expect(host.querySelector('[data-probe="miner"]')?.textContent).toContain("peer 12D3KooWExamplePeer");
    expect(host.querySelector('[data-probe="miner"]')?.textContent).toContain("Disk free 756.2 GiB");
    expect(host.querySelector('[data-probe="metrics"]')?.textContent).toContain("41 uploads OK / 2 failed");
    expect(host.querySelector('[data-probe="throughput"]')?.textContent).toContain("16.8 Mbps");
    expect(host.querySelector('[data-probe="throughput"]')?.textContent).toContain("about 4.0s");
    expect(host.querySelector(".network-metrics")?.textContent).toContain("745.1 GiB");
    expect(host.querySelector(".network-metrics")?.textContent).toContain("95.0%");
    expect(host.querySelector(".network-metrics")?.textContent).toContain("2.5000 ZELK");
    expect(host.textContent).toContain("The endpoint probe only describes the path from this machine");
    expect(host.querySelector(".network-bottlenecks")).toBeNull();
    expect(host.querySelector(".network-more")).toBeNull();
    expect(host.querySelector(".network-state-canvas canvas")?.getAttribute("aria-label")).toBe("Network path: local OK, DNS OK, gateway OK, chain RPC OK, miner OK.");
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
    expect(host.querySelector("[data-condition]")?.getAttribute("data-condition")).toBe("blocked");
    const items = [...host.querySelectorAll(".network-bottlenecks li")];
    expect(items.map((li) => li.getAttribute("data-code"))).toEqual(["process_stopped", "gateway_unreachable", "chain_rpc_unreachable"]);
    expect(items[0]?.textContent).toBe("The local miner is not running. Start it or inspect its logs.");
    expect(host.querySelector(".network-more")?.textContent).toBe("2 more limits");
    expect(host.querySelector('[data-probe="gateway"] .probe-latency')?.textContent).toBe("—");
    expect(host.querySelector('[data-probe="gateway"] [data-icon]')?.getAttribute("data-icon")).toBe("failed");
    expect(host.querySelector('[data-probe="chain"] .probe-card-state')?.textContent).toBe(miningText("en", "min_net_state_failed"));
    expect(host.querySelector('[data-probe="miner"] [data-icon]')?.getAttribute("data-icon")).toBe("ok");
    expect(host.querySelector('[data-probe="gateway"]')?.textContent).toContain("timeout");
    expect(host.textContent).toContain("No IPv6 network is available.");
    expect(host.textContent).toContain("A proxy or VPN appears to be active.");
    await view.unmount();
  });

  it("disables the button while running and shows a failure with its reason", async () => {
    const pending = deferred<unknown>();
    useFakeBridge({ network_diagnostics: () => pending.promise });
    const view = await render(<MiningNetworkPanel {...props()} />);
    await click(runButton(view.host));
    expect(runButton(view.host).disabled).toBe(true);
    expect(runButton(view.host).textContent).toBe(miningText("en", "min_net_running"));
    await act(async () => pending.reject("probe task failed"));
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe("Test failed: probe task failed");
    expect(runButton(view.host).disabled).toBe(false);
    expect(runButton(view.host).textContent).toBe(miningText("en", "min_net_run"));
    await view.unmount();
  });

  it("a change of what is probed resets the panel and drops the answer of the older run", async () => {
    const first = deferred<unknown>();
    const shell = useFakeBridge({ network_diagnostics: () => first.promise });
    const view = await render(<MiningNetworkPanel {...props()} />);
    await click(runButton(view.host));
    await view.rerender(<MiningNetworkPanel {...props({ gatewayUrl: "https://other.example" })} />);
    expect(view.host.querySelector(".mining-network-panel")?.getAttribute("data-phase")).toBe("idle");
    expect(runButton(view.host).disabled).toBe(false);

    await act(async () => first.resolve(diagnosticsReport()));
    expect(view.host.querySelector(".network-result")).toBeNull();
    expect(view.host.querySelector(".mining-network-panel")?.getAttribute("data-phase")).toBe("idle");

    shell.handle("network_diagnostics", () => diagnosticsReport({ gateway: { latencyMs: 7 } }));
    await click(runButton(view.host));
    expect(view.host.querySelector('[data-probe="gateway"] .probe-latency')?.textContent).toBe("7 ms");
    await view.rerender(<MiningNetworkPanel {...props({ gatewayUrl: "https://other.example", runtime: { ...running, peerId: "x" } })} />);
    expect(view.host.querySelector(".network-result")).not.toBeNull();
    await view.unmount();
  });

  it("an answer that is not a report is a failure, not a crash", async () => {
    useFakeBridge({ network_diagnostics: () => ({ gateway: "up" }) });
    const view = await render(<MiningNetworkPanel {...props({ locale: "zh" })} />);
    await click(runButton(view.host));
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(miningTextf("zh", "min_net_error", { reason: "unexpected network diagnostics answer" }));
    expect(miningText("zh", "min_net_error")).not.toBe(miningText("en", "min_net_error"));
    expect(view.host.querySelector(".network-result")).toBeNull();
    await view.unmount();
  });
});
