// Miner endpoints as hosts: the host of an endpoint, whether it is this machine's own network
// (loopback, private, link-local, unique local), and whether it may be named to a public
// geolocation service at all.

const MAX_HOST_LENGTH = 253;

// The trimmed endpoint parsed as a URL ("http://" put in front when it has no scheme); its host
// name in lower case without IPv6 brackets; empty for an empty or unparsable endpoint.
export function endpointHost(endpoint: unknown): string {
  const text = typeof endpoint === "string" ? endpoint.trim() : "";
  if (!text) return "";
  try {
    const url = new URL(text.includes("://") ? text : `http://${text}`);
    return url.hostname.replace(/^\[/, "").replace(/\]$/, "").toLowerCase();
  } catch {
    return "";
  }
}

// The four parts of a dotted quad, each at most 255; null for anything else.
export function ipv4Parts(host: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16 and 0/8.
export function isPrivateIpv4(host: string): boolean {
  const p = ipv4Parts(host);
  if (!p) return false;
  const [a, b] = p as [number, number, number, number];
  return a === 10 || a === 127 || a === 0 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
}

// This machine or its own network: "localhost" and names under ".localhost" or ".local", the
// private IPv4 ranges, "::1", unique local (fc00::/7) and link-local (fe80::/10) addresses.
export function isLocalHost(host: string): boolean {
  const h = host.toLowerCase();
  if (!h) return false;
  if (h === "localhost" || h.endsWith(".localhost") || h.endsWith(".local")) return true;
  if (isPrivateIpv4(h)) return true;
  if (h === "::1") return true;
  const first = h.includes(":") ? h.slice(0, h.indexOf(":")) : "";
  return /^f[cd][0-9a-f]{0,2}$/.test(first) || /^fe[89ab][0-9a-f]?$/.test(first);
}

// Addresses that name no public machine although they are not this machine's own network:
// the unspecified and broadcast addresses, shared (carrier) space, multicast and reserved
// IPv4, and IPv6 forms that carry an IPv4 address of the ranges above.
function isNonPublicAddress(host: string): boolean {
  const p = ipv4Parts(host);
  if (p) {
    const [a, b] = p as [number, number, number, number];
    return (a === 100 && b >= 64 && b <= 127) || a >= 224;
  }
  if (!host.includes(":")) return false;
  if (host === "::" || host.startsWith("ff")) return true;
  // IPv4-mapped (::ffff:a.b.c.d) and its hexadecimal form.
  const mapped = /^::ffff:(.+)$/.exec(host);
  if (mapped) {
    const tail = mapped[1]!;
    if (ipv4Parts(tail)) return true;
    return /^[0-9a-f]{1,4}:[0-9a-f]{1,4}$/.test(tail);
  }
  return false;
}

// Whether a host may be sent to a public geolocation service: a host name or an address that
// can be public. This machine's own network is never named to anyone (its place is the
// machine's own public location), nor anything that is no valid host.
export function isGeoLookupTarget(host: string): boolean {
  if (!host || host.length > MAX_HOST_LENGTH) return false;
  if (isLocalHost(host) || isNonPublicAddress(host)) return false;
  if (host.includes(":")) return /^[0-9a-f:.]+$/.test(host);
  // A name of letters, digits, hyphens and dots, not one that ends like a bare number.
  if (!/^[a-z0-9-]+(\.[a-z0-9-]+)*\.?$/.test(host)) return false;
  return ipv4Parts(host) !== null || !/^[0-9.]+$/.test(host);
}
