// How a shard transfer reached its miners, as transfer views summarise it: transports, the
// protocols and security in use, and the URL a latency probe reaches.
import { endpointOrigin, hostOf } from "./gatewayUrl";
import { type FetchLike, exchange } from "./http/exchange";

export const TRANSPORTS = ["minerDirect", "p2pDirect", "gatewayRelay"] as const;
export type Transport = (typeof TRANSPORTS)[number];

export function isTransport(value: unknown): value is Transport {
  return typeof value === "string" && (TRANSPORTS as readonly string[]).includes(value);
}

export function aggregateTransportLabel(transports: ReadonlySet<Transport> | readonly Transport[]): string | undefined {
  const set = new Set(transports);
  if (set.size === 0) return undefined;
  const relay = set.has("gatewayRelay");
  if (relay && (set.has("minerDirect") || set.has("p2pDirect"))) return "transport_mixed";
  if (relay) return "transport_gateway_relay";
  if (set.has("minerDirect")) return "transport_miner_direct";
  return "transport_p2p_direct";
}

export function mergeTransports(...lists: ReadonlyArray<readonly unknown[] | undefined>): Transport[] {
  const out: Transport[] = [];
  for (const list of lists) for (const t of list ?? []) if (isTransport(t) && !out.includes(t)) out.push(t);
  return out;
}

export function mergeEndpoints(...lists: ReadonlyArray<readonly unknown[] | undefined>): string[] {
  const out: string[] = [];
  for (const list of lists) {
    for (const raw of list ?? []) {
      if (typeof raw !== "string") continue;
      const e = raw.trim();
      if (e !== "" && !out.includes(e)) out.push(e);
    }
  }
  return out;
}

export function downloadSourceTransport(source: unknown): Transport | undefined {
  if (source === "shards") return "minerDirect";
  if (source === "retrieval" || source === "gateway") return "gatewayRelay";
  return undefined;
}

export function transportsFromDownloadSources(sources: readonly unknown[]): Transport[] {
  return mergeTransports(sources.map(downloadSourceTransport).filter((t) => t !== undefined));
}

export function downloadTransportLabel(download: { sources?: readonly unknown[]; source?: unknown }): string | undefined {
  const sources = download.sources && download.sources.length > 0 ? download.sources : [download.source];
  return aggregateTransportLabel(transportsFromDownloadSources(sources));
}

export interface TransferFacts {
  transports?: readonly unknown[];
  gatewayUrl?: string;
  endpoints?: readonly unknown[];
  private?: boolean;
  startedAtMs?: unknown;
  direction?: string;
  bytesDone?: unknown;
}

export interface ConnectionInfo {
  typeLabel: string | undefined;
  probeOrder: string;
  security: string[];
  minerEndpoints: string[];
  gatewayHost: string;
  protocols: string[];
  probeUrl: string;
  startedAtMs: number;
  bytesDone: number;
  trafficKey: string;
}

function finiteOrZero(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function buildConnectionInfo(facts: TransferFacts): ConnectionInfo {
  const transports = mergeTransports(facts.transports);
  const relay = transports.includes("gatewayRelay");
  const p2p = transports.includes("p2pDirect");
  const gatewayOrigin = endpointOrigin(facts.gatewayUrl ?? "");
  const minerOrigins: string[] = [];
  for (const endpoint of mergeEndpoints(facts.endpoints)) {
    const origin = endpointOrigin(endpoint);
    if (origin !== "" && origin !== gatewayOrigin && !minerOrigins.includes(origin)) minerOrigins.push(origin);
  }
  const https = minerOrigins.some((o) => o.startsWith("https:")) || gatewayOrigin.startsWith("https:");
  const http = minerOrigins.some((o) => o.startsWith("http:")) || (relay && gatewayOrigin.startsWith("http:"));
  const security = ["conn_security_eip712"];
  if (facts.private) security.push("conn_security_aes");
  if (https) security.push("conn_security_tls");
  if (p2p) security.push("conn_security_libp2p");
  const protocols: string[] = [];
  if (https) protocols.push("HTTPS(TLS)");
  if (http) protocols.push("HTTP");
  if (p2p) protocols.push("p2p(QUIC)");
  const probeBase = minerOrigins[0] ?? gatewayOrigin;
  return {
    typeLabel: aggregateTransportLabel(transports),
    probeOrder: "conn_probe_order_desktop",
    security,
    minerEndpoints: minerOrigins.map(hostOf),
    gatewayHost: gatewayOrigin === "" ? "" : hostOf(gatewayOrigin),
    protocols,
    probeUrl: probeBase === "" ? "" : `${probeBase}/health`,
    startedAtMs: finiteOrZero(facts.startedAtMs),
    bytesDone: finiteOrZero(facts.bytesDone),
    trafficKey: facts.direction === "upload" ? "conn_info_sent" : "conn_info_received",
  };
}

// Milliseconds until an opaque GET of the URL completes, or nothing when it fails or times out.
export async function probeConnectionLatencyMs(url: string, timeoutMs = 3_000, fetchImpl?: FetchLike): Promise<number | undefined> {
  if (url === "") return undefined;
  const started = Date.now();
  try {
    return await exchange(url, { method: "GET", mode: "no-cors", cache: "no-store" }, { timeoutMs, fetchImpl }, async () => Math.max(0, Math.round(Date.now() - started)));
  } catch {
    return undefined;
  }
}
