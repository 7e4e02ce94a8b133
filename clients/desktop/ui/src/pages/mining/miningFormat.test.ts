// The mining page's number forms over tables of cases, edges first.
import { formatLiveTokens, formatMiningReward, formatOstNumber, formatUptime, proofRateText, sessionFigures, vestingPercentOf } from "./miningFormat";

describe("formatUptime", () => {
  it.each([
    [0, "00:00"],
    [-5, "00:00"],
    [59, "00:59"],
    [61.9, "01:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36_061, "10:01:01"],
    [Number.NaN, "00:00"],
  ])("%s s is %s", (seconds, text) => expect(formatUptime(seconds)).toBe(text));
});

describe("formatOstNumber", () => {
  it.each([
    [999.5, "999.5"],
    [0.123456, "0.1234"],
    [1000, "1.00K"],
    [1500, "1.50K"],
    [999_999, "1000.00K"],
    [2_500_000, "2.50M"],
    [0, "0"],
  ])("%s is %s", (x, text) => expect(formatOstNumber(x)).toBe(text));
});

describe("formatLiveTokens", () => {
  it.each([
    [0.000012, "0.00001"],
    [1.23456789, "1.2345"],
    [0, "0"],
    [12, "12"],
  ])("%s is %s", (x, text) => expect(formatLiveTokens(x)).toBe(text));
});

describe("vestingPercentOf", () => {
  it.each([
    [1n, 3n, 33.33],
    [2n, 3n, 66.66],
    [5n, 3n, 100],
    [-1n, 3n, 0],
    [1n, 0n, 0],
    [1n, -3n, 0],
    [10n ** 18n, 4n * 10n ** 18n, 25],
  ])("%s of %s is %s", (part, total, pct) => expect(vestingPercentOf(part, total)).toBe(pct));
});

it("formats rewards in wei with the unit, absent as 0", () => {
  expect(formatMiningReward("1500000000000000000")).toBe("1.5 ZELK");
  expect(formatMiningReward(undefined)).toBe("0 ZELK");
});

describe("session figures", () => {
  const start = 1_000_000;
  it.each([
    ["no session", null, 5, start + 60_000, { earnings: 0, uptime: 0, rate: 0 }],
    ["rewards claimed below the baseline", { startedAt: start, rewardBaseline: 10 }, 4, start + 60_000, { earnings: 0, uptime: 60, rate: 0 }],
    ["the first nine seconds", { startedAt: start, rewardBaseline: 1 }, 2, start + 9_999, { earnings: 1, uptime: 9, rate: 0 }],
    ["an hour's rate from ten seconds", { startedAt: start, rewardBaseline: 1 }, 2, start + 10_000, { earnings: 1, uptime: 10, rate: 360 }],
    ["a clock behind the start", { startedAt: start, rewardBaseline: 0 }, 0, start - 5_000, { earnings: 0, uptime: 0, rate: 0 }],
  ])("%s", (_name, session, total, now, figures) => expect(sessionFigures(session, total, now)).toEqual(figures));
});

it.each([
  [0, 0, null],
  [3, 1, "75.0%"],
  [1, 2, "33.3%"],
])("the proof rate of %s accepted and %s failed is %s", (ok, bad, text) => expect(proofRateText(ok, bad)).toBe(text));
