import { describe, expect, it } from "vitest";
import { formatSize, formatSizeDecimal, GIB, KIB, MIB, TIB, trimFixed } from "./sizes";

describe("formatSize", () => {
  it.each([
    { name: "zero", bytes: 0, want: "0 B" },
    { name: "nothing", bytes: undefined, want: "0 B" },
    { name: "bytes", bytes: 512, want: "512 B" },
    { name: "just under a KiB", bytes: 1023, want: "1023 B" },
    { name: "one KiB", bytes: KIB, want: "1.0 KiB" },
    { name: "one and a half KiB", bytes: 1536, want: "1.5 KiB" },
    { name: "100 KiB is whole", bytes: 102_400, want: "100 KiB" },
    { name: "999.4 KiB rounds", bytes: Math.round(999.4 * KIB), want: "999 KiB" },
    { name: "one MiB", bytes: MIB, want: "1.0 MiB" },
    { name: "one and a half GiB", bytes: 1.5 * GIB, want: "1.5 GiB" },
    { name: "one TiB has two decimals", bytes: TIB, want: "1.00 TiB" },
    { name: "two and a quarter TiB", bytes: 2.25 * TIB, want: "2.25 TiB" },
  ])("$name", ({ bytes, want }) => {
    expect(formatSize(bytes)).toBe(want);
  });
});

describe("formatSizeDecimal", () => {
  it.each([
    { name: "zero", bytes: 0, want: "0 B" },
    { name: "bytes", bytes: 999, want: "999 B" },
    { name: "one kilobyte", bytes: 1000, want: "1 KB" },
    { name: "kilobytes are whole", bytes: 999_400, want: "999 KB" },
    { name: "one and a half megabytes", bytes: 1_500_000, want: "1.5 MB" },
    { name: "a trailing .0 removed", bytes: 2_000_000, want: "2 MB" },
    { name: "gigabytes with one decimal", bytes: 1_240_000_000, want: "1.2 GB" },
    { name: "one and a half terabytes", bytes: 1_500_000_000_000, want: "1.5 TB" },
    { name: "whole terabytes", bytes: 4_000_000_000_000, want: "4 TB" },
    { name: "terabytes with two decimals", bytes: 1_234_000_000_000, want: "1.23 TB" },
  ])("$name", ({ bytes, want }) => {
    expect(formatSizeDecimal(bytes)).toBe(want);
  });

  it("trimFixed removes trailing zeros and a trailing point only", () => {
    expect(trimFixed(10, 2)).toBe("10");
    expect(trimFixed(1.5, 2)).toBe("1.5");
    expect(trimFixed(100, 0)).toBe("100");
  });
});
