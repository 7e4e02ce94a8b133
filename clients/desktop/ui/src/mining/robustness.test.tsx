// Answers from the native side and the gateway are outside input: whatever their shape, the
// readers answer with a value and the views render without throwing.
import { DIAGNOSTICS_JSON, healthyMinerStats } from "../../test/mining/diagnosticsReport";
import { useFakeBridge } from "../testing/fakeBridge";
import { randomJsonSource } from "../../test/randomJson";
import { render } from "../../test/render";
import { act } from "react";
import { toNetworkDiagnostics } from "./diagnostics";
import { toMinerExitStatus } from "./exitStatus";
import { desktopNetworkDiagnostics } from "../app/services/miningServices";
import { MiningNetworkPanel } from "../pages/mining/components/MiningNetworkPanel";
import { summarizeMiningNetwork } from "./networkSummary";
import { redeemGate } from "./redeemGate";
import { parseRewardDays, splitMiningRewards } from "./rewards";
import { summarizeDelegationRewards } from "./delegation";
import { IDLE_MINING_STATUS, toCleanupStatus, toMiningStatus } from "./status";

// A copy of `doc` with some of its members (at any depth) replaced by random values.
function mutate(doc: unknown, source: ReturnType<typeof randomJsonSource>, rate: number, roll: () => number): unknown {
  if (roll() < rate) return source.value();
  if (Array.isArray(doc)) return doc.map((item) => mutate(item, source, rate, roll));
  if (doc !== null && typeof doc === "object") {
    return Object.fromEntries(Object.entries(doc).map(([key, value]) => [key, mutate(value, source, rate, roll)]));
  }
  return doc;
}

function roller(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

const EXIT_STATUS = {
  miner_address: "0xabc",
  status: "active",
  stored_bytes: 10,
  reserved_bytes: "5",
  blockers: [{ code: "active_storage", detail: "x" }],
  pending_intents: [{ intent_id: "i", intent_bytes: 3 }],
  truncated: true,
  redeem_at_unix: 1_800_000_000,
};

describe("robustness against malformed answers", () => {
  it("readers and summaries never throw on mutated documents", () => {
    const source = randomJsonSource(7);
    const roll = roller(11);
    let reports = 0;
    for (let i = 0; i < 400; i++) {
      const d = toNetworkDiagnostics(mutate(JSON.parse(DIAGNOSTICS_JSON), source, 0.15, roll));
      if (d !== null) reports++;
      const runtime = toMiningStatus(mutate({ ...IDLE_MINING_STATUS, running: true }, source, 0.3, roll));
      const stats = mutate(healthyMinerStats(), source, 0.3, roll);
      const summary = summarizeMiningNetwork({
        diagnostics: d,
        runtime,
        minerStats: stats !== null && typeof stats === "object" && !Array.isArray(stats) ? (stats as Record<string, unknown>) : null,
        diskInfo: null,
        minDiskBytes: 50e9,
        observedRewardOstPerDay: null,
      });
      expect(["blocked", "limited", "good", "unknown"]).toContain(summary.condition);
      expect(redeemGate(toMinerExitStatus(mutate(EXIT_STATUS, source, 0.2, roll))).state).toMatch(/^(unknown|cooldown|blocked|ready)$/);
      toCleanupStatus(source.value());
      splitMiningRewards(source.value(), source.value(), source.value());
      parseRewardDays(
        mutate(
          [
            { day: 1, total_wei: "5" },
            { day: 2, released: "1" },
          ],
          source,
          0.3,
          roll,
        ),
      );
      summarizeDelegationRewards(source.value(), mutate({ "0xa": "1" }, source, 0.3, roll) as Record<string, unknown>, source.value());
    }
    // Most mutations keep the five probes, so the reader's member checks were exercised.
    expect(reports).toBeGreaterThan(100);
  });

  it("the network panel renders whatever report the command answers", async () => {
    const source = randomJsonSource(3);
    const roll = roller(5);
    let answer: unknown = null;
    useFakeBridge({ network_diagnostics: () => answer });
    const view = await render(
      <MiningNetworkPanel
        locale="en"
        gatewayUrl="https://g"
        chainRpcUrl=""
        listenAddr=":9090"
        endpoint=""
        throughputManifestUrl=""
        runtime={IDLE_MINING_STATUS}
        minerStats={null}
        diskInfo={null}
        minDiskBytes={0}
        rewardDays={null}
        runDiagnostics={desktopNetworkDiagnostics()}
      />,
    );
    const button = view.host.querySelector(".card-tools button") as HTMLButtonElement;
    for (let i = 0; i < 60; i++) {
      answer = mutate(JSON.parse(DIAGNOSTICS_JSON), source, 0.15, roll);
      await act(async () => button.click());
      const phase = view.host.querySelector(".mining-network-panel")?.getAttribute("data-phase");
      expect(phase === "done" || phase === "error").toBe(true);
    }
    await view.unmount();
  });
});
