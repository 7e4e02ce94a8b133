// Whether a miner's advertised endpoint can be reached from outside its own machine or network;
// an endpoint on a loopback, private or link-local address is never called.
import { endpointOrigin } from "./gatewayUrl";

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

function hostOfEndpoint(text: string): string | undefined {
  if (SCHEME.test(text)) {
    try {
      const url = new URL(text);
      if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
      return url.hostname.toLowerCase();
    } catch {
      // Read as a host with optional port below.
    }
  }
  try {
    return new URL(`http://${text}`).hostname.toLowerCase();
  } catch {
    return undefined;
  }
}

function usableIpv4(groups: number[]): boolean {
  if (groups.some((g) => g > 255)) return false;
  const [a = 0, b = 0] = groups;
  if (a === 0 || a === 10 || a === 127) return false;
  if (a === 169 && b === 254) return false;
  if (a === 172 && b >= 16 && b <= 31) return false;
  if (a === 192 && b === 168) return false;
  return true;
}

function ipv4Groups(host: string): number[] | undefined {
  const m = IPV4.exec(host);
  return m ? m.slice(1, 5).map(Number) : undefined;
}

function usableIpv6(host: string): boolean {
  if (host === "::" || host === "::1") return false;
  if (host.startsWith("::ffff:")) {
    const rest = host.slice("::ffff:".length);
    const dotted = ipv4Groups(rest);
    if (dotted) return usableIpv4(dotted);
    const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(rest);
    if (!hex) return true;
    const hi = parseInt(hex[1]!, 16);
    const lo = parseInt(hex[2]!, 16);
    return usableIpv4([hi >> 8, hi & 0xff, lo >> 8, lo & 0xff]);
  }
  const first = host.split(":")[0] ?? "";
  const group = first === "" ? 0 : parseInt(first, 16);
  if ((group & 0xfe00) === 0xfc00) return false;
  if ((group & 0xffc0) === 0xfe80) return false;
  if ((group & 0xff00) === 0xff00) return false;
  return true;
}

export function isUsableMinerEndpoint(endpoint: unknown): boolean {
  if (typeof endpoint !== "string") return false;
  const text = endpoint.trim();
  if (text === "") return false;
  let host = hostOfEndpoint(text);
  if (host === undefined) return false;
  if (host.startsWith("[") && host.endsWith("]")) host = host.slice(1, -1);
  // A name written with its root's dot ("localhost.") is the same name.
  if (host.endsWith(".")) host = host.slice(0, -1);
  if (host === "" || host === "localhost" || host.endsWith(".localhost")) return false;
  const dotted = ipv4Groups(host);
  if (dotted) return usableIpv4(dotted);
  if (host.includes(":")) return usableIpv6(host);
  return true;
}

export function usableEndpointOrigins(list: readonly string[]): string[] {
  const out: string[] = [];
  for (const endpoint of list) {
    if (!isUsableMinerEndpoint(endpoint)) continue;
    const origin = endpointOrigin(endpoint);
    if (origin !== "" && !out.includes(origin)) out.push(origin);
  }
  return out;
}
