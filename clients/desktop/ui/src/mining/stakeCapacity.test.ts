import {
  DEFAULT_REWARD_CAPACITY_BYTES_PER_OST as RATE,
  MAX_SAFE_BYTES,
  WEI_PER_OST,
  capacityBounds,
  clampCapacityToBounds,
  miningCapacityClamp,
  miningPairing,
  routableCapacityBytes,
  stakeCapacityBytes,
  stakeWeiForCapacity,
} from "./stakeCapacity";

const GB = 1_000_000_000;
const TB = 1_000 * GB;
const ost = (n: number) => BigInt(n) * WEI_PER_OST;

describe("stakeCapacityBytes", () => {
  it.each([
    { stake: ost(500), rate: RATE, want: 500 * GB },
    { stake: ost(500) + (WEI_PER_OST / 10n) * 9n, rate: RATE, want: 500 * GB },
    { stake: 0n, rate: RATE, want: 0 },
    { stake: -ost(3), rate: RATE, want: 0 },
    { stake: ost(2), rate: 1.9, want: 2 },
    { stake: ost(5), rate: 0, want: null },
    { stake: ost(5), rate: -3, want: null },
    { stake: ost(5), rate: Number.NaN, want: null },
    { stake: ost(5), rate: Number.POSITIVE_INFINITY, want: null },
    { stake: ost(10) ** 3n, rate: RATE, want: MAX_SAFE_BYTES },
  ])("stake $stake at rate $rate covers $want", ({ stake, rate, want }) => {
    expect(stakeCapacityBytes(stake, rate)).toBe(want);
  });

  it("a product just above the largest safe figure is capped, one just below is exact", () => {
    expect(stakeCapacityBytes(ost(9_007_199), RATE)).toBe(9_007_199 * GB);
    expect(stakeCapacityBytes(ost(9_007_200), RATE)).toBe(MAX_SAFE_BYTES);
    expect(stakeCapacityBytes(ost(3_002_399_751_580_331), 3)).toBe(MAX_SAFE_BYTES);
  });
});

describe("stakeWeiForCapacity", () => {
  it.each([
    { bytes: 1, rate: RATE, want: ost(1) },
    { bytes: 1_000_000_001, rate: RATE, want: ost(2) },
    { bytes: 1 * GB, rate: RATE, want: ost(1) },
    { bytes: 0, rate: RATE, want: 0n },
    { bytes: -5, rate: RATE, want: 0n },
    { bytes: Number.NaN, rate: RATE, want: 0n },
    { bytes: 10, rate: 0, want: 0n },
    { bytes: 10, rate: 3.7, want: ost(4) },
  ])("$bytes bytes at rate $rate need $want", ({ bytes, rate, want }) => {
    expect(stakeWeiForCapacity(bytes, rate)).toBe(want);
  });

  it("rounds up exactly near the largest safe figure", () => {
    // (2^53 - 1 + 3 - 1) is not a double; worked in doubles the quotient comes out one short.
    expect(stakeWeiForCapacity(MAX_SAFE_BYTES, 3)).toBe(3_002_399_751_580_331n * WEI_PER_OST);
    expect(stakeWeiForCapacity(MAX_SAFE_BYTES, 1)).toBe(BigInt(MAX_SAFE_BYTES) * WEI_PER_OST);
  });
});

describe("miningCapacityClamp", () => {
  it.each([
    { name: "stake below both", capacity: 2 * TB, free: 1 * TB, stake: ost(500), want: { capacityBytes: 500 * GB, clampedBy: "stake" } },
    { name: "disk below the setting", capacity: 800 * GB, free: 600 * GB, stake: ost(1000), want: { capacityBytes: 600 * GB, clampedBy: "disk" } },
    { name: "nothing limits", capacity: 100 * GB, free: 600 * GB, stake: ost(1000), want: { capacityBytes: 100 * GB, clampedBy: null } },
    { name: "unknown disk", capacity: 800 * GB, free: null, stake: ost(1000), want: { capacityBytes: 800 * GB, clampedBy: null } },
    { name: "a full disk clamps to 0", capacity: 800 * GB, free: 0, stake: ost(1000), want: { capacityBytes: 0, clampedBy: "disk" } },
    { name: "disk equal to coverage stays disk", capacity: 800 * GB, free: 500 * GB, stake: ost(500), want: { capacityBytes: 500 * GB, clampedBy: "disk" } },
  ])("$name", ({ capacity, free, stake, want }) => {
    expect(miningCapacityClamp({ capacityBytes: capacity, diskFreeBytes: free, stakeWei: stake, rewardCapacityBytesPerOst: RATE })).toEqual(want);
  });

  it("an unusable rate leaves the stake out of the clamp", () => {
    expect(miningCapacityClamp({ capacityBytes: 800 * GB, diskFreeBytes: 2 * TB, stakeWei: ost(1), rewardCapacityBytesPerOst: 0 })).toEqual({
      capacityBytes: 800 * GB,
      clampedBy: null,
    });
  });
});

