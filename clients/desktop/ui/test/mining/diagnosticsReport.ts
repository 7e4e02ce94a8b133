// A diagnostics report as the native command writes it (compact JSON, every key present),
// and a builder that changes parts of a fresh copy for one test.
import type { NetworkDiagnostics } from "../../src/mining/diagnostics";

export const DIAGNOSTICS_JSON =
  '{"checkedAt":1781611200000,"interfaces":[{"name":"eth0","kind":"physical","ipv4":["192.0.2.10"],"ipv6":["2001:db8::10"],"isDefault":true},' +
  '{"name":"lo","kind":"loopback","ipv4":["127.0.0.1"],"ipv6":["::1"],"isDefault":false}],"defaultInterface":"eth0",' +
  '"dns":[{"host":"testnet.rpc.zelk.network","state":"ok","latencyMs":12,"addresses":["192.0.2.50"],"error":null}],' +
  '"gateway":{"state":"ok","latencyMs":85,"statusCode":200,"target":"https://testnet.rpc.zelk.network/rpc/health","error":null},' +
  '"chainRpc":{"state":"ok","latencyMs":120,"statusCode":200,"target":"http://127.0.0.1:26657/status","error":null},' +
  '"miner":{"state":"ok","latencyMs":3,"target":"http://127.0.0.1:9090/status","error":null,' +
  '"status":{"reachability":"direct","serving":true,"peerId":"12D3KooWExamplePeer","peerAddrs":["/ip4/192.0.2.10/tcp/4001"],' +
  '"diskFreeBytes":812000000000,"diskReserveBytes":10000000000,"diskLow":false,"lastRelayOkUnix":null},' +
  '"metrics":{"uploadsOk":41,"uploadsError":2,"shardsServed":380,"proofFailures":0}},' +
  '"minerEndpoint":{"state":"ok","latencyMs":40,"statusCode":200,"target":"http://192.0.2.10:9090/status","error":null},' +
  '"throughput":{"state":"ok","latencyMs":95,"statusCode":200,"target":"https://testnet.rpc.zelk.network/manifest/1m","error":null,' +
  '"bytes":1048576,"durationMs":500,"bytesPerSecond":2097152.0},"proxyConfigured":false,"warnings":[]}';

type DeepPartial<T> = {
  [K in keyof T]?: NonNullable<T[K]> extends unknown[] ? T[K] : NonNullable<T[K]> extends object ? DeepPartial<NonNullable<T[K]>> | Extract<T[K], null> : T[K];
};

function merge(target: Record<string, unknown>, patch: Record<string, unknown>) {
  for (const [key, value] of Object.entries(patch)) {
    const current = target[key];
    if (value !== null && typeof value === "object" && !Array.isArray(value) && current !== null && typeof current === "object") {
      merge(current as Record<string, unknown>, value as Record<string, unknown>);
    } else {
      target[key] = value;
    }
  }
}

export function diagnosticsReport(patch: DeepPartial<NetworkDiagnostics> = {}): NetworkDiagnostics {
  const report = JSON.parse(DIAGNOSTICS_JSON) as NetworkDiagnostics;
  merge(report as unknown as Record<string, unknown>, patch as Record<string, unknown>);
  return report;
}

// A gateway miner record of a healthy registered miner.
export const healthyMinerStats = () => ({
  status: "active",
  announced_fresh: true,
  eligible: true,
  proof_success: 95,
  proof_failure: 5,
  capacity_bytes: 1_000_000_000_000,
  used_bytes: 200_000_000_000,
  reserved_bytes: 0,
});

export const runningStatus = { running: true, restartPending: false, reachability: "direct" };
