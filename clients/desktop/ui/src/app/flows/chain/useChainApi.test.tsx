// The native EVM fall-back learns the gateways of the pool: the client's own at once, then the
// ranked list with the chain's and the user's gateways, again only when the list changes, and
// never more than the native side takes.
import { act } from "react";
import { GW, Hooks, harness, settle } from "../../../../test/app/rootHarness";
import { STORAGE_KEY } from "../../../chain/extraGateways";
import { MAX_EVM_GATEWAYS, useChainApi } from "./useChainApi";

// Gateways that answer their status at once; the first one lists `listed` in its parameters.
function gatewaysAnswering(listed: string[]) {
  return async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    if (url.pathname.endsWith("/status")) return new Response("{}", { status: 200 });
    if (url.pathname.endsWith("/params")) return new Response(JSON.stringify({ gateway_endpoints: listed }), { status: 200 });
    return new Response("{}", { status: 404 });
  };
}

async function mountWith(listed: string[], extra: string[]) {
  window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ "gw.test": extra }));
  vi.stubGlobal("fetch", gatewaysAnswering(listed));
  const sent: string[][] = [];
  const h = harness({ services: { setEvmGateways: (urls) => sent.push([...urls]) } });
  const view = await h.mount(<Hooks run={useChainApi} />);
  await settle();
  return { h, view, sent };
}

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the gateways the native EVM fall-back learns", () => {
  it("are the client's own first, then every gateway of the ranked pool", async () => {
    const { view, sent } = await mountWith(["https://chain-a.test/rpc/", "https://chain-b.test:8443/rpc"], ["https://mine.test/rpc"]);
    expect(sent[0]).toEqual([GW]);
    await vi.waitFor(() => expect(sent.at(-1)).toHaveLength(4));
    expect([...sent.at(-1)!].sort()).toEqual([GW, "https://chain-a.test/rpc", "https://chain-b.test:8443/rpc", "https://mine.test/rpc"].sort());
    await view.unmount();
  });

  it("are sent again only when the pool's list changes", async () => {
    const { h, view, sent } = await mountWith([], []);
    await settle();
    // The ranking found nothing new: the list the native side has stands.
    expect(sent).toEqual([[GW]]);
    await act(async () => h.actions.mergeDesktop({ chainUrl: "http://other.test" }));
    await settle();
    expect(sent.at(-1)).toEqual(["http://other.test"]);
    await view.unmount();
  });

  it("are the pool's first ones when the chain lists more than the native side takes", async () => {
    const listed = Array.from({ length: MAX_EVM_GATEWAYS + 6 }, (_, i) => `https://g${i}.test`);
    const { view, sent } = await mountWith(listed, []);
    await vi.waitFor(() => expect(sent.length).toBeGreaterThan(1));
    expect(sent.at(-1)).toHaveLength(MAX_EVM_GATEWAYS);
    expect(new Set(sent.at(-1)).size).toBe(MAX_EVM_GATEWAYS);
    await view.unmount();
  });
});
