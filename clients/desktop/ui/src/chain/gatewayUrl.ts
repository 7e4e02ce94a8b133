// The normal form of a gateway URL, under which gateways are compared, stored and switched to.

export function parseUrl(text: string): URL | undefined {
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

function isWebScheme(url: URL): boolean {
  return url.protocol === "http:" || url.protocol === "https:";
}

// Scheme, "//", host with port, and the path without trailing "/"; query and fragment dropped.
export function normalizeGatewayUrl(text: unknown): string | undefined {
  if (typeof text !== "string") return undefined;
  const url = parseUrl(text.trim());
  if (!url || !isWebScheme(url) || url.host === "") return undefined;
  return `${url.protocol}//${url.host}${url.pathname.replace(/\/+$/, "")}`;
}

// The key under which a network's user-added gateways are kept: the configured gateway's host.
export function gatewayNetworkKey(configured: string): string {
  const url = parseUrl(configured.trim());
  if (url && url.host !== "") return url.host.toLowerCase();
  return configured.trim().replace(/\/+$/, "").toLowerCase();
}

export function hostOf(text: string): string {
  return parseUrl(text.trim())?.host ?? "";
}

export function endpointOrigin(text: string): string {
  const url = parseUrl(text.trim());
  if (!url || !isWebScheme(url)) return "";
  return `${url.protocol}//${url.host}`;
}
