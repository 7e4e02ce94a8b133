// The network diagnostics report the native `network_diagnostics` command answers with: the
// machine's interfaces, the DNS lookups and the probes of the gateway, the chain RPC, the
// local miner, the miner's public endpoint and a throughput test. Every key is always
// present; absent values are null.

export type ProbeState = "ok" | "failed" | "skipped";

export interface NetworkInterfaceInfo {
  name: string;
  kind: "physical" | "vpn" | "loopback" | "other";
  ipv4: string[];
  ipv6: string[];
  isDefault: boolean;
}

export interface DnsProbe {
  host: string;
  state: "ok" | "failed";
  latencyMs: number | null;
  addresses: string[];
  error: string | null;
}

export interface EndpointProbe {
  state: ProbeState;
  latencyMs: number | null;
  statusCode: number | null;
  target: string;
  error: string | null;
}

export interface MinerNodeStatus {
  reachability: string | null;
  serving: boolean | null;
  peerId: string | null;
  peerAddrs: string[];
  diskFreeBytes: number | null;
  diskReserveBytes: number | null;
  diskLow: boolean | null;
  lastRelayOkUnix: number | null;
}

export interface MinerMetrics {
  uploadsOk: number | null;
  uploadsError: number | null;
  shardsServed: number | null;
  proofFailures: number | null;
}

export interface MinerProbe {
  state: ProbeState;
  latencyMs: number | null;
  target: string;
  error: string | null;
  status: MinerNodeStatus | null;
  metrics: MinerMetrics | null;
}

export interface ThroughputProbe {
  state: ProbeState;
  latencyMs: number | null;
  statusCode: number | null;
  target: string;
  error: string | null;
  bytes: number;
  durationMs: number;
  bytesPerSecond: number | null;
}

export interface NetworkDiagnostics {
  checkedAt: number;
  interfaces: NetworkInterfaceInfo[];
  defaultInterface: string | null;
  dns: DnsProbe[];
  gateway: EndpointProbe;
  chainRpc: EndpointProbe;
  miner: MinerProbe;
  minerEndpoint: EndpointProbe;
  throughput: ThroughputProbe;
  proxyConfigured: boolean;
  warnings: string[];
}

// The members the panel sends with the command.
export interface NetworkDiagnosticsInput {
  gatewayUrl: string;
  chainRpcUrl: string;
  minerAddr: string;
  minerEndpoint: string;
  throughputManifestUrl: string;
}

type Members = Record<string, unknown>;

const objectOf = (value: unknown): Members | null => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Members) : null);
const textOr = <T extends string | null>(value: unknown, fallback: T): string | T => (typeof value === "string" ? value : fallback);
const countOr = <T extends number | null>(value: unknown, fallback: T): number | T => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback);
const flagOr = <T extends boolean | null>(value: unknown, fallback: T): boolean | T => (typeof value === "boolean" ? value : fallback);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
function listOf<T>(value: unknown, read: (m: Members) => T): T[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(objectOf)
    .filter((m): m is Members => m !== null)
    .map(read);
}
function stateOf(value: unknown): ProbeState {
  return value === "ok" || value === "failed" ? value : "skipped";
}

function endpointProbe(m: Members): EndpointProbe {
  return {
    state: stateOf(m.state),
    latencyMs: countOr(m.latencyMs, null),
    statusCode: countOr(m.statusCode, null),
    target: textOr(m.target, ""),
    error: textOr(m.error, null),
  };
}

function minerNodeStatus(m: Members): MinerNodeStatus {
  return {
    reachability: textOr(m.reachability, null),
    serving: flagOr(m.serving, null),
    peerId: textOr(m.peerId, null),
    peerAddrs: texts(m.peerAddrs),
    diskFreeBytes: countOr(m.diskFreeBytes, null),
    diskReserveBytes: countOr(m.diskReserveBytes, null),
    diskLow: flagOr(m.diskLow, null),
    lastRelayOkUnix: countOr(m.lastRelayOkUnix, null),
  };
}

function minerMetrics(m: Members): MinerMetrics {
  return {
    uploadsOk: countOr(m.uploadsOk, null),
    uploadsError: countOr(m.uploadsError, null),
    shardsServed: countOr(m.shardsServed, null),
    proofFailures: countOr(m.proofFailures, null),
  };
}

function minerProbe(m: Members): MinerProbe {
  const status = objectOf(m.status);
  const metrics = objectOf(m.metrics);
  return {
    state: stateOf(m.state),
    latencyMs: countOr(m.latencyMs, null),
    target: textOr(m.target, ""),
    error: textOr(m.error, null),
    status: status === null ? null : minerNodeStatus(status),
    metrics: metrics === null ? null : minerMetrics(metrics),
  };
}

function interfaceInfo(m: Members): NetworkInterfaceInfo {
  const kind = m.kind === "physical" || m.kind === "vpn" || m.kind === "loopback" ? m.kind : "other";
  return { name: textOr(m.name, ""), kind, ipv4: texts(m.ipv4), ipv6: texts(m.ipv6), isDefault: m.isDefault === true };
}

function dnsProbe(m: Members): DnsProbe {
  return {
    host: textOr(m.host, ""),
    state: m.state === "ok" ? "ok" : "failed",
    latencyMs: countOr(m.latencyMs, null),
    addresses: texts(m.addresses),
    error: textOr(m.error, null),
  };
}

// The answer of the diagnostics command as a report, every member read with its type: a
// member of another type takes its absent value (a probe's state "skipped"), so the views
// never reach into something that is not there. Null when the answer is not an object or
// lacks one of the five probes.
export function toNetworkDiagnostics(answer: unknown): NetworkDiagnostics | null {
  const d = objectOf(answer);
  if (d === null) return null;
  const gateway = objectOf(d.gateway);
  const chainRpc = objectOf(d.chainRpc);
  const miner = objectOf(d.miner);
  const minerEndpoint = objectOf(d.minerEndpoint);
  const throughput = objectOf(d.throughput);
  if (gateway === null || chainRpc === null || miner === null || minerEndpoint === null || throughput === null) return null;
  return {
    checkedAt: countOr(d.checkedAt, 0),
    interfaces: listOf(d.interfaces, interfaceInfo),
    defaultInterface: textOr(d.defaultInterface, null),
    dns: listOf(d.dns, dnsProbe),
    gateway: endpointProbe(gateway),
    chainRpc: endpointProbe(chainRpc),
    miner: minerProbe(miner),
    minerEndpoint: endpointProbe(minerEndpoint),
    throughput: {
      ...endpointProbe(throughput),
      bytes: countOr(throughput.bytes, 0),
      durationMs: countOr(throughput.durationMs, 0),
      bytesPerSecond: countOr(throughput.bytesPerSecond, null),
    },
    proxyConfigured: d.proxyConfigured === true,
    warnings: texts(d.warnings),
  };
}
