import { evaluateMiningSample, miningAlertText, sameEndpoint, type MiningSample } from "./alerts";

const codes = (sample: MiningSample) => evaluateMiningSample(sample).map((a) => a.code);
const healthy: MiningSample = {
  processRunning: true,
  expectLocalProcess: true,
  minerFound: true,
  minerStatus: "active",
  chainEndpoint: "http://node.example:9090",
  localEndpoint: "http://node.example:9090/",
  stakeWei: "600",
  minStakeWei: "500",
  eligible: true,
  consecutiveFailures: 0,
  maxConsecutiveFailures: 3,
  usedBytes: 10,
  capacityBytes: 1000,
  diskFreeBytes: 100e9,
  minDiskBytes: 50e9,
  rewardsOst: 2,
  previousRewardsOst: 1,
  sinceLastSampleSeconds: 5,
};

describe("evaluateMiningSample", () => {
  it("a healthy sample raises nothing", () => {
    expect(evaluateMiningSample(healthy)).toEqual([]);
  });

  it.each<{ name: string; sample: MiningSample; want: string[] }>([
    { name: "exited with code 1 while the chain lists it active", sample: { ...healthy, processRunning: false, lastExitCode: 1 }, want: ["process_exited"] },
    { name: "stopped without exit code while the chain shows exited", sample: { ...healthy, processRunning: false, minerStatus: "exited" }, want: [] },
    { name: "stopped without exit code while active", sample: { ...healthy, processRunning: false, lastExitCode: null }, want: ["process_stopped"] },
    { name: "a clean exit while active is a stop", sample: { ...healthy, processRunning: false, lastExitCode: 0 }, want: ["process_stopped"] },
    { name: "no local process expected: process rules are silent", sample: { ...healthy, processRunning: false, lastExitCode: 1, expectLocalProcess: false }, want: [] },
    { name: "2 failures of 3", sample: { ...healthy, consecutiveFailures: 2 }, want: ["proofs_failing"] },
    { name: "1 failure of 3", sample: { ...healthy, consecutiveFailures: 1 }, want: [] },
    { name: "degraded replaces failing", sample: { ...healthy, consecutiveFailures: 2, minerStatus: "degraded" }, want: ["miner_degraded"] },
    { name: "exiting while stopped", sample: { ...healthy, processRunning: false, minerStatus: "exiting" }, want: ["miner_exiting"] },
    { name: "running but unknown to the gateway", sample: { ...healthy, minerFound: false }, want: ["miner_unregistered"] },
    { name: "endpoint mismatch", sample: { ...healthy, localEndpoint: "http://other.example:9090" }, want: ["endpoint_mismatch"] },
    { name: "empty chain endpoint is not compared", sample: { ...healthy, chainEndpoint: "", localEndpoint: "http://x" }, want: [] },
    { name: "stake below the floor", sample: { ...healthy, stakeWei: "499" }, want: ["stake_below_floor"] },
    { name: "a stake that is no integer counts as 0", sample: { ...healthy, stakeWei: "5e3" }, want: ["stake_below_floor"] },
    { name: "not eligible", sample: { ...healthy, eligible: false }, want: ["not_eligible"] },
    { name: "free 54 GB of 50 GB minimum", sample: { ...healthy, diskFreeBytes: 54e9 }, want: ["disk_low"] },
    { name: "free 55 GB of 50 GB minimum", sample: { ...healthy, diskFreeBytes: 55e9 }, want: [] },
    { name: "used 950 of 1000", sample: { ...healthy, usedBytes: 950 }, want: ["capacity_full"] },
    { name: "used 949 of 1000", sample: { ...healthy, usedBytes: 949 }, want: [] },
    { name: "no capacity is never full", sample: { ...healthy, usedBytes: 5, capacityBytes: 0 }, want: [] },
    { name: "rewards flat for 30 minutes", sample: { ...healthy, rewardsOst: 1, previousRewardsOst: 1, sinceLastSampleSeconds: 1800 }, want: ["rewards_stalled"] },
    { name: "rewards flat for 29 minutes", sample: { ...healthy, rewardsOst: 1, previousRewardsOst: 1, sinceLastSampleSeconds: 1799 }, want: [] },
    { name: "no previous rewards", sample: { ...healthy, rewardsOst: 1, previousRewardsOst: null, sinceLastSampleSeconds: 4000 }, want: [] },
  ])("$name", ({ sample, want }) => {
    expect(codes(sample)).toEqual(want);
  });

  it("carries the figures the texts need, in rule order", () => {
    const alerts = evaluateMiningSample({ ...healthy, processRunning: false, lastExitCode: -1073741819, minerStatus: "degraded", consecutiveFailures: 2, usedBytes: 999, diskFreeBytes: 1e9 });
    expect(alerts).toEqual([
      { code: "process_exited", severity: "critical", detail: { code: -1073741819 } },
      { code: "miner_degraded", severity: "critical", detail: { failures: 2, max: 3 } },
      { code: "disk_low", severity: "warning", detail: { free: 1e9, min: 50e9 } },
      { code: "capacity_full", severity: "warning", detail: { used: 999, capacity: 1000 } },
    ]);
  });
});

describe("sameEndpoint", () => {
  it.each([
    ["HTTPS://Node.example:9090/", "node.example:9090", true],
    ["http://node.example:9090//", "https://node.example:9090", true],
    ["", "", false],
    ["", "node.example", false],
    ["node.example:9090", "node.example:9091", false],
  ])("%j and %j: %s", (a, b, want) => {
    expect(sameEndpoint(a, b)).toBe(want);
  });
});

describe("miningAlertText", () => {
  it("fills sizes in binary units and minutes from seconds", () => {
    expect(miningAlertText("en", { code: "disk_low", severity: "warning", detail: { free: 54e9, min: 50e9 } })).toBe("The data volume is running low: 50.3 GiB free, at least 46.6 GiB required.");
    expect(miningAlertText("en", { code: "rewards_stalled", severity: "warning", detail: { seconds: 1830 } })).toContain("31 minutes");
    expect(miningAlertText("zh", { code: "process_exited", severity: "critical", detail: { code: 3 } })).toContain("3");
  });

  it("every rule's code has a text in both languages", () => {
    const all = [
      "process_exited",
      "process_stopped",
      "miner_degraded",
      "miner_exiting",
      "miner_unregistered",
      "endpoint_mismatch",
      "proofs_failing",
      "stake_below_floor",
      "not_eligible",
      "disk_low",
      "capacity_full",
      "rewards_stalled",
    ];
    for (const locale of ["en", "zh"] as const) {
      for (const code of all) {
        const text = miningAlertText(locale, { code, severity: "warning", detail: {} });
        expect(text, `${locale} ${code}`).not.toBe(`mon_alert_${code}`);
      }
    }
  });
});
