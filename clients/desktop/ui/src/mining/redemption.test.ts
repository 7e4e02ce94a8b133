import { formatRedeemCountdown, redeemCountdownParts, redeemLockDays, redeemRemainingSeconds } from "./countdown";
import { failureResult, fetchMinerExitStatusResult, numberOrZero, toMinerExitStatus, type GatewayGetClient } from "./exitStatus";
import { blockersForStatus, redeemBlockers, redeemCleanupGate, redeemGate } from "./redeemGate";

const client = (answer: () => unknown): GatewayGetClient & { paths: string[] } => {
  const paths: string[] = [];
  return {
    paths,
    get: async (path) => {
      paths.push(path);
      return answer();
    },
  };
};

describe("fetchMinerExitStatusResult", () => {
  it("normalises a usable answer and encodes the address", async () => {
    const c = client(() => ({ status: "active", stored_bytes: "10", draining: "true", blockers: [{ code: "x" }, { detail: "no code" }, 5], pending_intents: [null, { intent_id: 7 }] }));
    const result = await fetchMinerExitStatusResult(c, "0xab/../c d");
    expect(c.paths).toEqual(["/miners/0xab%2F..%2Fc%20d/exit-status"]);
    expect(result.reason).toBe("ok");
    expect(result.status?.stored_bytes).toBe(10);
    expect(result.status?.draining).toBe(false);
    expect(result.status?.blockers).toEqual([{ code: "x", detail: "" }]);
    expect(result.status?.pending_intents).toEqual([{ intent_id: "7", kind: "", owner: "", intent_bytes: 0, miner_bytes: 0, deadline_unix: 0, status: "" }]);
  });

  it.each([[[{ status: "active" }]], [{ used_bytes: 1 }], [{ status: "" }], ["active"], [null]])("answer %j is unexpected", async (answer) => {
    expect(
      await fetchMinerExitStatusResult(
        client(() => answer),
        "0x1",
      ),
    ).toEqual({ status: null, reason: "error", message: "unexpected exit-status response" });
  });

  it.each([
    { error: { status: 404, message: "miner not found" }, reason: "not_found", message: "miner not found" },
    { error: { status: 503, code: "upgrade_required" }, reason: "upgrade_required", message: "exit-status request failed" },
    { error: { status: 503, code: "busy", message: "" }, reason: "error", message: "exit-status request failed" },
    { error: { kind: "timeout", message: "slow" }, reason: "network", message: "slow" },
    { error: { kind: "network" }, reason: "network", message: "exit-status request failed" },
    { error: "plain text", reason: "error", message: "exit-status request failed" },
  ])("failure $error gives $reason", async ({ error, reason, message }) => {
    const failing: GatewayGetClient = { get: async () => Promise.reject(error) };
    expect(await fetchMinerExitStatusResult(failing, "0x1")).toEqual({ status: null, reason, message });
    expect(failureResult(error).reason).toBe(reason);
  });

  it("numbers may come as texts; anything else is 0", () => {
    expect([numberOrZero("12.5"), numberOrZero(" "), numberOrZero("abc"), numberOrZero(Number.NaN), numberOrZero(true)]).toEqual([12.5, 0, 0, 0, 0]);
  });
});

