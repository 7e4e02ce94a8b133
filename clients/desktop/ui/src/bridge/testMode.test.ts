import { miningDiskFloorBytes } from "../app/flows/mining/diskFloor";
import { defaultState } from "../state/defaults";
import { loadState } from "../state/loadState";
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

  it("gives a new profile's miner the listen addresses it names, and an ordinary start the defaults", () => {
    localStorage.clear();
    expect(loadState().mining).toMatchObject({ addr: ":9090", p2pListen: "/ip4/0.0.0.0/tcp/4001" });
    window.__ZELK_TEST_MODE__ = { minerListen: "127.0.0.1:41234", minerP2pListen: "/ip4/127.0.0.1/tcp/41235" };
    expect(loadState().mining).toMatchObject({ addr: "127.0.0.1:41234", p2pListen: "/ip4/127.0.0.1/tcp/41235" });
    expect(defaultState().mining).toMatchObject({ addr: "127.0.0.1:41234", p2pListen: "/ip4/127.0.0.1/tcp/41235" });
    // Settings a person saved stay as saved.
    localStorage.setItem("zelk_desktop_state_v1", JSON.stringify({ mining: { addr: ":9191", p2pListen: "" } }));
    expect(loadState().mining).toMatchObject({ addr: ":9191", p2pListen: "" });
    window.__ZELK_TEST_MODE__ = { minerListen: 9090 as unknown as string };
    localStorage.clear();
    expect(loadState().mining.addr).toBe(":9090");
  });
});
