import { formatSharePercent, pctOf, summarizeDelegationRewards } from "./delegation";
import { filterMiningRecordRows, miningRecordKind, type MiningRecordRow } from "./records";
import { observedRewardPerDay, parseRewardDays, rewardDayLabel, splitMiningRewards, toBig } from "./rewards";

describe("splitMiningRewards", () => {
  it("10.5 earned, 4 released, 3 claimable", () => {
    expect(splitMiningRewards("10.5", "4", "3")).toEqual({ totalEarnedWei: 10n, claimedWei: 4n, claimableWei: 3n, releasedWei: 7n, pendingWei: 3n });
  });

  it("negative and unreadable values count as 0, and pending never goes below 0", () => {
    expect(splitMiningRewards("-5", "abc", "2")).toEqual({ totalEarnedWei: 0n, claimedWei: 0n, claimableWei: 2n, releasedWei: 2n, pendingWei: 0n });
    expect([toBig("-12.9"), toBig("1e3"), toBig(""), toBig(undefined)]).toEqual([-12n, 0n, 0n, 0n]);
  });
});

describe("reward days", () => {
  it("skips bad entries, reads either member name and sorts newest first", () => {
    const days = parseRewardDays([
      { day: 20_000, total_wei: "100", released_wei: "30" },
      null,
      { day: -1, total: "5" },
      { day: "20001", total: "5" },
      { day: 20_002, total: "50", released: "80" },
      [1],
    ]);
    expect(days).toEqual([
      { day: 20_002, totalWei: 50n, releasedWei: 80n, unclaimedWei: 0n },
      { day: 20_000, totalWei: 100n, releasedWei: 30n, unclaimedWei: 70n },
    ]);
    expect(parseRewardDays({})).toEqual([]);
  });

  it("labels a day in UTC in the locale's style", () => {
    expect(rewardDayLabel(20_438, "en")).toBe("12/16/2025");
    expect(rewardDayLabel(20_438, "zh")).toBe("2025/12/16");
    expect(rewardDayLabel(Number.NaN, "en")).toBe("-");
    expect(rewardDayLabel(1e12, "en")).toBe("-");
  });

  it("today's rewards in tokens; null without rows", () => {
    const days = parseRewardDays([
      { day: 20_438, total_wei: "1500000000000000000" },
      { day: 20_437, total_wei: "9000000000000000000" },
    ]);
    expect(observedRewardPerDay(days, Date.UTC(2025, 11, 16, 18))).toBe(1.5);
    expect(observedRewardPerDay(days, Date.UTC(2025, 11, 18))).toBe(0);
    expect(observedRewardPerDay([], Date.now())).toBeNull();
  });
});

describe("delegation rewards", () => {
  it("sums per validator, shares the pending total and sorts", () => {
    const s = summarizeDelegationRewards(
      [
        { validator_address: "0xAAA", amount: "100" },
        { validator_address: "0xaaa", amount: "50.7" },
        { validator_address: "0xbbb", amount: "300" },
        { validator_address: "0xccc", amount: "-5" },
        { amount: "999" },
        { validator_address: "0xddd", balance: { amount: "10" } },
      ],
      { "0xaaa": "30", "0xBBB": "10", "0xeee": "60", "0xccc": "0" },
      [{ operator_address: "0xAAA", commission_rate_bps: 500, status: "bonded" }],
    );
    expect(s.rows.map((r) => [r.validator, r.delegatedWei, r.pendingWei, r.sharePercent, r.undelegated])).toEqual([
      ["0xeee", 0n, 60n, 60, true],
      ["0xaaa", 150n, 30n, 30, false],
      ["0xbbb", 300n, 10n, 10, false],
      ["0xddd", 10n, 0n, 0, false],
    ]);
    expect(s.rows[1]).toMatchObject({ commissionBps: 500, status: "bonded" });
    expect([s.totalPendingWei, s.totalDelegatedWei, s.fullyClaimedCount]).toEqual([100n, 460n, 1]);
  });

  it("equal rewards fall back to the delegation, then the address", () => {
    const s = summarizeDelegationRewards(
      [
        { validator_address: "0xb", amount: "5" },
        { validator_address: "0xa", amount: "5" },
        { validator_address: "0xc", amount: "9" },
      ],
      { "0xa": "1", "0xb": "1", "0xc": "1" },
      [],
    );
    expect(s.rows.map((r) => r.validator)).toEqual(["0xc", "0xa", "0xb"]);
  });

  it("percentages", () => {
    expect(pctOf(1n, 3n)).toBe(33.33);
    expect(pctOf(0n, 3n)).toBe(0);
    expect(pctOf(1n, 0n)).toBe(0);
    expect(pctOf(2n, 3n)).toBe(66.66);
    expect(formatSharePercent(0.05, 10)).toBe("<0.1%");
    expect(formatSharePercent(12.345, 10)).toBe("12.3%");
    expect(formatSharePercent(50, 0)).toBe("—");
    expect(formatSharePercent(Number.NaN, 1n)).toBe("<0.1%");
  });
});

describe("mining records", () => {
  it.each([
    ["/zelk.storage.MsgDeregisterMiner", "redeem"],
    ["/zelk.storage.MsgRegisterMiner", "stake"],
    ["storage/register_miner", "stake"],
    ["storage/deregister_miner", "redeem"],
    ["/cosmos.bank.v1beta1.MsgSend", null],
  ])("%s is %s", (type, kind) => {
    expect(miningRecordKind(type)).toBe(kind);
  });

  it("filters by kind", () => {
    const row = (id: string, kind: "stake" | "redeem"): MiningRecordRow => ({ id, kind, amount: "", time: "", capacity: "", endpoint: "", block: "", hash: "" });
    const rows = [row("a", "stake"), row("b", "redeem"), row("c", "stake")];
    expect(filterMiningRecordRows(rows, "all").map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(filterMiningRecordRows(rows, "stake").map((r) => r.id)).toEqual(["a", "c"]);
    expect(filterMiningRecordRows(rows, "redeem").map((r) => r.id)).toEqual(["b"]);
  });
});
