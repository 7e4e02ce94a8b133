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

// The answer as a report when it has the report's shape in the members the page reads,
// else null: the page never reaches into a probe that is not an object.
export function toNetworkDiagnostics(answer: unknown): NetworkDiagnostics | null {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return null;
  const d = answer as Record<string, unknown>;
  const isObject = (v: unknown) => v !== null && typeof v === "object" && !Array.isArray(v);
  const probes = ["gateway", "chainRpc", "miner", "minerEndpoint", "throughput"];
  if (!probes.every((key) => isObject(d[key]))) return null;
  if (!Array.isArray(d.interfaces) || !Array.isArray(d.dns) || !Array.isArray(d.warnings)) return null;
  return answer as NetworkDiagnostics;
}
