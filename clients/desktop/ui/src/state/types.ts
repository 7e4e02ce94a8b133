// The application state document and its records, as kept in local storage.

export interface WalletRecord {
  id: string;
  name: string;
  address: string;
  privateKey: string;
  mnemonic?: string;
  seedId?: string;
  hdIndex?: number;
  createdAt: number;
  [field: string]: unknown;
}

// A stored file: the upload engine's record; the state layer touches only its two secrets.
export interface AssetRecord {
  id: string;
  dataKeyBase64?: string;
  accessCode?: string;
  secrets?: string;
  [field: string]: unknown;
}

export interface AgentSecretRecord {
  master: string;
  address: string;
  name?: string;
  permissions?: unknown;
  signingPrivateKey: string;
  encryptionPrivateKey: string;
  escrowedAgentEncKey?: string;
  escrowNonce?: string;
  expiresAtUnix?: number;
  createdAt?: number;
  [field: string]: unknown;
}

export interface MiningConfig {
  addr: string;
  endpoint: string;
  dataDir: string;
  capacity: number;
  stake: string;
  p2pListen: string;
  p2pPeers: string;
  chainRpc: string;
  minerBin: string;
  [field: string]: unknown;
}

export interface ContactRecord {
  address: string;
  name: string;
  added_at: number;
}

export interface CustomTokenRecord {
  address: string;
  symbol: string;
  name: string;
  decimals: number;
  added_at: number;
}

export interface HiddenTokenRecord {
  address: string;
  symbol?: string;
  name?: string;
  added_at?: number;
}

export type LanguagePreference = "system" | "zh" | "en";
export type Appearance = "light" | "dark" | "system";

// The unit the capacity field is written in, kept with the state document so a restart keeps it.
export type CapacityUnit = "TiB" | "GiB";

export interface DesktopState {
  wallets: WalletRecord[];
  assets: AssetRecord[];
  agentSecrets: AgentSecretRecord[];
  network: "testnet" | "mainnet";
  testnetUrl: string;
  mainnetUrl: string;
  chainUrl: string;
  mining: MiningConfig;
  language: LanguagePreference;
  appearance: Appearance;
  customTokens: CustomTokenRecord[];
  hiddenTokens: HiddenTokenRecord[];
  contacts: ContactRecord[];
  uploadForm: "bundle" | "separate";
  capacityUnit: CapacityUnit;
  selectedWalletId?: string;
}
