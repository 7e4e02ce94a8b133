// The agent keys page's input rules; the instants are Python's datetime answers for the days
// at 23:59:59 +08:00.
import {
  adjustedExpiryUnix,
  dailyQuotaDisplay,
  expiryDateUnix,
  expiryDay,
  expiryPresetDate,
  heldTokensFrom,
  minExpiryDate,
  normalizeLimit,
  normalizeToken,
  parseLimit,
  quotaPatch,
  resolveDataScope,
  todayInExpiryZone,
} from "./agentRules";

describe("expiry days in UTC+8", () => {
  it.each([
    ["2031-05-01", 1935417599],
    ["2024-02-29", 1709222399],
    ["1999-12-31", 946655999],
  ])("%s ends at %i", (day, unix) => {
    expect(expiryDateUnix(day)).toBe(unix);
    expect(expiryDay(unix)).toBe(day);
  });

  it.each(["2031-02-30", "2031-5-01", "tomorrow", ""])("refuses the day %j", (day) => {
    expect(() => expiryDateUnix(day)).toThrow(`invalid expiry date: ${day}`);
  });

  it("takes today from the zone, not from UTC", () => {
    // 2031-04-30 16:30 UTC is already 2031-05-01 00:30 in UTC+8; one second before 16:00 it is not.
    expect(todayInExpiryZone(1935333000 * 1000)).toBe("2031-05-01");
    expect(todayInExpiryZone(1935331199 * 1000)).toBe("2031-04-30");
    expect(minExpiryDate(1935333000 * 1000)).toBe("2031-05-02");
    expect(expiryPresetDate("2031-12-31", 1)).toBe("2032-01-01");
    expect(expiryPresetDate("2024-02-28", 365)).toBe("2025-02-27");
  });

  it.each([
    ["same day as the current expiry", 1935417599 - 3600, 1935417599, 0],
    ["another day", 1935417599, 1935417599 + 86_400, 1935417599 + 86_400],
    ["no current expiry", 0, 1935417599, 1935417599],
    ["not after now", 0, 1_900_000_000, null],
    ["not a number", 0, Number.NaN, null],
  ])("adjustedExpiryUnix: %s", (_name, current, candidate, want) => {
    expect(adjustedExpiryUnix(current, candidate, 1_900_000_000)).toBe(want);
  });
});

describe("quotas", () => {
  it.each([
    ["", ""],
    ["  -1 ", "-1"],
    ["0", "0"],
    ["1.5", "1500000000000000000"],
    ["200", "200000000000000000000"],
    ["1.0000000000000000001", null],
    ["-2", null],
    ["abc", null],
  ])("parseLimit(%j) is %j", (text, want) => {
    expect(parseLimit(text)).toBe(want);
  });

  it.each([
    ["2000", "", { ok: true, totalLimitWei: "2000000000000000000000", dailyLimitWei: "" }],
    ["", "-1", { ok: true, totalLimitWei: "", dailyLimitWei: "-1" }],
    ["", " ", { ok: false, reason: "empty" }],
    ["x", "", { ok: false, reason: "invalid" }],
  ])("quotaPatch(%j, %j)", (total, daily, want) => {
    expect(quotaPatch(total, daily)).toEqual(want);
  });

  it.each([
    ["-1", "5", { kind: "unlimited" }],
    ["0", "0", { kind: "frozen" }],
    ["100", "40", { kind: "remaining", wei: "40" }],
  ])("dailyQuotaDisplay(%j, %j)", (limit, remaining, want) => {
    expect(dailyQuotaDisplay(limit, remaining)).toEqual(want);
  });
});

describe("tokens and scopes", () => {
  it("writes token addresses in lower case and refuses others", () => {
    expect(normalizeToken(" 0xAbCdEf0123456789abcdef0123456789ABCDEF01 ")).toBe("0xabcdef0123456789abcdef0123456789abcdef01");
    expect(() => normalizeToken("0x1234")).toThrow("invalid token address: 0x1234");
    expect(() => normalizeToken("0x" + "0".repeat(40))).toThrow("token address must not be the zero address");
  });

  it.each([
    ["007", "7"],
    ["0", "0"],
    [" -1 ", "-1"],
    ["000", "0"],
  ])("normalizeLimit(%j) is %j", (text, want) => {
    expect(normalizeLimit("daily_limit", text)).toBe(want);
  });

  it.each(["1.5", "-2", "", "1e3"])("normalizeLimit refuses %j", (text) => {
    expect(() => normalizeLimit("per_action_limit", text)).toThrow("per_action_limit must be a whole number (-1 unlimited, 0 frozen)");
  });

  it("keeps each held token once and skips unreadable entries", () => {
    const list = [{ address: "0x" + "AB".repeat(20), symbol: " USDT ", balance: " 12.5 " }, { address: "0x" + "ab".repeat(20), symbol: "dup", balance: "1" }, { address: "bad", symbol: "X" }, null];
    expect(heldTokensFrom(list)).toEqual([{ address: "0x" + "ab".repeat(20), symbol: "USDT", balance: "12.5" }]);
    expect(heldTokensFrom({ not: "a list" })).toEqual([]);
  });

  it("resolves a data scope", () => {
    expect(resolveDataScope(true, ["c1"])).toEqual([]);
    expect(resolveDataScope(false, [" c2", "c1", "c2", " "])).toEqual(["c2", "c1"]);
  });
});