describe("redeem gates", () => {
  const status = (over: Record<string, unknown>) => {
    const s = toMinerExitStatus({ status: "active", ...over });
    if (s === null) throw new Error("fixture");
    return s;
  };

  it("the gateway's blocker comes first with its detail and is not repeated by the figures", () => {
    const s = status({
      stored_bytes: 10,
      blockers: [
        { code: "active_storage", detail: "10 bytes on 1 deal" },
        { code: "active_storage", detail: "later" },
      ],
    });
    expect(blockersForStatus(s)).toEqual([{ code: "active_storage", detail: "10 bytes on 1 deal" }]);
  });

  it("figures add their blockers in order", () => {
    const s = status({ stored_bytes: 1, reserved_bytes: 1, unfinalized_receipts: 1, cleanup_pending: 1, truncated: true, blockers: [{ code: "escrow_short" }] });
    expect(blockersForStatus(s).map((b) => b.code)).toEqual(["escrow_short", "active_storage", "reserved_assignments", "unfinalized_receipts", "cleanup_pending", "scan_truncated"]);
  });

  it.each([
    { name: "no status", s: null, want: { state: "unknown", reason: "exit-status unavailable" } },
    { name: "exiting", s: { status: "exiting", redeem_at_unix: 1_800_000_000, stored_bytes: 5 }, want: { state: "cooldown", redeemAt: 1_800_000_000 } },
    { name: "clean", s: { status: "active" }, want: { state: "ready" } },
    {
      name: "storage left",
      s: { status: "active", stored_bytes: 5, pending_intents: [{ intent_id: "i1" }] },
      want: {
        state: "blocked",
        blockers: [{ code: "active_storage", detail: "" }],
        pending: [{ intent_id: "i1", kind: "", owner: "", intent_bytes: 0, miner_bytes: 0, deadline_unix: 0, status: "" }],
      },
    },
  ])("$name", ({ s, want }) => {
    expect(redeemGate(s === null ? null : status(s))).toEqual(want);
  });

  it.each([
    { scan: { error: "boom", pending: 3 }, want: { state: "unknown", reason: "boom" } },
    { scan: { pending: null }, want: { state: "loading" } },
    { scan: { pending: 0, partial: true }, want: { state: "unknown", reason: "" } },
    { scan: { pending: 2, partial: true }, want: { state: "pending", count: 2 } },
    { scan: { pending: 0 }, want: { state: "ready" } },
  ])("cleanup gate of $scan", ({ scan, want }) => {
    expect(redeemCleanupGate(scan)).toEqual(want);
  });

  it("the dialog's blockers", () => {
    expect(redeemBlockers(true, 5, { state: "pending", count: 1 })).toEqual(["running", "used_bytes", "cleanup_pending"]);
    expect(redeemBlockers(false, 0, { state: "loading" })).toEqual(["cleanup_loading"]);
    expect(redeemBlockers(false, 0, { state: "unknown", reason: "" })).toEqual(["cleanup_unknown"]);
    expect(redeemBlockers(false, 0, { state: "ready" })).toEqual([]);
  });
});

describe("countdown", () => {
  it.each([
    { at: 1000.2, now: 990, want: 11 },
    { at: 0, now: 990, want: 0 },
    { at: 900, now: 990, want: 0 },
    { at: Number.NaN, now: 1, want: 0 },
    { at: 2000, now: Number.POSITIVE_INFINITY, want: 0 },
    { at: Number.POSITIVE_INFINITY, now: 1, want: 0 },
  ])("remaining from $now to $at is $want", ({ at, now, want }) => {
    expect(redeemRemainingSeconds(at, now)).toBe(want);
  });

  it.each([
    [90_061, "1d 01h 01m"],
    [3_661, "1h 01m 01s"],
    [61, "1m 01s"],
    [0, "0m 00s"],
    [-30, "0m 00s"],
    [Number.NaN, "0m 00s"],
    [59.9, "0m 59s"],
  ])("%d s reads %s", (seconds, text) => {
    expect(formatRedeemCountdown(seconds, "en")).toBe(text);
  });

  it.each([
    [90_061, "1 天 01 小时 01 分"],
    [3_661, "1 小时 01 分 01 秒"],
    [59, "0 分 59 秒"],
  ])("%d s in Chinese reads %s", (seconds, text) => {
    expect(formatRedeemCountdown(seconds, "zh")).toBe(text);
  });

  it("parts of a negative or non-finite count are all 0", () => {
    expect(redeemCountdownParts(-5)).toEqual({ days: 0, hours: 0, minutes: 0, seconds: 0 });
    expect(redeemCountdownParts(Number.POSITIVE_INFINITY)).toEqual({ days: 0, hours: 0, minutes: 0, seconds: 0 });
    expect(redeemCountdownParts(2 * 86_400 + 3 * 3600 + 4 * 60 + 5)).toEqual({ days: 2, hours: 3, minutes: 4, seconds: 5 });
  });

  it("a countdown driven by the clock reaches 0 and stays there", () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000_000);
      const at = 1_003.5;
      const seen: number[] = [];
      for (let i = 0; i < 6; i++) {
        seen.push(redeemRemainingSeconds(at, Date.now() / 1000));
        vi.advanceTimersByTime(1000);
      }
      expect(seen).toEqual([4, 3, 2, 1, 0, 0]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [604_800, 7],
    [90_000, null],
    [0, null],
    [-86_400, null],
  ])("lock of %d s is %s days", (seconds, days) => {
    expect(redeemLockDays(seconds)).toBe(days);
  });
});
