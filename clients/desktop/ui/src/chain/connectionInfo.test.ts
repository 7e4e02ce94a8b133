import { aggregateTransportLabel, buildConnectionInfo, downloadTransportLabel, mergeEndpoints, mergeTransports, probeConnectionLatencyMs } from "./connectionInfo";
import { fakeFetch } from "../testing/fakeFetch";

afterEach(() => {
  vi.useRealTimers();
});

describe("transport labels", () => {
  it.each([
    [[], undefined],
    [["gatewayRelay"], "transport_gateway_relay"],
    [["gatewayRelay", "p2pDirect"], "transport_mixed"],
    [["minerDirect", "p2pDirect"], "transport_miner_direct"],
    [["p2pDirect"], "transport_p2p_direct"],
  ] as const)("%j is %s", (set, want) => {
    expect(aggregateTransportLabel([...set])).toBe(want);
  });

  it("merges known transports and trimmed endpoints once each", () => {
    expect(mergeTransports(["p2pDirect", "bogus"], ["gatewayRelay", "p2pDirect"])).toEqual(["p2pDirect", "gatewayRelay"]);
    expect(mergeEndpoints([" a ", "", "b"], ["a", 3])).toEqual(["a", "b"]);
  });

  it("labels a download by its sources, else its single source", () => {
    expect(downloadTransportLabel({ sources: ["shards", "retrieval"], source: "x" })).toBe("transport_mixed");
    expect(downloadTransportLabel({ sources: [], source: "gateway" })).toBe("transport_gateway_relay");
    expect(downloadTransportLabel({ source: "other" })).toBeUndefined();
  });
});

describe("buildConnectionInfo", () => {
  it("summarises a private upload to https and http miners through an https gateway", () => {
    const info = buildConnectionInfo({
      transports: ["minerDirect", "p2pDirect"],
      gatewayUrl: "https://gw.example/rpc",
      endpoints: ["http://m1.example:9000/x", "https://gw.example/other", "https://m2.example"],
      private: true,
      startedAtMs: 12,
      direction: "upload",
      bytesDone: Number.NaN,
    });
    expect(info).toEqual({
      typeLabel: "transport_miner_direct",
      probeOrder: "conn_probe_order_desktop",
      security: ["conn_security_eip712", "conn_security_aes", "conn_security_tls", "conn_security_libp2p"],
      minerEndpoints: ["m1.example:9000", "m2.example"],
      gatewayHost: "gw.example",
      protocols: ["HTTPS(TLS)", "HTTP", "p2p(QUIC)"],
      probeUrl: "http://m1.example:9000/health",
      startedAtMs: 12,
      bytesDone: 0,
      trafficKey: "conn_info_sent",
    });
  });

  it("counts an http gateway as HTTP only when the relay is used", () => {
    expect(buildConnectionInfo({ transports: ["gatewayRelay"], gatewayUrl: "http://gw.example" }).protocols).toEqual(["HTTP"]);
    const direct = buildConnectionInfo({ transports: ["p2pDirect"], gatewayUrl: "http://gw.example" });
    expect(direct.protocols).toEqual(["p2p(QUIC)"]);
    expect(direct.probeUrl).toBe("http://gw.example/health");
    expect(direct.trafficKey).toBe("conn_info_received");
  });
});

describe("probeConnectionLatencyMs", () => {
  it("gives nothing for an empty URL or a failure, and the elapsed time otherwise", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script("https://m.example/health", { status: 200, body: "", delayMs: 40 });
    f.script("https://dead.example/health", { hang: true });
    expect(await probeConnectionLatencyMs("")).toBeUndefined();
    const ok = probeConnectionLatencyMs("https://m.example/health", 3000, f.fetch);
    const dead = probeConnectionLatencyMs("https://dead.example/health", 3000, f.fetch);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await ok).toBe(40);
    expect(await dead).toBeUndefined();
    expect(f.calls).toHaveLength(2);
  });
});
