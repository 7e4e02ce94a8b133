import { normalizeChainId } from "../../chain/chainId";
import { tf } from "../../texts/translate";
import { addSpareGateway, chainIdRefusal, clientTechStack, portalReportUrl, statusLine, testMainGateway } from "./settingsModel";

const probes = (chainId: unknown) => ({
  probeChainId: async () => chainId,
  testChainUrl: async () => ({ chain_id: "zelk-testnet-v2", height: 12 }),
  describe: (err: unknown) => (err instanceof Error ? err.message : ""),
});

describe("the gateway's chain id rule", () => {
  it.each([
    ["the test network's id", "zelk-testnet-v2", "testnet", true],
    ["the id in double quotes", '"zelk-testnet-v2"', "testnet", true],
    ["a quote on one side only", '"zelk-testnet-v2', "testnet", false],
    ["another chain", "cosmoshub-4", "testnet", false],
    ["the main network's id on the test network", "zelk-mainnet", "testnet", false],
    ["a zelk- id of no network", "zelk-devnet", "testnet", false],
    ["no id", undefined, "testnet", false],
  ])("%s", async (_name, id, network, saved) => {
    const save = vi.fn();
    const result = await testMainGateway(" http://127.0.0.1:1/ ", network, probes(id), save);
    expect(result.ok).toBe(saved);
    expect(save).toHaveBeenCalledTimes(saved ? 1 : 0);
    if (saved) expect(save).toHaveBeenCalledWith("http://127.0.0.1:1/");
    if (saved) expect(result).toEqual({ ok: true, key: "settings_conn_ok", status: { chain_id: "zelk-testnet-v2", height: 12 } });
    // A malformed id names no chain, like none at all.
    else expect(result).toMatchObject({ key: normalizeChainId(id) === "" ? "settings_not_gateway" : "settings_not_zelk" });
    expect(chainIdRefusal(id, network) === undefined).toBe(saved);
  });

  it("names the address given, the chain it named and the one wanted; an address that names no chain is no gateway", async () => {
    await expect(testMainGateway(" http://x ", "testnet", probes("cosmoshub-4"), () => {})).resolves.toEqual({
      ok: false,
      key: "settings_not_zelk",
      values: { url: "http://x", chain: "cosmoshub-4", expected: "zelk-testnet-v2" },
    });
    // A chain node's RPC answers without a chain id where the gateway's status has one.
    await expect(testMainGateway("http://127.0.0.1:26657", "testnet", probes(""), () => {})).resolves.toEqual({
      ok: false,
      key: "settings_not_gateway",
      values: { url: "http://127.0.0.1:26657" },
    });
    for (const locale of ["en", "zh"] as const) {
      const said = tf(locale, "settings_not_gateway", { url: "http://127.0.0.1:26657" });
      expect(said).toContain("http://127.0.0.1:26657");
      expect(said).not.toContain("—");
    }
  });

  it("reports an unreachable gateway in words and saves nothing", async () => {
    const save = vi.fn();
    const failing = { ...probes(""), probeChainId: async () => Promise.reject(new Error("Failed to fetch")) };
    await expect(testMainGateway("http://x", "testnet", failing, save)).resolves.toEqual({ ok: false, text: "Failed to fetch" });
    await expect(testMainGateway("http://x", "testnet", { ...failing, describe: () => "" }, save)).resolves.toEqual({ ok: false, key: "settings_conn_failed" });
    expect(save).not.toHaveBeenCalled();
  });
});

describe("the spare gateways", () => {
  const current = "https://testnet.rpc.zelk.network/rpc";
  const four = ["https://a.example", "https://b.example", "https://c.example", "https://d.example"];
  it.each([
    ["a new gateway", "https://e.example/", [], "zelk-testnet-v2", { ok: true, key: "settings_spare_added" }],
    ["not a web URL", "ftp://e.example", [], "zelk-testnet-v2", { ok: false, key: "settings_spare_invalid" }],
    ["the current gateway", "https://testnet.rpc.zelk.network/rpc/", [], "zelk-testnet-v2", { ok: false, key: "settings_spare_primary" }],
    ["a listed one with a trailing slash", "https://a.example/", ["https://a.example"], "zelk-testnet-v2", { ok: false, key: "settings_spare_duplicate" }],
    ["a fifth", "https://e.example", four, "zelk-testnet-v2", { ok: false, key: "settings_spare_limit", values: { count: 4 } }],
    ["another chain", "https://e.example", [], "osmosis-1", { ok: false, key: "settings_spare_not_zelk", values: { chain: "osmosis-1" } }],
    ["another network", "https://e.example", [], "zelk-mainnet", { ok: false, key: "settings_spare_other_network", values: { chain: "zelk-mainnet" } }],
  ])("%s", async (_name, draft, list, id, want) => {
    const save = vi.fn();
    const result = await addSpareGateway(draft, list, current, "testnet", probes(id), save);
    expect(result).toMatchObject(want);
    if (want.ok) expect(save).toHaveBeenCalledWith([...list, draft.trim()]);
    else expect(save).not.toHaveBeenCalled();
  });
});

describe("the about tab's lines", () => {
  it.each([
    ["web", "React 19 · Web"],
    [undefined, "React 19 · Web"],
    ["linux", "GTK 3 · C++23 · React 19 · WebKitGTK"],
    ["win32", "GTK 3 · C++23 · React 19 · WebView2"],
    ["darwin", "GTK 3 · C++23 · React 19 · WKWebView"],
  ])("the technology line on %s", (platform, want) => {
    expect(clientTechStack(platform)).toBe(want);
  });

  it("the status line and the report form", () => {
    expect(statusLine({ chain_id: "zelk-testnet-v2", height: 42 }, "height")).toBe("zelk-testnet-v2 · height 42");
    expect(statusLine({ latest_finalized_height: "7" }, "height")).toBe("chain · height 7");
    expect(portalReportUrl()).toMatch(/^https:\/\/[^/]+\/#\/report$/);
  });
});
