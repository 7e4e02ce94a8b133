import { describe, expect, it } from "vitest";
import { formatTokenAmount, formatTokenDecimal, formatWeiOst, formatWeiOstUp, parseOstToWei, tokenPercentAmount, weiToBigInt, weiToOstNumber } from "./amounts";

const TOKEN = 10n ** 18n;

describe("formatWeiOst", () => {
  const cases: Array<{ name: string; wei: unknown; decimals?: number; want: string }> = [
    { name: "zero", wei: 0n, want: "0" },
    { name: "one wei shows its only digit", wei: 1n, want: "0.000000000000000001" },
    { name: "cut, not rounded", wei: 1_234_567_890_000_000_000n, want: "1.2345" },
    { name: "a fraction below four places", wei: 10n ** 13n, want: "0.00001" },
    { name: "just under one token", wei: 999_999_999_999_999_999n, want: "0.9999" },
    { name: "minus one token", wei: -TOKEN, want: "-1" },
    { name: "minus a tiny amount", wei: -1n, want: "-0.000000000000000001" },
    { name: "decimal text", wei: "1500000000000000000", want: "1.5" },
    { name: "text with blanks", wei: " 2000000000000000000 ", want: "2" },
    { name: "number truncated toward zero", wei: 1e18 + 0.5, want: "1" },
    { name: "negative text counts as 0", wei: "-5", want: "0" },
    { name: "non-digit text counts as 0", wei: "1e18", want: "0" },
    { name: "nothing counts as 0", wei: null, want: "0" },
    { name: "NaN counts as 0", wei: Number.NaN, want: "0" },
    { name: "trailing zeros removed", wei: 1_500_000_000_000_000_000n, want: "1.5" },
    { name: "two decimals", wei: 1234n * TOKEN + 567n * 10n ** 15n, decimals: 2, want: "1234.56" },
    { name: "whole part with a tiny fraction keeps its first digit", wei: TOKEN + 10n ** 13n, want: "1.00001" },
    { name: "eighteen decimals", wei: TOKEN + 1n, decimals: 18, want: "1.000000000000000001" },
    { name: "large whole part", wei: 123_456_789n * TOKEN, want: "123456789" },
  ];
  it.each(cases)("$name", ({ wei, decimals, want }) => {
    expect(formatWeiOst(wei, decimals)).toBe(want);
  });
});

describe("formatWeiOstUp", () => {
  it.each([
    { name: "zero", wei: 0n, want: "0" },
    { name: "a fee the chain takes in full", wei: 14_285_714_286_000_000n, want: "0.0143" },
    { name: "exactly four places", wei: 1_234_500_000_000_000_000n, want: "1.2345" },
    { name: "one wei above four places", wei: 1_234_500_000_000_000_001n, want: "1.2346" },
    { name: "a tiny amount", wei: 1n, want: "0.0001" },
    { name: "just under one token", wei: 999_999_999_999_999_999n, want: "1" },
    { name: "two decimals", wei: 1234n * TOKEN + 561n * 10n ** 15n, decimals: 2, want: "1234.57" },
    { name: "eighteen decimals", wei: TOKEN + 1n, decimals: 18, want: "1.000000000000000001" },
  ])("$name", ({ wei, decimals, want }) => {
    expect(formatWeiOstUp(wei, decimals)).toBe(want);
    // Never below the amount, and never a step of the shown places above it.
    const shown = BigInt(parseOstToWei(want, { allowZero: true })!);
    expect(shown >= wei).toBe(true);
    expect(shown - wei < 10n ** BigInt(18 - (decimals ?? 4))).toBe(true);
  });
});

describe("parseOstToWei", () => {
  const cases: Array<{ name: string; text: string; allowZero?: boolean; want: string | null }> = [
    { name: "one and a half", text: "1.5", want: "1500000000000000000" },
    { name: "whole tokens", text: "42", want: "42000000000000000000" },
    { name: "trimmed", text: "  2 ", want: "2000000000000000000" },
    { name: "one wei", text: "0.000000000000000001", want: "1" },
    { name: "eighteen decimals", text: "1.123456789012345678", want: "1123456789012345678" },
    { name: "nineteen decimals", text: "0.0000000000000000001", want: null },
    { name: "zero refused", text: "0", want: null },
    { name: "zero with decimals refused", text: "0.000", want: null },
    { name: "zero allowed", text: "0", allowZero: true, want: "0" },
    { name: "negative", text: "-1", want: null },
    { name: "exponent", text: "1e18", want: null },
    { name: "thousands separator", text: "1,000", want: null },
    { name: "no whole part", text: ".5", want: null },
    { name: "two points", text: "1.2.3", want: null },
    { name: "empty", text: "", want: null },
    { name: "letters", text: "abc", want: null },
  ];
  it.each(cases)("$name", ({ text, allowZero, want }) => {
    expect(parseOstToWei(text, { allowZero })).toBe(want);
  });

  it("round-trips through formatWeiOst", () => {
    for (const text of ["1.5", "0.0001", "123.4567"]) {
      expect(formatWeiOst(parseOstToWei(text) as string)).toBe(text);
    }
  });
});

describe("weiToBigInt", () => {
  it.each([
    { value: 5n, want: 5n },
    { value: -5n, want: -5n },
    { value: 7.9, want: 7n },
    { value: -7.9, want: -7n },
    { value: " 12 ", want: 12n },
    { value: "-12", want: 0n },
    { value: "12.5", want: 0n },
    { value: Infinity, want: 0n },
    { value: {}, want: 0n },
  ])("$value", ({ value, want }) => {
    expect(weiToBigInt(value)).toBe(want);
  });
});

describe("token texts", () => {
  it.each([
    { text: "", want: "" },
    { text: "12.345678", want: "12.3456" },
    { text: "+3.10", want: "3.1" },
    { text: "-0.5", want: "-0.5" },
    { text: ".25", want: "0.25" },
    { text: "0.0000001", want: "0.0000001" },
  ])("formatTokenDecimal($text)", ({ text, want }) => {
    expect(formatTokenDecimal(text)).toBe(want);
  });

  it.each([
    { balance: "10", decimals: 6, percent: 50, want: "5" },
    { balance: "1", decimals: 2, percent: 33, want: "0.33" },
    { balance: "0.01", decimals: 2, percent: 10, want: null },
    { balance: "1", decimals: 2, percent: 0, want: null },
    { balance: "1", decimals: 2, percent: 101, want: null },
    { balance: "1", decimals: 2, percent: 2.5, want: null },
    { balance: "1.234", decimals: 2, percent: 50, want: null },
  ])("tokenPercentAmount($balance, $decimals, $percent)", ({ balance, decimals, percent, want }) => {
    expect(tokenPercentAmount(balance, decimals, percent)).toBe(want);
  });

  it("adds the unit and reads as a number", () => {
    expect(formatTokenAmount(15n * 10n ** 17n)).toBe("1.5 ZELK");
    expect(formatTokenAmount(undefined)).toBe("0 ZELK");
    expect(weiToOstNumber(25n * 10n ** 16n)).toBe(0.25);
  });
});
