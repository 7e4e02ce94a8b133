import { endpointHost, isGeoLookupTarget, isLocalHost, isPrivateIpv4 } from "./endpointHost";

describe("endpointHost", () => {
  it.each([
    ["1.2.3.4:9090", "1.2.3.4"],
    ["  http://Miner.Example.COM:8080/path  ", "miner.example.com"],
    ["http://[fd00::1]:9090", "fd00::1"],
    ["https://[2001:DB8::5]/", "2001:db8::5"],
    ["", ""],
    ["http://", ""],
    ["http://exa mple.com", ""],
  ])("%j gives %j", (endpoint, host) => expect(endpointHost(endpoint)).toBe(host));

  it("gives nothing for an endpoint that is no text", () => {
    expect(endpointHost(undefined)).toBe("");
    expect(endpointHost(42)).toBe("");
  });
});

describe("isPrivateIpv4", () => {
  it.each([
    ["10.0.0.1", true],
    ["127.0.0.1", true],
    ["0.1.2.3", true],
    ["169.254.1.1", true],
    ["172.16.0.1", true],
    ["172.31.255.255", true],
    ["172.15.0.1", false],
    ["172.32.0.1", false],
    ["192.168.1.1", true],
    ["192.169.1.1", false],
    ["8.8.8.8", false],
    ["256.1.1.1", false],
    ["10.0.0", false],
    ["10.0.0.1.5", false],
  ])("%s: %s", (host, yes) => expect(isPrivateIpv4(host)).toBe(yes));
});

describe("isLocalHost", () => {
  it.each([
    ["localhost", true],
    ["LOCALHOST", true],
    ["miner.localhost", true],
    ["printer.local", true],
    ["::1", true],
    ["fd00::1", true],
    ["fc12::9", true],
    ["fe80::1", true],
    ["feb3::1", true],
    ["fec0::1", false],
    ["fd123::1", false],
    ["2001:db8::1", false],
    ["203.0.113.9", false],
    ["", false],
    ["localhost.example.com", false],
  ])("%j: %s", (host, yes) => expect(isLocalHost(host)).toBe(yes));
});

describe("isGeoLookupTarget", () => {
  it.each([
    ["203.0.113.9", true],
    ["172.15.0.1", true],
    ["172.32.0.1", true],
    ["miner.example.com", true],
    ["2001:db8::1", true],
    // Never named to a public service.
    ["127.0.0.1", false],
    ["169.254.1.1", false],
    ["10.1.2.3", false],
    ["fd00::1", false],
    ["fe80::1", false],
    ["::1", false],
    ["::", false],
    ["::ffff:10.0.0.1", false],
    ["::ffff:a00:1", false],
    ["100.64.0.1", false],
    ["224.0.0.1", false],
    ["255.255.255.255", false],
    ["ff02::1", false],
    ["localhost", false],
    ["", false],
    ["1.2.3", false],
    ["a".repeat(254), false],
    ["bad_host!", false],
  ])("%j: %s", (host, yes) => expect(isGeoLookupTarget(host)).toBe(yes));
});
