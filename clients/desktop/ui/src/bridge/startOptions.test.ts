import { miningDiskFloorBytes } from "../app/flows/mining/diskFloor";
import { startGateway, startMinFreeDiskBytes } from "./startOptions";

describe("the shell's start options", () => {
  afterEach(() => {
    delete window.__ZELK_START__;
    delete window.__ZELK_TEST_MODE__;
  });

  it("an ordinary start has none", () => {
    expect(startGateway()).toBeNull();
    expect(startMinFreeDiskBytes()).toBeNull();
  });

  it.each<{ name: string; value: unknown; want: string | null }>([
    { name: "a URL", value: "http://127.0.0.1:40001", want: "http://127.0.0.1:40001" },
    { name: "a URL with blanks around it", value: " http://127.0.0.1:1 ", want: "http://127.0.0.1:1" },
    { name: "a blank text", value: "  ", want: null },
    { name: "a number", value: 8080, want: null },
  ])("a gateway of $name", ({ value, want }) => {
    window.__ZELK_START__ = { gateway: value as string };
    expect(startGateway()).toBe(want);
  });

  it.each<{ name: string; value: unknown; want: number | null }>([
    { name: "a whole number of bytes", value: 1_000_000_000, want: 1_000_000_000 },
    { name: "zero", value: 0, want: 0 },
    { name: "a negative number", value: -5, want: null },
    { name: "a number past the safe integers", value: 2 ** 60, want: null },
    { name: "a text", value: "1000", want: null },
  ])("a floor of $name takes the network's place", ({ value, want }) => {
    window.__ZELK_START__ = { gateway: "http://127.0.0.1:1", minFreeDiskBytes: value as number };
    expect(startMinFreeDiskBytes()).toBe(want);
    expect(miningDiskFloorBytes("testnet")).toBe(want ?? 100 * 2 ** 30);
  });

  it("a test's floor comes before the start's", () => {
    window.__ZELK_START__ = { minFreeDiskBytes: 7 };
    window.__ZELK_TEST_MODE__ = { minFreeDiskBytes: 3 };
    expect(miningDiskFloorBytes("testnet")).toBe(3);
  });
});
