// The rules the mining page applies before it asks the native side to start the miner:
// the stake floor, the fee reserve, the free-disk minimum per network, the checks of the
// settings fields and the chain RPC the official test network's gateways imply. All pure;
// amounts are wei as big integers.

export const WEI_PER_OST = 10n ** 18n;

// The client's own stake floor, whatever the chain allows: 500 whole tokens.
export const MIN_MINING_STAKE_WEI = 500n * WEI_PER_OST;

// Balance kept back for transaction fees: one whole token.
export const MINING_FEE_RESERVE_WEI = WEI_PER_OST;

// Minimum free disk per network: 100 GiB and 300 GiB, the floors the native start holds to
// (and hands the miner), so the page never calls a disk ready that the start then refuses.
export const mining_thresholds_default = {
  testnet: { minFreeDiskBytes: 100 * 2 ** 30 },
  mainnet: { minFreeDiskBytes: 300 * 2 ** 30 },
} as const;

// The official test network's gateways and the chain node RPC they stand for.
export const OFFICIAL_TESTNET_GATEWAY_HOSTS: ReadonlySet<string> = new Set(["testnet.rpc.zelk.network", "testnet-gateway.zelk.network"]);
export const OFFICIAL_TESTNET_CHAIN_RPC = "http://testnet-node.zelk.network:26657";

export function miningStakeFloorWei(chainMinStakeWei: bigint): bigint {
  return chainMinStakeWei > MIN_MINING_STAKE_WEI ? chainMinStakeWei : MIN_MINING_STAKE_WEI;
}

// A stake counts as live while the chain still has the miner serving.
export function minerStakeIsLive(status: string | null | undefined): boolean {
  return status === "active" || status === "degraded";
}

export interface StartRequirementInput {
  balanceWei: bigint;
  targetStakeWei: bigint;
  onChainStakeWei: bigint;
  minerStatus: string | null | undefined;
}

export interface StartRequirement {
  needWei: bigint;
  alreadyStaked: boolean;
  ok: boolean;
}

// What the wallet must hold to start: only the fee reserve when a live stake already covers
// the target, else the target stake plus the reserve.
export function miningStartRequirement(input: StartRequirementInput): StartRequirement {
  const alreadyStaked = minerStakeIsLive(input.minerStatus) && input.onChainStakeWei >= input.targetStakeWei;
  const needWei = alreadyStaked ? MINING_FEE_RESERVE_WEI : input.targetStakeWei + MINING_FEE_RESERVE_WEI;
  return { needWei, alreadyStaked, ok: input.balanceWei >= needWei };
}

export function effectiveMiningStakeWei(enteredWei: bigint, onChainWei: bigint): bigint {
  return enteredWei > 0n ? enteredWei : onChainWei;
}

export function stakeAfterTopUpWei(onChainWei: bigint, topUpWei: bigint): bigint {
  return onChainWei + topUpWei;
}

// A registered miner that stores data keeps its directory until the data is gone.
export function miningDataDirLocked(registered: boolean, usedBytes: number): boolean {
  return registered && usedBytes > 0;
}

// A capacity change of a registered miner must reach the chain before the miner starts.
export function capacityPendingForStart(registered: boolean, capacitySetting: number, capacityOnChain: number): boolean {
  return registered && capacitySetting !== capacityOnChain;
}

export function miningMinFreeDiskBytes(network: string): number {
  return network === "mainnet" ? mining_thresholds_default.mainnet.minFreeDiskBytes : mining_thresholds_default.testnet.minFreeDiskBytes;
}

const PORT = "\\d{1,5}";
const LISTEN_ADDR = new RegExp(`^(?::${PORT}|\\[[0-9A-Fa-f:.]+\\]:${PORT}|[A-Za-z0-9.-]+:${PORT})$`);
const MULTIADDR_FIRST = /^\/(?:ip4|ip6|dns|dns4|dns6|tcp|udp|p2p)\//;
const MULTIADDR_PORT = /\/(?:tcp|udp)\/\d{1,5}(?:\/|$)/;
const STAKE_TEXT = /^\d+(?:\.\d{1,18})?$/;

// ":9090", "127.0.0.1:19091", "[::1]:9090", "node-1.local:8080"; the port's value is left
// to the native check.
export function isListenAddr(text: string): boolean {
  const value = text.trim();
  return value === "" || LISTEN_ADDR.test(value);
}

// An http(s) URL the WHATWG parser reads with a host, written in ASCII: a host outside ASCII
// would need the IDNA mapping, which the native check of a mining start does not make, and a
// URL both sides read alike is worth more than one the miner might not reach.
export function isHttpEndpoint(text: string): boolean {
  const value = text.trim();
  if (value === "") return true;
  if (!/^https?:\/\//i.test(value)) return false;
  if (/[^\x00-\x7f]/.test(value)) return false;
  try {
    return new URL(value).hostname !== "";
  } catch {
    return false;
  }
}

export function isMultiaddr(text: string): boolean {
  const value = text.trim();
  return MULTIADDR_FIRST.test(value) && MULTIADDR_PORT.test(value);
}

export function isPeerList(text: string): boolean {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .every(isMultiaddr);
}

export function isStakeText(text: string): boolean {
  const value = text.trim();
  return value === "" || STAKE_TEXT.test(value);
}

// The official chain RPC when the gateway is one of the official test network's, else "".
export function defaultMinerChainRpc(gatewayUrl: string): string {
  const value = gatewayUrl.trim();
  if (value === "") return "";
  let host: string;
  try {
    host = new URL(value).hostname.toLowerCase();
  } catch {
    return "";
  }
  return OFFICIAL_TESTNET_GATEWAY_HOSTS.has(host) ? OFFICIAL_TESTNET_CHAIN_RPC : "";
}

export function resolveMinerChainRpc(entered: string, gatewayUrl: string): string {
  const value = entered.trim();
  return value !== "" ? value : defaultMinerChainRpc(gatewayUrl);
}
