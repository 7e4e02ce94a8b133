import { act } from "react";
import { diagnosticsReport } from "../../../../test/mining/diagnosticsReport";
import { fakeReducedMotion, render } from "../../../../test/render";
import { miningText } from "../../../mining/texts";
import { NetworkStateCanvas } from "./NetworkStateCanvas";

const pause = miningText("en", "min_net_motion_pause");
const play = miningText("en", "min_net_motion_play");

describe("the network-state canvas", () => {
  it("names each node's state and offers a pause while the healthy path moves", async () => {
    fakeReducedMotion(false);
    const report = diagnosticsReport({ gateway: { state: "failed" } });
    const view = await render(<NetworkStateCanvas phase="done" report={report} condition="limited" locale="en" />);
    const box = view.host.querySelector(".network-state-canvas")!;
    expect(box.getAttribute("data-state")).toBe("limited");
    expect(box.querySelector("canvas")?.getAttribute("aria-label")).toBe(
      `Network path: local ${miningText("en", "min_net_state_ok")}, DNS ${miningText("en", "min_net_state_ok")}, gateway ${miningText("en", "min_net_state_failed")}, chain RPC ${miningText("en", "min_net_state_ok")}, miner ${miningText("en", "min_net_state_ok")}.`,
    );
    const toggle = box.querySelector<HTMLButtonElement>(".network-state-motion-toggle")!;
    expect(toggle.getAttribute("aria-label")).toBe(pause);
    await act(async () => toggle.click());
    expect(toggle.getAttribute("aria-label")).toBe(play);
    await view.unmount();
  });

  it("offers no toggle on a still path or when motion is reduced", async () => {
    fakeReducedMotion(false);
    const still = await render(<NetworkStateCanvas phase="done" report={diagnosticsReport()} condition="blocked" locale="en" />);
    expect(still.host.querySelector(".network-state-motion-toggle")).toBeNull();
    await still.unmount();
    fakeReducedMotion(true);
    const reduced = await render(<NetworkStateCanvas phase="running" report={null} condition="unknown" locale="en" />);
    expect(reduced.host.querySelector(".network-state-motion-toggle")).toBeNull();
    expect(reduced.host.querySelector("canvas")?.getAttribute("aria-label")).toContain(`local ${miningText("en", "min_net_running")}`);
    await reduced.unmount();
  });
});
