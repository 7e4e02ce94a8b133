// Whether a chain id a gateway reports belongs to the configured network.

export function expectedChainIdForNetwork(network: string): string {
  return network === "mainnet" ? "zelk-mainnet" : "zelk-testnet-v2";
}

export function normalizeChainId(value: unknown): string {
  if (typeof value !== "string") return "";
  const text = value.trim();
  const opens = text.startsWith('"');
  const closes = text.endsWith('"');
  if (!opens && !closes) return text;
  if (!opens || !closes || text.length < 2) return "";
  return text.slice(1, -1).trim();
}

export function isChainIdForNetwork(reported: unknown, network: string): boolean {
  return normalizeChainId(reported) === expectedChainIdForNetwork(network);
}
