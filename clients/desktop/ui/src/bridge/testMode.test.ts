import { miningDiskFloorBytes } from "../app/flows/mining/diskFloor";
import { testModeMinFreeDiskBytes } from "./testMode";

describe("the shell's test mode", () => {
  afterEach(() => {
    delete window.__ZELK_TEST_MODE__;
  });

  it("outside test mode the network's own floor holds", () => {
    expect(testModeMinFreeDiskBytes()).toBeNull();
    expect(miningDiskFloorBytes("testnet")).toBe(100 * 2 ** 30);
    expect(miningDiskFloorBytes("mainnet")).toBe(300 * 2 ** 30);
  });

  it.each<{ name: string; value: unknown; want: number | null }>([
    { name: "a whole number of bytes", value: 1_000_000, want: 1_000_000 },
    { name: "zero", value: 0, want: 0 },
    { name: "a negative number", value: -1, want: null },
    { name: "a fraction", value: 1.5, want: null },
    { name: "a text", value: "1000", want: null },
  ])("a floor of $name", ({ value, want }) => {
    window.__ZELK_TEST_MODE__ = { minFreeDiskBytes: value as number };
    expect(testModeMinFreeDiskBytes()).toBe(want);
    expect(miningDiskFloorBytes("mainnet")).toBe(want ?? 300 * 2 ** 30);
  });
});
