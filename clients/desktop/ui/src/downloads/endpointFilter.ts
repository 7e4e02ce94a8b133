// Which miner endpoints named by a plan may be fetched from. Endpoints are outside input: one on
// a loopback, private, link-local or reserved address is never called, unless the caller's
// network settings allow local endpoints (a development network on one machine, tests). The
// reserved networks are the dial guard's of the native side.
import { isUsableMinerEndpoint } from "../chain/minerEndpoint";
import { parseUrl } from "../chain/gatewayUrl";

export interface EndpointPolicy {
  allowLocalEndpoints?: boolean;
}

// IPv4 networks of the dial guard that the miner-endpoint rule does not already refuse.
const RESERVED_V4: ReadonlyArray<readonly [number, number]> = [
  [0x64400000, 10], // 100.64.0.0/10
  [0xc0000000, 24], // 192.0.0.0/24
  [0xc0000200, 24], // 192.0.2.0/24
  [0xc6120000, 15], // 198.18.0.0/15
  [0xc6336400, 24], // 198.51.100.0/24
  [0xcb007100, 24], // 203.0.113.0/24
  [0xe0000000, 4], // 224.0.0.0/4, multicast
  [0xf0000000, 4], // 240.0.0.0/4, which holds 255.255.255.255
];

function ipv4Value(host: string): number | undefined {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return undefined;
  return m.slice(1, 5).reduce((acc, g) => acc * 256 + Number(g), 0);
}

function inReservedV4(value: number): boolean {
  return RESERVED_V4.some(([base, bits]) => Math.floor(value / 2 ** (32 - bits)) === Math.floor(base / 2 ** (32 - bits)));
}

function mappedV4(host: string): number | undefined {
  if (!host.startsWith("::ffff:")) return undefined;
  const rest = host.slice("::ffff:".length);
  const dotted = ipv4Value(rest);
  if (dotted !== undefined) return dotted;
  const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(rest);
  return hex ? parseInt(hex[1]!, 16) * 65536 + parseInt(hex[2]!, 16) : undefined;
}

function reserved(host: string): boolean {
  const bare = host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
  const v4 = ipv4Value(bare) ?? mappedV4(bare);
  if (v4 !== undefined) return inReservedV4(v4);
  // 2001:db8::/32, the documentation network.
  return /^2001:0*db8(:|$)/.test(bare);
}

export function downloadEndpointAllowed(endpoint: string, policy: EndpointPolicy = {}): boolean {
  const url = parseUrl(endpoint.trim());
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "") return false;
  if (policy.allowLocalEndpoints) return true;
  return isUsableMinerEndpoint(endpoint) && !reserved(url.hostname.toLowerCase());
}
