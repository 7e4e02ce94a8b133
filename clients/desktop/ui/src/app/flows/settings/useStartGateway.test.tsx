// The gateway a start was given: used from the first read, checked once as the settings check a
// gateway, then saved, or refused with the reason and the saved gateway taken again.
import { GW, Hooks, fakeServices, harness, settle } from "../../../../test/app/rootHarness";
import { readStartFacts } from "../../boot";
import { say } from "../../../texts/phrase";
import { selectNoticeText } from "../../store/selectors";
import { checkStartGateway, useStartGateway } from "./useStartGateway";

const LOCAL = "http://127.0.0.1:40001";

// A gateway answering /status with `status` (or failing), recording what was asked.
function gatewayAnswering(status: unknown | Error) {
  const asked: string[] = [];
  const fetchImpl = async (url: string) => {
    asked.push(url);
    if (status instanceof Error) throw status;
    return new Response(JSON.stringify(status), { status: 200 });
  };
  return { asked, fetchImpl };
}

describe("the check of a start's gateway", () => {
  it.each([
    { name: "this network's chain", status: { chain_id: "zelk-testnet-v2", height: 5 }, saved: [LOCAL], notice: `Using the gateway this start was given: ${LOCAL}` },
    {
      name: "another chain",
      status: { chain_id: "cosmoshub-4" },
      saved: [],
      notice: `The gateway this start was given (${LOCAL}) is not used: ${LOCAL} is a gateway of another chain (cosmoshub-4), not of this network (zelk-testnet-v2): not saved.`,
    },
    {
      name: "no chain id",
      status: {},
      saved: [],
      notice: `The gateway this start was given (${LOCAL}) is not used: ${LOCAL} answered, but not as a Zelk gateway: it names no chain. Give the gateway's URL, such as http://127.0.0.1:8080, not the chain node's RPC: not saved.`,
    },
    { name: "no answer", status: new Error("connection refused"), saved: [], notice: `The gateway this start was given (${LOCAL}) is not used: connection refused` },
  ])("$name", async ({ status, saved, notice }) => {
    const read = async () => {
      if (status instanceof Error) throw status;
      return status;
    };
    const stored: string[] = [];
    const outcome = await checkStartGateway(
      LOCAL,
      "testnet",
      { probeChainId: async (u) => ((await read()) as { chain_id?: unknown }).chain_id, testChainUrl: read, describe: (e) => (e as Error).message },
      (u) => stored.push(u),
    );
    expect(stored).toEqual(saved);
    expect({ ok: outcome.ok, notice: say("en", outcome.notice) }).toEqual({ ok: saved.length > 0, notice });
  });

  it("speaks the interface's language", async () => {
    const outcome = await checkStartGateway(LOCAL, "testnet", { probeChainId: async () => "zelk-testnet-v2", testChainUrl: async () => ({}), describe: () => "" }, () => {});
    expect(say("zh", outcome.notice)).toBe(`正在使用启动时指定的网关：${LOCAL}`);
  });
});

describe("a start with a gateway", () => {
  afterEach(() => {
    delete window.__ZELK_START__;
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it("starts on it, before anything is saved", () => {
    localStorage.setItem("zelk_desktop_state_v1", JSON.stringify({ chainUrl: GW, testnetUrl: GW }));
    window.__ZELK_START__ = { gateway: LOCAL };
    const facts = readStartFacts(fakeServices());
    expect(facts.desktop.chainUrl).toBe(LOCAL);
    expect(facts.desktop.testnetUrl).toBe(GW);
    expect(facts.startGateway).toEqual({ url: LOCAL, savedChainUrl: GW });
    delete window.__ZELK_START__;
    expect(readStartFacts(fakeServices())).toMatchObject({ desktop: { chainUrl: GW }, startGateway: null });
  });

  it("saves a gateway of this network's chain as the settings would", async () => {
    const gw = gatewayAnswering({ chain_id: "zelk-testnet-v2", height: 12 });
    vi.stubGlobal("fetch", gw.fetchImpl);
    const h = harness({ desktop: { chainUrl: LOCAL, testnetUrl: GW }, facts: { startGateway: { url: LOCAL, savedChainUrl: GW } } });
    await h.mount(<Hooks run={useStartGateway} />);
    await settle();
    expect(gw.asked.every((u) => u === `${LOCAL}/status`) && gw.asked.length > 0).toBe(true);
    const s = h.store.getState();
    expect(s.desktop).toMatchObject({ chainUrl: LOCAL, testnetUrl: LOCAL });
    expect(selectNoticeText(s)).toBe(`Using the gateway this start was given: ${LOCAL}`);
    expect(s.startGateway).toBeNull();
  });

  it("refuses a gateway of another chain and goes back to the saved one", async () => {
    const gw = gatewayAnswering({ chain_id: "zelk-mainnet" });
    vi.stubGlobal("fetch", gw.fetchImpl);
    const h = harness({ desktop: { chainUrl: LOCAL, testnetUrl: GW }, facts: { startGateway: { url: LOCAL, savedChainUrl: GW } } });
    await h.mount(<Hooks run={useStartGateway} />);
    await settle();
    const s = h.store.getState();
    expect(s.desktop).toMatchObject({ chainUrl: GW, testnetUrl: GW });
    expect(selectNoticeText(s)).toContain(`The gateway this start was given (${LOCAL}) is not used`);
    expect(selectNoticeText(s)).toContain("another chain (zelk-mainnet)");
  });

  it("asks nothing when the start named no gateway", async () => {
    const gw = gatewayAnswering({ chain_id: "zelk-testnet-v2" });
    vi.stubGlobal("fetch", gw.fetchImpl);
    const h = harness();
    await h.mount(<Hooks run={useStartGateway} />);
    await settle();
    expect(gw.asked).toEqual([]);
    expect(selectNoticeText(h.store.getState())).toBe("");
  });
});
