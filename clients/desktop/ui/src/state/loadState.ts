import { MAINNET_RPC, STORAGE_KEY, TESTNET_RPC, defaultMining, defaultState } from "./defaults";
import { readJson } from "./storage";
import type { DesktopState, HiddenTokenRecord, LanguagePreference, MiningConfig, WalletRecord } from "./types";

const TIB = 1_099_511_627_776;

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The stored language when it is one the interface knows, else "system".
export function migrateLanguagePreference(stored: { language?: unknown }): LanguagePreference {
  const language = stored.language;
  return language === "system" || language === "zh" || language === "en" ? language : "system";
}

// Stake and capacity pairs that earlier releases wrote as their defaults; such a pair is
// replaced by the current defaults, while values a user chose stay.
const OLD_DEFAULT_PAIRS: readonly (readonly [string, number])[] = [
  ["10000", TIB],
  ["300", 50_000_000_000],
];
// The data folder and endpoint earlier releases wrote as their defaults: a start took the first
// for its folder in the application's data folder and the second for the listen address's own,
// as it takes blank settings now.
const OLD_DEFAULT_DATA_DIR = "./data/desktop-miner";
const OLD_DEFAULT_ENDPOINT = "http://localhost:9090";

function migrateMining(stored: unknown): MiningConfig {
  const defaults = defaultMining();
  const mining: MiningConfig = { ...defaults, ...(isObject(stored) ? stored : {}) };
  mining.stake = mining.stake === undefined || mining.stake === null ? defaults.stake : String(mining.stake);
  if (OLD_DEFAULT_PAIRS.some(([stake, capacity]) => mining.stake === stake && Number(mining.capacity) === capacity)) {
    mining.stake = defaults.stake;
    mining.capacity = defaults.capacity;
  }
  if (mining.dataDir === OLD_DEFAULT_DATA_DIR) mining.dataDir = defaults.dataDir;
  if (mining.endpoint === OLD_DEFAULT_ENDPOINT && (mining.addr === undefined || mining.addr === ":9090")) mining.endpoint = defaults.endpoint;
  return mining;
}

function migrateWallet(wallet: WalletRecord): WalletRecord {
  const { encryptionPrivateKey: _dropped, ...rest } = wallet;
  if (rest.mnemonic && (rest.hdIndex === undefined || rest.hdIndex === null)) rest.hdIndex = 0;
  return rest as WalletRecord;
}

function listOr<T>(value: unknown, fallback: T[]): T[] {
  return Array.isArray(value) ? (value as T[]) : fallback;
}

// Reads the state document and brings an older one to the current form. Secrets stay sealed.
// A missing or unreadable document gives the defaults.
export function loadState(): DesktopState {
  const defaults = defaultState();
  const stored = readJson(STORAGE_KEY);
  if (!isObject(stored)) return defaults;

  const state: DesktopState = { ...defaults, ...(stored as Partial<DesktopState>) };
  state.mining = migrateMining(stored.mining);
  state.network = "testnet";
  state.language = migrateLanguagePreference(stored);
  state.testnetUrl = typeof state.testnetUrl === "string" && state.testnetUrl !== "" ? state.testnetUrl : TESTNET_RPC;
  if (typeof state.mainnetUrl !== "string") state.mainnetUrl = MAINNET_RPC;
  const chainUrl = state.chainUrl === undefined || state.chainUrl === null ? "" : String(state.chainUrl);
  state.chainUrl = chainUrl === "" || chainUrl === MAINNET_RPC ? state.testnetUrl : chainUrl;
  state.uploadForm = stored.uploadForm === "separate" ? "separate" : "bundle";
  state.capacityUnit = stored.capacityUnit === "GiB" ? "GiB" : "TiB";
  state.hiddenTokens = listOr<HiddenTokenRecord>(stored.hiddenTokens, []).filter((token) => isObject(token) && typeof token.address === "string" && token.address !== "");
  state.wallets = listOr<WalletRecord>(state.wallets, []).filter(isObject).map(migrateWallet);
  state.assets = listOr(state.assets, []);
  state.agentSecrets = listOr(state.agentSecrets, []);
  state.customTokens = listOr(state.customTokens, []);
  state.contacts = listOr(state.contacts, []);
  return state;
}
