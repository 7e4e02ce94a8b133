import { testModeMinerListen } from "../bridge/testMode";
import { MAINNET_RPC, TESTNET_RPC } from "../chain/networkUrls";
import type { DesktopState, MiningConfig } from "./types";

export { MAINNET_RPC, TESTNET_RPC };

export const STORAGE_KEY = "zelk_desktop_state_v1";

export const COLLECTION_GAS_LIMIT = 500_000;

const DAY_SECONDS = 86_400;
// Storage durations offered for new files; 0 is permanent.
export const durationOptions = [
  { key: "dur_1y", seconds: 365 * DAY_SECONDS },
  { key: "dur_5y", seconds: 5 * 365 * DAY_SECONDS },
  { key: "dur_permanent", seconds: 0 },
] as const;

// The miner's settings of a new profile (a test run's shell gives the listen addresses ports of
// its own).
export function defaultMining(): MiningConfig {
  const test = testModeMinerListen();
  return {
    addr: test.addr ?? ":9090",
    // Nothing announced until the person gives an address others can reach.
    endpoint: "",
    // Blank: the miner's folder in the application's data folder, one for each network.
    dataDir: "",
    capacity: 50_000_000_000,
    stake: "500",
    p2pListen: test.p2pListen ?? "/ip4/0.0.0.0/tcp/4001",
    p2pPeers: "",
    chainRpc: "",
    minerBin: "",
  };
}

export function defaultState(): DesktopState {
  return {
    wallets: [],
    assets: [],
    agentSecrets: [],
    network: "testnet",
    testnetUrl: TESTNET_RPC,
    mainnetUrl: MAINNET_RPC,
    chainUrl: TESTNET_RPC,
    mining: defaultMining(),
    language: "system",
    appearance: "system",
    customTokens: [],
    hiddenTokens: [],
    contacts: [],
    uploadForm: "bundle",
    capacityUnit: "TiB",
  };
}
