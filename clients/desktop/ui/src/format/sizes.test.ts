import { describe, expect, it } from "vitest";
import { formatSize, GIB, KIB, MIB, PIB, TIB } from "./sizes";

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
    { name: "one PiB", bytes: PIB, want: "1.00 PiB" },
    { name: "a disk sold as 400 GB", bytes: 400e9, want: "372.5 GiB" },
  ])("$name", ({ bytes, want }) => {
    expect(formatSize(bytes)).toBe(want);
  });
});
