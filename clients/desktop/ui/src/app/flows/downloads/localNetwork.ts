// Loopback and private miner addresses are refused unless the network is a local one: a gateway
// on this machine (a development network, tests).
export function localNetwork(url: string): boolean {
  try {
    const host = new URL(url).hostname;
    return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
  } catch {
    return false;
  }
}