describe("capacityBounds and clampCapacityToBounds", () => {
  it("the used bytes raise the floor; the free disk below it wins", () => {
    const bounds = capacityBounds({ diskFreeBytes: 120 * GB, stakeWei: ost(1000), rewardCapacityBytesPerOst: RATE, minCapacityBytes: 100 * GB, usedBytes: 150 * GB });
    expect(bounds).toEqual({ min: 150 * GB, max: 120 * GB });
    for (const capacity of [1, 130 * GB, 10 * TB]) expect(clampCapacityToBounds(capacity, bounds)).toBe(120 * GB);
  });

  it("without a disk or rate nothing bounds from above", () => {
    const bounds = capacityBounds({ diskFreeBytes: null, stakeWei: ost(1), rewardCapacityBytesPerOst: 0, minCapacityBytes: 5, usedBytes: -1 });
    expect(bounds).toEqual({ min: 5, max: null });
    expect(clampCapacityToBounds(3.9, bounds)).toBe(5);
    expect(clampCapacityToBounds(10.7, bounds)).toBe(10);
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("a capacity of %d stays unset", (capacity) => {
    expect(clampCapacityToBounds(capacity, { min: 10, max: 100 })).toBe(0);
  });
});

describe("miningPairing", () => {
  const base = { minCapacityBytes: 0, usedBytes: 0, rewardCapacityBytesPerOst: RATE, minStakeWei: ost(500) };

  it("an unset capacity takes what disk and stake allow", () => {
    const p = miningPairing({ ...base, capacityBytes: 0, diskFreeBytes: 2 * TB, stakeWei: ost(500) });
    expect(p).toEqual({
      targetBytes: 500 * GB,
      requiredStakeWei: ost(500),
      coveredBytes: 500 * GB,
      effectiveBytes: 500 * GB,
      shortfallWei: 0n,
      bind: null,
      coveragePct: 100,
      idleStakeWei: 0n,
      idleCoverageBytes: 0,
    });
  });

  it("a target four times the coverage is short by the difference and bound by the stake", () => {
    const p = miningPairing({ ...base, capacityBytes: 1 * TB, diskFreeBytes: 2 * TB, stakeWei: ost(250) });
    expect(p.coveragePct).toBe(25);
    expect(p.requiredStakeWei).toBe(ost(1000));
    expect(p.shortfallWei).toBe(ost(750));
    expect(p.bind).toBe("stake");
    expect(p.effectiveBytes).toBe(250 * GB);
  });

  it("the disk binds when it is the tighter limit, the minimum when the target is under it", () => {
    const disk = miningPairing({ ...base, capacityBytes: 1 * TB, diskFreeBytes: 300 * GB, stakeWei: ost(2000) });
    expect([disk.bind, disk.effectiveBytes, disk.idleStakeWei, disk.idleCoverageBytes]).toEqual(["disk", 300 * GB, ost(1000), 1 * TB]);
    const min = miningPairing({ ...base, minCapacityBytes: 100 * GB, capacityBytes: 10 * GB, diskFreeBytes: 1 * TB, stakeWei: ost(500) });
    expect([min.bind, min.effectiveBytes]).toEqual(["min", 100 * GB]);
  });

  it("without disk, stake or rate the target stays 0 and coverage is not divided by it", () => {
    const p = miningPairing({ ...base, rewardCapacityBytesPerOst: 0, capacityBytes: 0, diskFreeBytes: null, stakeWei: 0n });
    expect(p.targetBytes).toBe(0);
    expect(p.coveragePct).toBeNull();
    expect(p.coveredBytes).toBeNull();
    expect(p.requiredStakeWei).toBe(ost(500));
    expect(p.shortfallWei).toBe(ost(500));
    const noRate = miningPairing({ ...base, rewardCapacityBytesPerOst: 0, capacityBytes: 5 * GB, diskFreeBytes: null, stakeWei: 0n });
    expect(noRate.coveragePct).toBe(100);
  });

  it("coverage is cut, not rounded, to one decimal", () => {
    const p = miningPairing({ ...base, capacityBytes: 3 * GB, diskFreeBytes: null, stakeWei: ost(2) });
    expect(p.coveragePct).toBe(66.6);
  });
});

describe("routableCapacityBytes", () => {
  it.each([
    { name: "the gateway's figure wins even at 0", input: { routableBytes: 0, announcedBytes: 100, usedBytes: 10, reservedBytes: 0 }, want: 0 },
    { name: "a negative figure counts as 0", input: { routableBytes: -5, announcedBytes: 100, usedBytes: 0, reservedBytes: 0 }, want: 0 },
    { name: "else announced less used and reserved", input: { announcedBytes: 100, usedBytes: 10.5, reservedBytes: 20 }, want: 69.5 },
    { name: "never below 0", input: { routableBytes: null, announcedBytes: 100, usedBytes: 90, reservedBytes: 20 }, want: 0 },
  ])("$name", ({ input, want }) => {
    expect(routableCapacityBytes(input)).toBe(want);
  });
});
