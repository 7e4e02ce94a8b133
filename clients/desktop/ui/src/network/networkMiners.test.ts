import type { GeoLocation } from "./geoLocation";
import { LOCAL_GROUP, UNKNOWN_GROUP, buildNetworkMiners, clusterMinerLocations, groupByCountry, summarizeMiners, toWei } from "./networkMiners";

const geo = (lat: number, lon: number, city: string, country: string): GeoLocation => ({ lat, lon, city, region: "", country, org: "", source: "ip" });
const GIB = 1024 ** 3;

const ROWS = [
  {
    miner_address: "a",
    endpoint: "http://203.0.113.1:9090",
    status: "active",
    capacity_bytes: 100 * GIB,
    used_bytes: 10 * GIB,
    stored_bytes: 8 * GIB,
    stake_wei: "500000000000000000000",
    proof_success: 9,
    proof_failure: 1,
  },
  { miner_address: "b", endpoint: "203.0.113.2:9090", status: "active", capacity_bytes: "50", used_bytes: 5, stored_bytes: 5, stake: "1000", proof_success: 0, proof_failure: 0 },
  { miner_address: "c", endpoint: "http://203.0.113.3", status: "active", capacity_bytes: 300, stake_wei: "12e3" },
  { miner_address: "d", endpoint: "http://127.0.0.1:9090", status: "active", capacity_bytes: 20, stake_wei: "7" },
  { miner_address: "e", endpoint: "http://203.0.113.5", status: "exiting", capacity_bytes: 999 * GIB, stake_wei: "1", proof_success: 50 },
  { miner_address: "f", endpoint: "", status: "active", capacity_bytes: Number.NaN },
  { miner_address: "g", endpoint: "http://miner.example", status: "jailed", capacity_bytes: 1 },
];
const byHost = new Map([
  ["203.0.113.1", geo(52.5, 13.4, "Berlin", "DE")],
  ["203.0.113.2", geo(52.7, 13.2, "Berlin", "DE")],
  ["203.0.113.3", geo(48.123, 2.345, "", "FR")],
  ["203.0.113.5", geo(40, -74, "New York", "US")],
]);
const self = { ...geo(35.7, 139.7, "Tokyo", "JP"), source: "self" as const };
const miners = buildNetworkMiners(ROWS, byHost, self);

describe("the network miners", () => {
  it("read each row's figures, with numbers that are not finite as 0 and wei only from digits", () => {
    expect(miners.map((m) => m.capacityBytes)).toEqual([100 * GIB, 50, 300, 20, 999 * GIB, 0, 1]);
    expect(miners.map((m) => m.stakeWei)).toEqual([500000000000000000000n, 1000n, 0n, 7n, 1n, 0n, 0n]);
    expect(miners[3]!.local).toBe(true);
    expect(miners[3]!.geo?.source).toBe("self");
    expect(miners[5]!.geo).toBeNull();
    expect(miners[6]!.geo).toBeNull();
    expect(toWei(-5)).toBe(0n);
    const huge = buildNetworkMiners(
      Array.from({ length: 3 }, () => ({ status: "active", capacity_bytes: 1e308, used_bytes: "1e308" })),
      new Map(),
      null,
    );
    expect(Number.isFinite(summarizeMiners(huge).capacityBytes)).toBe(true);
    expect(Number.isFinite(summarizeMiners(huge).usedBytes)).toBe(true);
    expect(toWei("0x10")).toBe(0n);
  });

  it("sum the active miners only; an exiting one is counted apart", () => {
    const s = summarizeMiners(miners);
    expect(s).toMatchObject({
      total: 7,
      active: 5,
      exiting: 1,
      capacityBytes: 100 * GIB + 50 + 300 + 20,
      usedBytes: 10 * GIB + 5,
      proofSuccess: 9,
      proofFailure: 1,
      countries: 3,
      cities: 2,
      mappable: 4,
      unknown: 1,
      local: 1,
    });
    expect(s.stakeWei).toBe(500000000000000001007n);
    expect(s.proofRate).toBeCloseTo(0.9);
    expect(summarizeMiners(miners.filter((m) => m.address === "b")).proofRate).toBe(-1);
  });

  it("group active miners by country, local and unknown apart, by capacity", () => {
    expect(groupByCountry(miners).map((g) => [g.key, g.miners])).toEqual([
      ["DE", 2],
      ["FR", 1],
      ["JP", 1],
      [UNKNOWN_GROUP, 1],
    ]);
    const unplaced = buildNetworkMiners(ROWS, new Map(), null);
    expect(groupByCountry(unplaced).map((g) => g.key)).toEqual([UNKNOWN_GROUP, LOCAL_GROUP]);
  });

  it("cluster one city at its members' mean, a city-less place by its rounded coordinates, and leave exiting miners off", () => {
    const clusters = clusterMinerLocations(miners);
    expect(clusters.map((c) => c.id)).toEqual(["loc:berlin|de", "loc:48.1,2.3", "loc:tokyo|jp"]);
    expect(clusters[0]!.lat).toBeCloseTo(52.6);
    expect(clusters[0]!.lon).toBeCloseTo(13.3);
    expect(clusters[0]!.miners.map((m) => m.address)).toEqual(["a", "b"]);
    expect(clusters[2]!.local).toBe(true);
    expect(clusters.some((c) => c.city === "New York")).toBe(false);
  });

  it("order clusters of equal capacity by their member count", () => {
    const even = buildNetworkMiners(
      [
        { miner_address: "x", endpoint: "http://203.0.113.1", status: "active", capacity_bytes: 10 },
        { miner_address: "y", endpoint: "http://203.0.113.2", status: "active", capacity_bytes: 5 },
        { miner_address: "z", endpoint: "http://203.0.113.3", status: "active", capacity_bytes: 5 },
      ],
      new Map([
        ["203.0.113.1", geo(1, 1, "Solo", "AA")],
        ["203.0.113.2", geo(2, 2, "Pair", "BB")],
        ["203.0.113.3", geo(2, 2, "Pair", "BB")],
      ]),
      null,
    );
    expect(clusterMinerLocations(even).map((c) => c.city)).toEqual(["Pair", "Solo"]);
  });
});
