// A chain node that does not answer, as a person meets it on a first start: the frame says so
// with the address asked and the ways on, Settings → Network opens from it, and it goes once the
// node answers; a node that answers with an error shows what it said.
import { act } from "react";
import { byRole, allByRole } from "../../../test/app/queries";
import { GW, harness, Hooks } from "../../../test/app/rootHarness";
import { t, tf } from "../../texts/translate";
import { useChainStatus } from "../flows/chain/useChainStatus";
import { NodeUnreachable } from "./NodeUnreachable";

function node() {
  const gw = { answer: "none" as "none" | "ok" | "broken" };
  const fetchImpl = async (url: string | URL | Request) => {
    if (!String(url).endsWith("/status") || gw.answer === "none") throw new TypeError("fetch failed");
    if (gw.answer === "broken") return new Response(JSON.stringify({ error: "store is being migrated" }), { status: 503 });
    return new Response(JSON.stringify({ chain_id: "zelk-test-1", height: 7 }), { status: 200 });
  };
  return { gw, fetchImpl };
}

const frame = () => (
  <>
    <Hooks run={useChainStatus} />
    <NodeUnreachable />
  </>
);

describe("an unreachable chain node", () => {
  it.each(["en", "zh"] as const)("is said with its address and a way to the settings, and goes once it answers (%s)", async (locale) => {
    const { gw, fetchImpl } = node();
    const h = harness({ fetchImpl, desktop: { language: locale } });
    const view = await h.mount(frame());
    // The status read is tried twice before it fails.
    const alert = await vi.waitFor(() => byRole(view.host, "alert", t(locale, "node_unreachable_title")), { timeout: 5_000 });
    expect(alert.textContent).toContain(tf(locale, "node_unreachable_body", { url: GW }));
    await act(async () => byRole(alert, "button", t(locale, "node_unreachable_settings")).click());
    expect(h.store.getState().route).toMatchObject({ page: "settings", tab: "network" });
    gw.answer = "ok";
    await act(async () => byRole(alert, "button", t(locale, "node_unreachable_retry")).click());
    await vi.waitFor(() => expect(h.store.getState().chainStatus).not.toBeNull());
    expect(h.store.getState().chainStatus).toMatchObject({ chain_id: "zelk-test-1" });
    expect(allByRole(view.host, "alert")).toEqual([]);
    await view.unmount();
  });

  it("shows what a node that answers with an error said", async () => {
    const { gw, fetchImpl } = node();
    gw.answer = "broken";
    const h = harness({ fetchImpl });
    const view = await h.mount(frame());
    const alert = await vi.waitFor(() => byRole(view.host, "alert", t("en", "node_unreachable_title")), { timeout: 5_000 });
    expect(alert.textContent).toContain("store is being migrated");
    await view.unmount();
  });
});
