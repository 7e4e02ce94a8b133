import { MAINNET_RPC, STORAGE_KEY, TESTNET_RPC, defaultState } from "./defaults";
import { copyLegacyKeys } from "./legacyKeys";
import { loadState } from "./loadState";
import type { DesktopState } from "./types";

function loadFrom(stored: unknown): DesktopState {
  window.localStorage.setItem(STORAGE_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
  return loadState();
}

const TIB = 1_099_511_627_776;

describe("loadState", () => {
  it("gives the defaults without a document", () => {
    expect(loadState()).toEqual(defaultState());
  });

  it("announces no endpoint and names no folder of the working directory by default", () => {
    expect([defaultState().mining.endpoint, defaultState().mining.dataDir]).toEqual(["", ""]);
  });

  it.each([
    ["not JSON", "{oops"],
    ["JSON null", "null"],
    ["a list", "[1,2]"],
  ])("gives the defaults for %s", (_name, text) => {
    expect(loadFrom(text)).toEqual(defaultState());
  });

  // stored document, the fields to look at, what they must be after loading
  it.each<[string, Record<string, unknown>, (s: DesktopState) => unknown, unknown]>([
    ["old default 300 / 50 GB", { mining: { stake: "300", capacity: 50_000_000_000 } }, (s) => [s.mining.stake, s.mining.capacity], ["500", 50_000_000_000]],
    ["300 with another capacity stays", { mining: { stake: "300", capacity: 60_000_000_000 } }, (s) => [s.mining.stake, s.mining.capacity], ["300", 60_000_000_000]],
    ["old default 10000 / 1 TiB", { mining: { stake: "10000", capacity: TIB } }, (s) => [s.mining.stake, s.mining.capacity], ["500", 50_000_000_000]],
    ["numeric stake becomes text", { mining: { stake: 750 } }, (s) => s.mining.stake, "750"],
    ["numeric old default stake", { mining: { stake: 300, capacity: 50_000_000_000 } }, (s) => s.mining.stake, "500"],
    ["mining fields overlay the defaults", { mining: { dataDir: "/srv/m" } }, (s) => [s.mining.dataDir, s.mining.addr, s.mining.stake], ["/srv/m", ":9090", "500"]],
    // The relative data folder and loopback endpoint earlier releases gave as defaults read as
    // blank: the application's data folder, and nothing announced. A person's own stay.
    ["old default data folder and endpoint", { mining: { dataDir: "./data/desktop-miner", endpoint: "http://localhost:9090" } }, (s) => [s.mining.dataDir, s.mining.endpoint], ["", ""]],
    ["own data folder and endpoint stay", { mining: { dataDir: "data/m", endpoint: "https://m.example:9090" } }, (s) => [s.mining.dataDir, s.mining.endpoint], ["data/m", "https://m.example:9090"]],
    ["the old endpoint of another listen address stays", { mining: { addr: ":9191", endpoint: "http://localhost:9090" } }, (s) => s.mining.endpoint, "http://localhost:9090"],
    ["mainnet loads as testnet", { network: "mainnet" }, (s) => s.network, "testnet"],
    ["main default gateway replaced by testnetUrl", { chainUrl: MAINNET_RPC, testnetUrl: "https://t.example/rpc" }, (s) => s.chainUrl, "https://t.example/rpc"],
    ["main default gateway, empty testnetUrl", { chainUrl: MAINNET_RPC, testnetUrl: "" }, (s) => [s.chainUrl, s.testnetUrl], [TESTNET_RPC, TESTNET_RPC]],
    ["empty chainUrl", { chainUrl: "", testnetUrl: "https://t.example/rpc" }, (s) => s.chainUrl, "https://t.example/rpc"],
    ["own chainUrl stays", { chainUrl: "https://own.example/rpc" }, (s) => s.chainUrl, "https://own.example/rpc"],
    ["absent mainnetUrl", { mainnetUrl: null }, (s) => s.mainnetUrl, MAINNET_RPC],
    ["language zh stays", { language: "zh" }, (s) => s.language, "zh"],
    ["unknown language", { language: "fr" }, (s) => s.language, "system"],
    ["uploadForm separate", { uploadForm: "separate" }, (s) => s.uploadForm, "separate"],
    ["uploadForm other", { uploadForm: "zip" }, (s) => s.uploadForm, "bundle"],
    // The capacity field's unit is kept across starts; one of no use (or an older document's
    // decimal one) reads as TiB.
    ["capacity unit GiB", { capacityUnit: "GiB" }, (s) => s.capacityUnit, "GiB"],
    ["capacity unit of an older document", { capacityUnit: "GB" }, (s) => s.capacityUnit, "TiB"],
    ["no capacity unit", {}, (s) => s.capacityUnit, "TiB"],
    ["hidden tokens need an address", { hiddenTokens: [{ address: "0xa" }, { address: "" }, { symbol: "X" }, null, "0xb"] }, (s) => s.hiddenTokens, [{ address: "0xa" }]],
    ["hidden tokens not a list", { hiddenTokens: { address: "0xa" } }, (s) => s.hiddenTokens, []],
    [
      "wallets lose encryptionPrivateKey and get hdIndex 0",
      {
        wallets: [
          { id: "w1", address: "0x1", mnemonic: "safe:m", encryptionPrivateKey: "k" },
          { id: "w2", address: "0x2", mnemonic: "safe:m", hdIndex: 3 },
          { id: "w3", address: "0x3", privateKey: "safe:p" },
        ],
      },
      (s) => s.wallets,
      [
        { id: "w1", address: "0x1", mnemonic: "safe:m", hdIndex: 0 },
        { id: "w2", address: "0x2", mnemonic: "safe:m", hdIndex: 3 },
        { id: "w3", address: "0x3", privateKey: "safe:p" },
      ],
    ],
    ["unknown fields stay", { selectedWalletId: "w2", appearance: "dark" }, (s) => [s.selectedWalletId, s.appearance], ["w2", "dark"]],
  ])("%s", (_name, stored, pick, expected) => {
    expect(pick(loadFrom(stored))).toEqual(expected);
  });
});

describe("copyLegacyKeys", () => {
  it("copies an old key only where the new one holds nothing, and keeps the old one", () => {
    window.localStorage.setItem("ostrel_desktop_state_v1", '{"language":"zh"}');
    window.localStorage.setItem("ostrel_desktop_notifications_v1", "[1]");
    window.localStorage.setItem("zelk_desktop_notifications_v1", "[2]");
    copyLegacyKeys();
    expect(window.localStorage.getItem("zelk_desktop_state_v1")).toBe('{"language":"zh"}');
    expect(window.localStorage.getItem("ostrel_desktop_state_v1")).toBe('{"language":"zh"}');
    expect(window.localStorage.getItem("zelk_desktop_notifications_v1")).toBe("[2]");
    expect(window.localStorage.getItem("zelk_network_geo_v1")).toBeNull();
    expect(loadState().language).toBe("zh");
  });
});
